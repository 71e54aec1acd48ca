// Raw AAC streams in playback mode, on the simulated sound device: what is
// submitted, in which format, and that the device is always finished.

#include <gtest/gtest.h>

#include <mutex>

#include "decode_support.h"
#include "fakes/fake_sound_device.h"
#include "job/shared_status.h"
#include "output/playback.h"
#include "platform/message_box.h"

using namespace decode_test;
using test_support::fixture_path;
using test_support::scratch_dir;

static std::string aac(const std::string& name) { return fixture_path("aac/" + name + ".aac"); }

static FakeSoundConfig with_pace_manual(void)
{
    FakeSoundConfig c = fake_sound_default_config();
    c.pace = FAKE_SOUND_MANUAL;
    return c;
}

static std::mutex boxes_mutex;
static std::vector<std::string> boxes;

static int record_box(const char* caption, const char* text, int)
{
    std::lock_guard<std::mutex> hold(boxes_mutex);
    boxes.push_back(std::string(caption) + ": " + text);
    return MESSAGE_BOX_OK;
}

class AacPlayback : public ::testing::Test {
protected:
    void use(const FakeSoundConfig& config)
    {
        fake_sound_configure(&config);
        PlaybackServices s = {fake_sound_device_ops(), fake_sound_sleep_ms, nullptr, nullptr,
                              fake_sound_now_ms};
        playback_set_services(&s);
    }

    void SetUp() override
    {
        boxes.clear();
        platform_set_message_box(record_box);
        use(fake_sound_default_config());
    }

    void TearDown() override
    {
        FakeSoundRecord r = fake_sound_record();
        for (const std::string& m : r.misuse)
            ADD_FAILURE() << "device protocol misuse: " << m;
        EXPECT_EQ(r.open_now, 0) << "device left open";
        playback_set_services(nullptr);
        platform_set_message_box(nullptr);
    }

    // The 16-bit file decode of the same input: what the device must get.
    std::vector<uint8_t> file_samples(const std::string& name, int32_t format)
    {
        std::string out = scratch_dir("pbref") + "/" + name + ".wav";
        EXPECT_EQ(run_aac(aac(name), out, DECODE_MODE_FILE, format), 0);
        Wav w;
        EXPECT_TRUE(read_wav(out, &w));
        return w.data;
    }
};

// Every good frame with samples is one buffer of samples x 2 bytes: 4096 for
// a stereo frame of 1024 per channel. This library delivers a mono stream as
// two equal channels (as `faad` writes it), so mono plays as stereo too.
// Formats outside the 16-bit family play as 16 bits; the dithered ones play
// dithered.
TEST_F(AacPlayback, SubmitsSixteenBitFrames)
{
    struct Case {
        const char* name;
        int32_t format;
        int32_t same_as_file_format; // the file decode whose samples must be played
        uint16_t channels;
        uint32_t frame_bytes;
    } cases[] = {
        {"stereo_44100", OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"mono_32000", OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"stereo_44100", OUTPUT_FORMAT_24BIT, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"stereo_44100", OUTPUT_FORMAT_32BIT, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"stereo_44100", OUTPUT_FORMAT_FLOAT, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"stereo_44100", OUTPUT_FORMAT_DOUBLE, OUTPUT_FORMAT_16BIT, 2, 4096},
        {"stereo_44100", OUTPUT_FORMAT_16BIT_SHAPED_LIGHT, OUTPUT_FORMAT_16BIT_SHAPED_LIGHT, 2, 4096},
        {"surround51_48000", OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_16BIT, 6, 12288},
        {"surround51_48000", OUTPUT_FORMAT_16BIT_DITHER, OUTPUT_FORMAT_16BIT_DITHER, 6, 12288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(c.format));
        std::vector<uint8_t> expected = file_samples(c.name, c.same_as_file_format);
        use(fake_sound_default_config());
        EXPECT_EQ(run_aac(aac(c.name), "unused.wav", DECODE_MODE_PLAYBACK, c.format), 0);
        EXPECT_TRUE(captured.messages.empty()) << captured.messages[0];
        FakeSoundRecord r = fake_sound_record();
        ASSERT_EQ(r.formats.size(), 1u);
        EXPECT_EQ(r.formats[0].bits_per_sample, 16);
        EXPECT_EQ(r.formats[0].channels, c.channels);
        ASSERT_FALSE(r.plays.empty());
        for (uint32_t bytes : r.plays)
            ASSERT_EQ(bytes, c.frame_bytes);
        EXPECT_EQ(r.plays.size() + 1, captured.progress.size()); // the first frame has no samples
        EXPECT_TRUE(r.played == expected);
        EXPECT_EQ(r.open_now, 0);
        EXPECT_EQ(r.close_calls, 1);
    }
    EXPECT_FALSE(test_support::file_exists("unused.wav"));
}

