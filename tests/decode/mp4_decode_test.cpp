// Decoding AAC tracks of MP4 files, judged against the `faad` command, the
// raw-stream decoding of the same frames, and sox reading our output.
#include "job/shared_status.h"
#include "mp4_test_support.h"

#include <cmath>

using namespace mp4_test;

namespace {

const size_t FRAME_VALUES = 2048;            // one stereo frame of the fixtures
const size_t ALL_VALUES = 99 * FRAME_VALUES; // 100 samples; the first decodes to none

std::vector<int32_t> reference16() { return pcm_s32(faad_reference("aac.mp4", 1)); }

std::vector<int32_t> prefix(const std::vector<int32_t>& v, size_t n)
{
    return std::vector<int32_t>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

} // namespace

TEST_F(Mp4Test, SixteenBitEqualsFaadAndTheRawStreamDecoding)
{
    std::string dir = test_support::scratch_dir("mp4-16");
    std::string mp4 = fixture_path("aac.mp4"), adts = fixture_path("source.aac");
    DecodeJob job = make_job(mp4);
    EXPECT_EQ(decode_mp4_file((dir + "/mp4.wav").c_str(), &job), 0);
    DecodeJob raw_job = make_job(adts);
    decode_aac_stream((dir + "/raw.wav").c_str(), &raw_job);
    EXPECT_TRUE(messages().empty()) << messages()[0];

    std::vector<int32_t> ours = pcm_s32(dir + "/mp4.wav");
    ASSERT_EQ(ours.size(), ALL_VALUES);
    EXPECT_EQ(first_difference(ours, reference16()), -1);
    EXPECT_EQ(first_difference(ours, pcm_s32(dir + "/raw.wav")), -1);
}

TEST_F(Mp4Test, ReportsEverySampleOfTheTrack)
{
    std::string dir = test_support::scratch_dir("mp4-progress");
    std::string mp4 = fixture_path("aac.mp4");
    DecodeJob job = make_job(mp4);
    decode_mp4_file((dir + "/out.wav").c_str(), &job);
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 1; i <= 100; i++)
        expected.push_back({100, i});
    EXPECT_EQ(progress_calls(), expected);
}

// The track's samples are those of its sample-size table: a time-to-sample
// table that claims more (here 101 or nearly 2^32) neither invents a sample
// that fails to read nor makes the progress total negative. `faad` decodes
// such a file without complaint.
TEST_F(Mp4Test, TimeToSampleCountThatDisagreesIsNotTrusted)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(test_support::read_file(fixture_path("aac.mp4"), &bytes));
    size_t stts = 0;
    for (size_t i = 4; i + 16 <= bytes.size() && !stts; i++)
        if (memcmp(&bytes[i], "stts", 4) == 0)
            stts = i;
    ASSERT_NE(stts, 0u);
    // 'stts', version and flags, entry count, then the first entry's sample count.
    size_t count_at = stts + 12;
    uint32_t count = (uint32_t(bytes[count_at]) << 24) | (uint32_t(bytes[count_at + 1]) << 16) |
                     (uint32_t(bytes[count_at + 2]) << 8) | bytes[count_at + 3];
    ASSERT_EQ(count, 100u);
    for (uint32_t claimed : {101u, 0xFFFFFF00u}) {
        SCOPED_TRACE(claimed);
        messages().clear();
        progress_calls().clear();
        std::string dir = test_support::scratch_dir("mp4-stts");
        std::string input = dir + "/claims.mp4";
        for (int b = 0; b < 4; b++)
            bytes[count_at + b] = static_cast<uint8_t>(claimed >> (24 - 8 * b));
        FILE* f = fopen(input.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
        DecodeJob job = make_job(input);
        EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
        EXPECT_TRUE(messages().empty()) << messages()[0];
        ASSERT_FALSE(progress_calls().empty());
        EXPECT_EQ(progress_calls().back(), std::make_pair(int32_t{100}, int32_t{100}));
        EXPECT_EQ(first_difference(pcm_s32(dir + "/out.wav"), reference16()), -1);
    }
}

