// Exact length: files made by ffmpeg from a known number of sample frames
// (and rewritten where ffmpeg cannot make the case) decode to exactly those
// frames, lined up with the source by cross-correlation; lengths that
// cannot be trusted leave the whole stream, as with the option off.
#include "decode/exact_length.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "mp4_test_support.h"

#include <cmath>

using namespace mp4_test;

namespace {

std::string length_fixture(const std::string& name) { return test_support::fixture_path("length/" + name); }

// Interleaved 16-bit stereo as sox reads the file, resampled to `rate`
// when given.
std::vector<int16_t> s16(const std::string& path, uint32_t rate = 0)
{
    std::string raw = path + ".s16.raw";
    std::string resample = rate ? " rate -v " + std::to_string(rate) : "";
    EXPECT_EQ(run_command("sox -V1 '" + path + "' -t s16 '" + raw + "'" + resample + " 2>&1"), 0) << path;
    std::vector<uint8_t> bytes;
    test_support::read_file(raw, &bytes);
    std::remove(raw.c_str());
    std::vector<int16_t> v(bytes.size() / 2);
    if (!v.empty())
        memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

struct Lag {
    int lag;     // decoded frame lag + n carries source frame n
    double peak; // normalised correlation there
};

// The lag within +-range frames where the decoded left channel best matches
// the source's.
Lag best_lag(const std::vector<int16_t>& decoded, const std::vector<int16_t>& source, int range)
{
    long d = static_cast<long>(decoded.size() / 2), s = static_cast<long>(source.size() / 2);
    Lag best{0, -2.0};
    for (int lag = -range; lag <= range; lag++) {
        double ab = 0, aa = 0, bb = 0;
        for (long n = 0; n < s; n++) {
            long i = n + lag;
            if (i < 0 || i >= d)
                continue;
            double a = decoded[2 * i], b = source[2 * n];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        double r = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (r > best.peak)
            best = {lag, r};
    }
    return best;
}

struct Decoded {
    int result;
    JobReport report;
};

Decoded decode(const std::string& input, const std::string& output, int exact,
               int32_t mode = DECODE_MODE_FILE)
{
    DecodeJob job = make_job(input, mode);
    job.exact_length = exact;
    Decoded d;
    job_report_begin(&d.report);
    d.result = decode_mp4_file(output.c_str(), &job);
    job_report_end(&d.report);
    return d;
}

struct ExactCase {
    const char* fixture;
    const char* source;
    uint32_t frames; // in the source
    uint32_t source_rate;
    uint32_t output_rate; // the decoder's; twice the source's with SBR
};

class ExactLength : public Mp4Test, public ::testing::WithParamInterface<ExactCase> { };

} // namespace

// Frames N in, N out (2N with SBR), at lag 0; the frames kept are those of
// the whole decode, untouched.
TEST_P(ExactLength, HoldsTheSourceFramesAtLagZero)
{
    const ExactCase& c = GetParam();
    std::string dir = test_support::scratch_dir("exact-length");
    Decoded exact = decode(length_fixture(c.fixture), dir + "/exact.wav", 1);
    decode(length_fixture(c.fixture), dir + "/whole.wav", 0);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    EXPECT_EQ(exact.report.length_not_trusted, nullptr);
    EXPECT_EQ(exact.report.outcome, JOB_DECODED);

    std::string source_path = length_fixture(c.source);
    std::vector<int16_t> source = s16(source_path, c.output_rate != c.source_rate ? c.output_rate : 0);
    std::vector<int16_t> ours = s16(dir + "/exact.wav");
    uint32_t expected = c.frames * (c.output_rate / c.source_rate);
    EXPECT_EQ(ours.size() / 2, expected);
    EXPECT_EQ(exact.report.frames_out, expected);
    Lag lag = best_lag(ours, source, 2048);
    EXPECT_EQ(lag.lag, 0) << "peak " << lag.peak;
    EXPECT_GT(lag.peak, 0.9);

    // The trimmed frames are a slice of the whole decode.
    std::vector<int16_t> all = s16(dir + "/whole.wav");
    Lag in_whole = best_lag(all, ours, 2048);
    ASSERT_GE(in_whole.lag, 0);
    ASSERT_LE(in_whole.lag * 2 + ours.size(), all.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), all.begin() + in_whole.lag * 2));
}