// An error before any good frame: the message, no device opened, and the
// job still ends with playback_finish, seen here closing a device that was
// left open before the job.
TEST_F(AacPlayback, ErrorBeforeGoodFrameStillFinishes)
{
    ASSERT_EQ(playback_open(44100, 16, 2, &shared_status.stop_request), 0);
    EXPECT_GT(run_aac(aac("bad_first_frame"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 1);
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0].rfind("Error: ", 0), 0u);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.open_calls, 1); // only the one before the job
    EXPECT_EQ(r.write_calls, 0);
    EXPECT_EQ(r.close_calls, 1);
    EXPECT_EQ(r.open_now, 0);
}

// A decoder error after good frames: what came before is played out, the
// device is closed.
TEST_F(AacPlayback, ErrorMidStreamPlaysWhatCameBefore)
{
    EXPECT_GT(run_aac(aac("damaged"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 1);
    ASSERT_EQ(captured.messages.size(), 1u);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.open_calls, 1);
    EXPECT_EQ(r.close_calls, 1);
    // One progress call for the frame without samples, one for the error.
    EXPECT_EQ(r.plays.size() + 2, captured.progress.size());
}

// The device refuses: the playback box, then "Can't access WAVE OUT",
// result 0, decoding ends at that first frame.
TEST_F(AacPlayback, RefusedDeviceReportsWaveOut)
{
    FakeSoundConfig config = fake_sound_default_config();
    config.open_result = SOUND_ERR_ALLOCATED;
    use(config);
    EXPECT_EQ(run_aac(aac("stereo_44100"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 0);
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0], "\nCan't access WAVE OUT\n");
    EXPECT_EQ(captured.progress.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.write_calls, 0);
}

// The stop request raised during a frame: that frame is still played.
TEST_F(AacPlayback, StopRequestPlaysThatFrame)
{
    captured.stop_after = 5;
    EXPECT_EQ(run_aac(aac("stereo_44100"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 0);
    EXPECT_EQ(captured.progress.size(), 5u);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.plays.size(), 4u);
    EXPECT_EQ(r.close_calls, 1);
}

// A device that stops responding mid-file: the job ends with one message
// instead of waiting for ever, and the next file plays in full.
TEST_F(AacPlayback, StalledDeviceEndsTheJobAndTheNextFilePlays)
{
    std::vector<uint8_t> expected = file_samples("stereo_44100", OUTPUT_FORMAT_16BIT);
    use(with_pace_manual());
    fake_sound_stall(true);
    EXPECT_EQ(run_aac(aac("stereo_44100"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 0);
    EXPECT_EQ(captured.messages, std::vector<std::string>{"\nThe sound device stopped responding.\n"});
    EXPECT_GE(fake_sound_now_ms(), 5000u);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.write_calls, 32);
    EXPECT_EQ(r.dropped_by_reset, 32);
    EXPECT_EQ(r.close_calls, 1);
    EXPECT_LT(captured.progress.size(), 40u) << "decoding went on after the device was given up";

    use(fake_sound_default_config());
    EXPECT_EQ(run_aac(aac("stereo_44100"), "unused.wav", DECODE_MODE_PLAYBACK, OUTPUT_FORMAT_16BIT), 0);
    EXPECT_TRUE(captured.messages.empty());
    EXPECT_TRUE(fake_sound_record().played == expected);
}