// The AAC track is found behind other tracks, in fragments and beside
// metadata; the audio is always the same.
class Mp4TrackChoice : public Mp4Test, public ::testing::WithParamInterface<const char*> { };

TEST_P(Mp4TrackChoice, DecodesTheAacTrack)
{
    std::string dir = test_support::scratch_dir("mp4-choice");
    std::string input = fixture_path(GetParam());
    DecodeJob job = make_job(input);
    EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    std::vector<int32_t> ours = pcm_s32(dir + "/out.wav");
    EXPECT_EQ(ours.size(), ALL_VALUES);
    EXPECT_EQ(first_difference(ours, reference16()), -1);
    ASSERT_FALSE(progress_calls().empty());
    EXPECT_EQ(progress_calls().back(), std::make_pair(100, 100));
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4TrackChoice,
                         ::testing::Values("video_then_aac.mp4", // video track first
                                           "mp3_then_aac.mp4",   // audio track without configuration first
                                           "alac_then_aac.mp4",  // non-'mp4a' audio entry first
                                           "fragmented.mp4",     // samples only in fragments
                                           "fragmented_after_moov.mp4", // in the header and in fragments
                                           "fragmented_long_entry.mp4", // the demuxer sees the fragment twice
                                           "itunes.mp4"));              // ilst metadata and cover art

// Inputs that fail. `frames` counts the frames with samples that must be in
// the closed output (-1: no output file at all).
struct FailCase {
    const char* fixture;
    const char* message; // "%s" stands for the input path
    int result;
    int frames;
    int32_t last_progress; // 0: no progress call
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.fixture; }

class Mp4Failure : public Mp4Test, public ::testing::WithParamInterface<FailCase> { };

TEST_P(Mp4Failure, EndsWithTheMessage)
{
    const FailCase& c = GetParam();
    std::string dir = test_support::scratch_dir("mp4-fail");
    std::string input = fixture_path(c.fixture);
    std::string output = dir + "/out.wav";
    DecodeJob job = make_job(input);
    int result = decode_mp4_file(output.c_str(), &job);

    std::string expected = c.message;
    size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, input);
    ASSERT_EQ(messages().size(), 1u);
    if (expected == "Error: ")
        EXPECT_EQ(messages()[0].rfind("Error: ", 0), 0u) << messages()[0];
    else
        EXPECT_EQ(messages()[0], expected);
    if (c.result >= 0)
        EXPECT_EQ(result, c.result);
    else
        EXPECT_GT(result, 1); // a decoder error code

    if (c.last_progress == 0)
        EXPECT_TRUE(progress_calls().empty());
    else {
        ASSERT_FALSE(progress_calls().empty());
        EXPECT_EQ(progress_calls().back(), std::make_pair(100, c.last_progress));
    }

    if (c.frames < 0) {
        EXPECT_TRUE(test_support::file_exists(output) == false);
        return;
    }
    // The output was closed properly: sox finds exactly the frames before
    // the failure, and they are the reference's.
    std::vector<int32_t> ours = pcm_s32(output);
    size_t values = static_cast<size_t>(c.frames) * FRAME_VALUES;
    EXPECT_EQ(ours.size(), values);
    EXPECT_EQ(first_difference(ours, prefix(reference16(), values)), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4Failure,
    ::testing::Values(FailCase{"badconfig_then_aac.mp4",
                               "Unable to find correct AAC sound track in the MP4 file.\n", 1, -1, 0},
                      FailCase{"no_tracks.mp4", "Unable to find correct AAC sound track in the MP4 file.\n",
                               1, -1, 0},
                      FailCase{"short_config.mp4", "Error initializing decoder library.\n", 1, -1, 0},
                      FailCase{"garbage.mp4", "Error opening file: %s\n", 1, -1, 0},
                      FailCase{"empty.mp4", "Error opening file: %s\n", 1, -1, 0},
                      FailCase{"cut_moov.mp4", "Error opening file: %s\n", 1, -1, 0},
                      FailCase{"source.aac", "Error opening file: %s\n", 1, -1, 0}, // ADTS is no MP4
                      FailCase{"does-not-exist.mp4", "Error opening file: %s\n", 1, -1, 0},
                      // Cut in the middle of sample 50: 49 samples, the first without audio.
                      FailCase{"cut.mp4", "Reading from MP4 file failed.\n", 1, 48, 49},
                      // Sample 5 claims a size of 1 GiB.
                      FailCase{"huge_sample.mp4", "Reading from MP4 file failed.\n", 1, 3, 4},
                      // Samples the demuxer leaves out of its index fail the read: sample 5
                      // claims 0x7FFFFFFF bytes; 0xFFFFFFFF samples per chunk leave only one.
                      FailCase{"oversized_sample.mp4", "Reading from MP4 file failed.\n", 1, 3, 4},
                      FailCase{"invalid_chunk_run.mp4", "Reading from MP4 file failed.\n", 1, 0, 1},
                      // Sample 20 is not AAC.
                      FailCase{"bad_sample.mp4", "Error: ", -1, 18, 20}));

