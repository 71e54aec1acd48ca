// What the real message-box sink shows for failures of whole jobs: an errno
// text only where a system operation of the job failed, never one left on
// the thread by earlier work (a terminal probe, a device library); inputs
// that are no regular files refused at once, never read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/error_report.h"
#include "decode/decode.h"
#include "fakes/fake_sound_device.h"
#include "job/decode_job.h"
#include "job/shared_status.h"
#include "output/playback.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace {

std::vector<std::string> box_texts;

// A box on a terminal leaves ENOTTY behind, as printing there can; the
// device's own box comes before the decode loop's message.
int terminal_box(const char*, const char* text, int)
{
    box_texts.push_back(text);
    errno = ENOTTY;
    return MESSAGE_BOX_OK;
}

// Progress drawn on a terminal leaves an errno behind after every frame.
void terminal_progress(int32_t, int32_t) { errno = ENOTTY; }

struct ReasonCase {
    const char* name;
    std::string input; // "" for a FIFO made by the test
    const char* extension;
    int32_t mode;
    int device_count;    // for playback
    std::string message; // the job's message; "%s" is the input path
    bool prefix_only;    // the message continues with the decoder's text
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ErrorReason : public ::testing::TestWithParam<ReasonCase> {
protected:
    void SetUp() override
    {
        box_texts.clear();
        select_error_sink(0);
        platform_set_message_box(terminal_box);
        FakeSoundConfig config = fake_sound_default_config();
        config.device_count = GetParam().device_count;
        fake_sound_configure(&config);
        PlaybackServices services = {fake_sound_device_ops(), fake_sound_sleep_ms, nullptr, nullptr,
                                     fake_sound_now_ms};
        playback_set_services(&services);
    }
    void TearDown() override
    {
        platform_set_message_box(nullptr);
        playback_set_services(nullptr);
    }
};

TEST_P(ErrorReason, SuffixOnlyForTheFailedSystemCall)
{
    const ReasonCase& c = GetParam();
    std::string dir = test_support::scratch_dir("error-reason");
    std::string input = dir + "/input" + c.extension;
    int writer = -1;
    if (c.input.empty()) {
        // A FIFO with a writer holding it open and bytes waiting: still refused.
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
        writer = open(input.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "\xff\xf1", 2), 2);
    } else if (c.input != "missing") {
        ASSERT_EQ(symlink(test_support::fixture_path(c.input).c_str(), input.c_str()), 0);
    }

    set_error_file_name(input.c_str());
    DecodeJob job{terminal_progress, c.mode, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                  input.c_str(),     nullptr};
    errno = ENOTTY; // left by the front end's terminal checks on this thread
    run_decode_job(&job);
    if (writer >= 0)
        close(writer);

    std::string expected = input + ": " + c.message;
    size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, input);
    ASSERT_FALSE(box_texts.empty());
    const std::string& shown = box_texts.back();
    if (c.prefix_only) {
        EXPECT_EQ(shown.rfind(expected, 0), 0u) << shown;
        EXPECT_EQ(shown.find(" error is"), std::string::npos) << shown;
    } else {
        EXPECT_EQ(shown, expected);
    }
    if (c.mode == DECODE_MODE_PLAYBACK) {
        ASSERT_EQ(box_texts.size(), 2u);
        EXPECT_EQ(box_texts[0], "No audio device present.");
    } else {
        EXPECT_EQ(box_texts.size(), 1u);
    }
}

const std::string NO_SUCH_FILE = std::string(" error is ") + strerror(ENOENT) + " (2)";

INSTANTIATE_TEST_SUITE_P(
    Jobs, ErrorReason,
    ::testing::Values(
        // A decoder error in the middle of the stream: no system call failed.
        ReasonCase{"raw_decoder_error", "aac/damaged.aac", ".aac", DECODE_MODE_FILE, 1, "Error: ", true},
        ReasonCase{"mp4_decoder_error", "mp4/bad_sample.mp4", ".mp4", DECODE_MODE_FILE, 1, "Error: ", true},
        ReasonCase{"raw_no_device", "aac/short_44100.aac", ".aac", DECODE_MODE_PLAYBACK, 0,
                   "\nCan't access WAVE OUT\n", false},
        ReasonCase{"mp4_no_device", "mp4/aac.mp4", ".mp4", DECODE_MODE_PLAYBACK, 0,
                   "\nCan't access WAVE OUT\n", false},
        // The opening failed: its reason is the true one.
        ReasonCase{"raw_missing", "missing", ".aac", DECODE_MODE_FILE, 1,
                   "Error opening file: %s\n" + NO_SUCH_FILE, false},
        ReasonCase{"mp4_missing", "missing", ".mp4", DECODE_MODE_FILE, 1,
                   "Error opening file: %s\n" + NO_SUCH_FILE, false},
        // Read, but no MP4: the demuxer's refusal is no system failure.
        ReasonCase{"mp4_not_mp4", "mp4/garbage.mp4", ".mp4", DECODE_MODE_FILE, 1, "Error opening file: %s\n",
                   false},
        // The file ends inside sample 50.
        ReasonCase{"mp4_cut", "mp4/cut.mp4", ".mp4", DECODE_MODE_FILE, 1, "Reading from MP4 file failed.\n",
                   false},
        ReasonCase{"raw_fifo", "", ".aac", DECODE_MODE_FILE, 1,
                   "Error opening file: %s: not a regular file\n", false},
        ReasonCase{"mp4_fifo", "", ".mp4", DECODE_MODE_FILE, 1,
                   "Error opening file: %s: not a regular file\n", false}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// Without a writer a FIFO would block the opening for ever; a folder or a
// device named like an input is refused the same way, and nothing is
// created beside it.
TEST(NonRegularInput, RefusedWithoutBlocking)
{
    std::string dir = test_support::scratch_dir("non-regular");
    std::vector<std::string> inputs = {dir + "/silent.aac", dir + "/silent.mp4", dir + "/folder.aac",
                                       dir + "/zero.aac", dir + "/zero.mp4"};
    ASSERT_EQ(mkfifo(inputs[0].c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(inputs[1].c_str(), 0600), 0);
    ASSERT_EQ(mkdir(inputs[2].c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", inputs[3].c_str()), 0); // endless bytes
    ASSERT_EQ(symlink("/dev/zero", inputs[4].c_str()), 0);
    box_texts.clear();
    platform_set_message_box(terminal_box);
    select_error_sink(0);
    set_error_file_name(nullptr);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        box_texts.clear();
        DecodeJob job{terminal_progress, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                      input.c_str(),     nullptr};
        run_decode_job(&job);
        ASSERT_EQ(box_texts.size(), 1u);
        EXPECT_EQ(box_texts[0], "Error opening file: " + input + ": not a regular file\n");
        std::string output = input.substr(0, input.size() - 4) + ".wav";
        EXPECT_FALSE(test_support::file_exists(output));
    }
    platform_set_message_box(nullptr);
}

} // namespace