INSTANTIATE_TEST_SUITE_P(Files, ExactLength,
                         ::testing::Values(ExactCase{"lc44.m4a", "source44.wav", 20000, 44100, 44100},
                                           ExactCase{"lc48.m4a", "source48.wav", 21000, 48000, 48000},
                                           ExactCase{"itunsmpb44.m4a", "source44.wav", 20000, 44100, 44100},
                                           ExactCase{"sbr22.m4a", "source22.wav", 9600, 22050, 44100}));

// A length that cannot be trusted: the whole stream, byte for byte as
// without the option, the reason in the report, and no error.
TEST_F(Mp4Test, UntrustedLengthDecodesTheWholeStream)
{
    struct Case {
        const char* fixture;
        const char* reason;
    };
    const Case cases[] = {
        {"two_edits.m4a", MSG_TRIM_SEVERAL_EDITS},
        {"no_priming.m4a", MSG_TRIM_NEGATIVE_PRIMING},
        {"past_end.m4a", MSG_TRIM_EDIT_PAST_END},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        messages().clear();
        std::string dir = test_support::scratch_dir("exact-untrusted");
        Decoded exact = decode(length_fixture(c.fixture), dir + "/exact.wav", 1);
        Decoded whole = decode(length_fixture(c.fixture), dir + "/whole.wav", 0);
        EXPECT_TRUE(messages().empty()) << messages()[0];
        ASSERT_NE(exact.report.length_not_trusted, nullptr);
        EXPECT_STREQ(exact.report.length_not_trusted, c.reason);
        EXPECT_EQ(exact.report.outcome, JOB_DECODED);
        EXPECT_EQ(whole.report.length_not_trusted, nullptr);
        std::vector<uint8_t> a, b;
        ASSERT_TRUE(test_support::read_file(dir + "/exact.wav", &a));
        ASSERT_TRUE(test_support::read_file(dir + "/whole.wav", &b));
        EXPECT_TRUE(a == b);
    }
}

// With the option off, a file whose edit list, tag and chapters say more
// decodes as faad decodes it, all of the stream into one file.
TEST_F(Mp4Test, OptionsOffDecodeAsFaadDoes)
{
    for (const char* name : {"lc44.m4a", "itunsmpb44.m4a", "chapters.m4b"}) {
        SCOPED_TRACE(name);
        std::string dir = test_support::scratch_dir("exact-off");
        std::string reference = dir + "/faad.wav";
        ASSERT_EQ(
            run_command("faad -q -b 1 -o '" + reference + "' '" + length_fixture(name) + "' >/dev/null 2>&1"),
            0);
        std::string input = dir + "/in/" + name;
        std::filesystem::create_directories(dir + "/in");
        std::filesystem::copy_file(length_fixture(name), input);
        DecodeJob job = make_job(input);
        decode_mp4_file((dir + "/in/out.wav").c_str(), &job);
        EXPECT_EQ(first_difference(pcm_s32(dir + "/in/out.wav"), pcm_s32(reference)), -1);
        EXPECT_EQ(files_below(dir + "/in"), (std::set<std::string>{name, "out.wav"}));
    }
}

// Playback plays exactly what the file holds.
TEST_F(Mp4Test, PlaybackHonoursTheExactLength)
{
    std::string dir = test_support::scratch_dir("exact-play");
    decode(length_fixture("lc44.m4a"), dir + "/exact.wav", 1);
    fake_sound_configure(nullptr);
    Decoded played = decode(length_fixture("lc44.m4a"), dir + "/unused.wav", 1, DECODE_MODE_PLAYBACK);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    EXPECT_EQ(played.report.frames_out, 20000u);
    std::vector<int16_t> ours = s16(dir + "/exact.wav");
    std::vector<uint8_t> bytes = fake_sound_record().played;
    ASSERT_EQ(bytes.size(), ours.size() * 2);
    EXPECT_EQ(memcmp(bytes.data(), ours.data(), bytes.size()), 0);
}