TEST_F(Mp4Test, TrackWithoutSamplesCreatesNothing)
{
    std::string dir = test_support::scratch_dir("mp4-empty");
    std::string input = fixture_path("empty_track.mp4");
    DecodeJob job = make_job(input);
    decode_mp4_file((dir + "/out.wav").c_str(), &job);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(progress_calls().empty());
    EXPECT_TRUE(files_below(dir).empty());
}

TEST_F(Mp4Test, TrackWithoutSamplesStillFinishesPlayback)
{
    // A device left open shows that playback_finish was called: it closes it.
    ASSERT_EQ(playback_open(44100, 16, 2, &shared_status.stop_request), 0);
    std::string input = fixture_path("empty_track.mp4");
    DecodeJob job = make_job(input, DECODE_MODE_PLAYBACK);
    decode_mp4_file("unused.wav", &job);
    FakeSoundRecord record = fake_sound_record();
    EXPECT_EQ(record.open_calls, 1);
    EXPECT_EQ(record.close_calls, 1);
    EXPECT_EQ(record.open_now, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(record.misuse.empty());
}

TEST_F(Mp4Test, StopRequestAtSampleTenKeepsThatSample)
{
    std::string dir = test_support::scratch_dir("mp4-stop");
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input);
    stop_after() = 10;
    EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
    ASSERT_EQ(progress_calls().size(), 10u);
    EXPECT_EQ(progress_calls().back(), std::make_pair(100, 10));
    EXPECT_TRUE(messages().empty());
    std::vector<int32_t> ours = pcm_s32(dir + "/out.wav");
    EXPECT_EQ(ours.size(), 9 * FRAME_VALUES);
    EXPECT_EQ(first_difference(ours, prefix(reference16(), 9 * FRAME_VALUES)), -1);
}

TEST_F(Mp4Test, PlaysTheTrackOnTheDevice)
{
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input, DECODE_MODE_PLAYBACK);
    EXPECT_EQ(decode_mp4_file("unused.wav", &job), 0);
    EXPECT_TRUE(messages().empty());
    FakeSoundRecord record = fake_sound_record();
    ASSERT_EQ(record.formats.size(), 1u);
    EXPECT_EQ(record.formats[0].samples_per_sec, 44100u);
    EXPECT_EQ(record.formats[0].channels, 2);
    EXPECT_EQ(record.formats[0].bits_per_sample, 16);
    EXPECT_EQ(record.open_now, 0);
    EXPECT_TRUE(record.misuse.empty());
    std::vector<int32_t> ref = reference16();
    ASSERT_EQ(record.played.size(), ref.size() * 2);
    std::vector<int32_t> played(ref.size());
    for (size_t i = 0; i < played.size(); i++)
        played[i] = static_cast<int16_t>(record.played[2 * i] | record.played[2 * i + 1] << 8) * 65536;
    EXPECT_EQ(first_difference(played, ref), -1);
}

TEST_F(Mp4Test, RefusedDeviceIsReported)
{
    FakeSoundConfig config = fake_sound_default_config();
    config.open_result = SOUND_ERR_ALLOCATED;
    fake_sound_configure(&config);
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input, DECODE_MODE_PLAYBACK);
    EXPECT_EQ(decode_mp4_file("unused.wav", &job), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "\nCan't access WAVE OUT\n");
    EXPECT_EQ(progress_calls().size(), 1u);
}

// A folder where the file would go: the writer says so, and the job ends
// at the first frame with result 0.
TEST_F(Mp4Test, UncreatableOutputIsReported)
{
    std::string dir = test_support::scratch_dir("mp4-nofile");
    std::filesystem::create_directories(dir + "/out.wav");
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input);
    EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Error creating file: " + dir + "/out.wav\n");
    EXPECT_EQ(progress_calls().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/out.wav"));
}

// Wider formats: the decoder is configured with the job's format, and the
// samples are the ones `faad` writes at that depth.
struct FormatCase {
    int32_t output_format;
    int faad_bits;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << "format " << c.output_format; }

class Mp4Format : public Mp4Test, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(Mp4Format, EqualsFaadAtThatDepth)
{
    const FormatCase& c = GetParam();
    std::string dir = test_support::scratch_dir("mp4-format");
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input, DECODE_MODE_FILE, c.output_format);
    EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
    EXPECT_TRUE(messages().empty());
    std::string ref = faad_reference("aac.mp4", c.faad_bits);
    if (c.output_format == OUTPUT_FORMAT_FLOAT) {
        std::vector<float> ours = pcm_f32(dir + "/out.wav");
        EXPECT_EQ(ours.size(), ALL_VALUES);
        EXPECT_EQ(first_difference(ours, pcm_f32(ref)), -1);
    } else {
        std::vector<int32_t> ours = pcm_s32(dir + "/out.wav");
        EXPECT_EQ(ours.size(), ALL_VALUES);
        EXPECT_EQ(first_difference(ours, pcm_s32(ref)), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp4Format,
                         ::testing::Values(FormatCase{OUTPUT_FORMAT_24BIT, 2},
                                           FormatCase{OUTPUT_FORMAT_32BIT, 3},
                                           FormatCase{OUTPUT_FORMAT_FLOAT, 4}));

// Dithered formats give 16-bit files that differ from the exact (float)
// decoding by noise only: tens of steps at most, even where noise shaping
// makes it loud, while a misplaced frame or channel would differ by
// thousands. Dither itself is the frame sink's and is tested with it.
class Mp4Dither : public Mp4Test, public ::testing::WithParamInterface<int32_t> { };

TEST_P(Mp4Dither, SixteenBitsCloseToTheExactSignal)
{
    std::string dir = test_support::scratch_dir("mp4-dither");
    std::string input = fixture_path("aac.mp4");
    DecodeJob job = make_job(input, DECODE_MODE_FILE, GetParam());
    EXPECT_EQ(decode_mp4_file((dir + "/out.wav").c_str(), &job), 0);
    EXPECT_TRUE(messages().empty());
    std::string info;
    run_command("soxi -b '" + dir + "/out.wav'", &info);
    EXPECT_EQ(info, "16\n");
    std::vector<int32_t> ours = pcm_s32(dir + "/out.wav");
    std::vector<float> exact = pcm_f32(faad_reference("aac.mp4", 4));
    ASSERT_EQ(ours.size(), exact.size());
    ASSERT_EQ(ours.size(), ALL_VALUES);
    double error_power = 0, max_error = 0;
    size_t unrounded = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        double want = exact[i] * 32768.0, got = ours[i] / 65536.0;
        double e = std::fabs(got - want);
        error_power += e * e;
        max_error = std::max(max_error, e);
        if (got != std::nearbyint(std::max(-32768.0, std::min(32767.0, want))))
            unrounded++;
    }
    EXPECT_LT(std::sqrt(error_power / ours.size()), 48.0);
    EXPECT_LT(max_error, 256.0);
    EXPECT_GT(unrounded, ours.size() / 10); // dithered, not merely rounded
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp4Dither,
                         ::testing::Values(OUTPUT_FORMAT_16BIT_DITHER, OUTPUT_FORMAT_16BIT_SHAPED_LIGHT,
                                           OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM,
                                           OUTPUT_FORMAT_16BIT_SHAPED_HEAVY));