// The core of a configuration, against the decoder library's reading of
// the same bytes where it reports one.
TEST(AscCore, ReadsTypeRateAndFrameLength)
{
    struct Case {
        std::vector<uint8_t> asc;
        uint8_t type;
        uint32_t rate;
        uint32_t frame_length;
    };
    const Case cases[] = {
        {{0x12, 0x10}, 2, 44100, 1024},                   // LC, 44.1 kHz, stereo
        {{0x13, 0x90, 0x56, 0xE5, 0x00}, 2, 22050, 1024}, // LC with "no SBR" signalled, as ffmpeg writes it
        {{0x2B, 0x92, 0x08, 0x00}, 2, 22050, 1024},       // explicit SBR over LC: the core's rate
        {{0x11, 0x94}, 2, 48000, 960},                    // LC, 960-sample frames
        {{0x0A, 0x10}, 1, 44100, 1024},                   // Main
        {{0xF8, 0x3A, 0x00}, 33, 0, 0},                   // an escaped type, a reserved rate index: unread
    };
    for (const Case& c : cases) {
        uint8_t type = 0;
        uint32_t rate = 0, frame_length = 0;
        int read = asc_core(c.asc.data(), static_cast<uint32_t>(c.asc.size()), &type, &rate, &frame_length);
        EXPECT_EQ(read, c.rate != 0);
        if (!read)
            continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(frame_length, c.frame_length);
    }
    uint8_t type;
    uint32_t rate, frame_length;
    EXPECT_EQ(asc_core(nullptr, 0, &type, &rate, &frame_length), 0);
}

// The rules the fixtures do not reach, on the values real files carry.
TEST(PlanTrim, ReadsLengthsAsTheFilesMeanThem)
{
    // ffmpeg's 0.92 s file: a segment of 918 movie ticks (ms), the media's
    // own duration 41541 at 44.1 kHz from 1024 on, 41 stored frames.
    TrackTiming ffmpeg = {44100, 44100, 1024, 2, 41, 1, {1000, 44100, 41541, 1, 918, 1024, 0x10000}, nullptr};
    struct Case {
        const char* what;
        TrackTiming timing;
        int verdict;
        uint64_t skip, length;
        const char* reason;
    };
    TrackTiming clip = ffmpeg; // a segment well short of the media: an edited clip
    clip.edits.segment_duration = 500;
    TrackTiming tag_core = {44100, 22050, 1024, 2, 24, 0, {}, " 00000000 00000400 000005DE 0000000000005622"};
    TrackTiming tag_bad = tag_core;
    tag_bad.gapless_tag = " 00000000 0000040G 00000242 0000000000005622";
    TrackTiming low_delay = ffmpeg;
    low_delay.object_type = 23;
    TrackTiming nothing = ffmpeg;
    nothing.have_edits = 0;
    const Case cases[] = {
        {"ms segment, exact media", ffmpeg, TRIM_EXACT, 0, 40517, nullptr},
        {"clip", clip, TRIM_EXACT, 0, 22050, nullptr},
        // 1024 + 22050 + 1502 = 24 frames of 1024 at the core rate: doubled.
        {"tag at the core rate", tag_core, TRIM_EXACT, 2048 - 1086, 44100, nullptr},
        {"tag unreadable", tag_bad, TRIM_NOT_TRUSTED, 0, 0, MSG_TRIM_BAD_TAG},
        {"low delay", low_delay, TRIM_NOT_TRUSTED, 0, 0, MSG_TRIM_UNKNOWN_DELAY},
        {"nothing said", nothing, TRIM_NO_LENGTH, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrimPlan plan;
        const char* reason = nullptr;
        EXPECT_EQ(plan_trim(&c.timing, &plan, &reason), c.verdict);
        EXPECT_EQ(reason, c.reason);
        if (c.verdict == TRIM_EXACT) {
            EXPECT_EQ(plan.skip, c.skip);
            EXPECT_EQ(plan.length, c.length);
        }
    }
}
