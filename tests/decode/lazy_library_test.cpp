// The libav libraries are loaded only by the jobs that need them: a raw
// stream decoded to plain samples maps none of them, an MP4 input maps
// libavformat, a dithered format libswresample; and a library that cannot be
// loaded fails the job that needs it with a message, not the program.

#include <gtest/gtest.h>

#include <fstream>

#include "decode_support.h"

using namespace decode_test;
using test_support::file_exists;
using test_support::run_command;

namespace {

// Whether a library whose file name starts with `prefix` is mapped into
// this process.
bool mapped(const std::string& prefix)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

int run_job(const std::string& input, int32_t format)
{
    captured.progress.clear();
    captured.messages.clear();
    error_sink.store(capture_message);
    DecodeJob job{capture_progress, DECODE_MODE_FILE, format, FILE_TYPE_WAV,
                  OBJECT_TYPE_LC,   input.c_str(),    nullptr};
    return run_decode_job(&job);
}

std::string copy_fixture(const std::string& dir, const std::string& name, const std::string& as)
{
    std::string to = dir + "/" + as;
    EXPECT_EQ(run_command("cp '" + test_support::fixture_path(name) + "' '" + to + "'"), 0);
    return to;
}

} // namespace

// One test, in this order: whatever loads a library stays loaded.
TEST(LazyLibraries, EachIsMappedOnlyOnceAJobNeedsIt)
{
    std::string dir = test_support::scratch_dir("lazy");
    std::string raw = copy_fixture(dir, "aac/stereo_44100.aac", "raw.aac");
    std::string mp4 = copy_fixture(dir, "mp4/aac.mp4", "track.mp4");
    ASSERT_FALSE(mapped("libav"));

    for (int32_t format :
         {OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_24BIT, OUTPUT_FORMAT_32BIT, OUTPUT_FORMAT_FLOAT}) {
        run_job(raw, format);
        EXPECT_TRUE(captured.messages.empty());
        EXPECT_TRUE(file_exists(dir + "/raw.wav"));
        EXPECT_FALSE(mapped("libav")) << "format " << format;
        EXPECT_FALSE(mapped("libswresample")) << "format " << format;
    }

    run_job(raw, OUTPUT_FORMAT_16BIT_DITHER);
    EXPECT_TRUE(captured.messages.empty());
    EXPECT_TRUE(mapped("libswresample"));
    EXPECT_FALSE(mapped("libavformat"));

    run_job(mp4, OUTPUT_FORMAT_16BIT);
    EXPECT_TRUE(captured.messages.empty());
    Wav w;
    ASSERT_TRUE(read_wav(dir + "/track.wav", &w));
    EXPECT_GT(w.data.size(), 0u);
    EXPECT_TRUE(mapped("libavformat"));
}

// TagLib, in a module of ours, is opened only by a job with tags to copy:
// not for a raw stream without an ID3v2 tag, even with tags asked for.
TEST(LazyLibraries, TagLibIsMappedOnlyForTagsToCopy)
{
    std::string dir = test_support::scratch_dir("lazy-tags");
    std::string raw = copy_fixture(dir, "aac/stereo_44100.aac", "raw.aac");
    std::string tagged = copy_fixture(dir, "aac/id3_tagged.aac", "tagged.aac");
    ASSERT_FALSE(mapped("libtag"));
    for (int32_t tags : {0, 1}) {
        for (const std::string& input : {raw, tagged}) {
            if (tags && input == tagged)
                continue;
            error_sink.store(capture_message);
            DecodeJob job{nullptr,       DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                          input.c_str(), nullptr};
            job.tags = tags;
            run_decode_job(&job);
            EXPECT_FALSE(mapped("libtag")) << input << " tags " << tags;
            EXPECT_FALSE(mapped("brindlewok-tags")) << input << " tags " << tags;
        }
    }
    DecodeJob job{nullptr,        DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                  tagged.c_str(), nullptr};
    job.tags = 1;
    run_decode_job(&job);
    EXPECT_TRUE(mapped("brindlewok-tags"));
    EXPECT_TRUE(mapped("libtag"));
}

// The programs themselves do not link them.
TEST(LazyLibraries, TheCommandLineProgramDoesNotLinkThem)
{
    std::string out;
    ASSERT_EQ(run_command("ldd '" BRINDLEWOK_BINARY_DIR "/brindlewok-cli'", &out), 0);
    EXPECT_NE(out.find("libfaad"), std::string::npos) << out;
    EXPECT_EQ(out.find("libav"), std::string::npos) << out;
    EXPECT_EQ(out.find("libswresample"), std::string::npos) << out;
    EXPECT_EQ(out.find("libtag"), std::string::npos) << out;
}

// A file that is no library stands in for one of them, found first through
// LD_LIBRARY_PATH: the job that needs it fails with the loader's reason and
// leaves no output; a plain raw-stream job still decodes.
TEST(LazyLibraries, ALibraryThatCannotBeLoadedFailsOnlyTheJobsNeedingIt)
{
    std::string dir = test_support::scratch_dir("lazy-broken");
    copy_fixture(dir, "aac/stereo_44100.aac", "raw.aac");
    copy_fixture(dir, "aac/stereo_44100.aac", "shaped.aac");
    copy_fixture(dir, "mp4/aac.mp4", "track.mp4");

    struct Case {
        const char* args;
        const char* output;
        const char* broken; // the library replaced
        bool decodes;
    } cases[] = {
        {"track.mp4", "track.wav", BRINDLEWOK_AVFORMAT_SONAME, false},
        {"--format dither-heavy shaped.aac", "shaped.wav", BRINDLEWOK_SWRESAMPLE_SONAME, false},
        {"raw.aac", "raw.wav", BRINDLEWOK_AVFORMAT_SONAME, true},
        {"raw.aac", "raw.wav", BRINDLEWOK_AVUTIL_SONAME, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string libs = dir + "/libs" + std::to_string(n++);
        ASSERT_EQ(run_command("mkdir '" + libs + "'"), 0);
        std::ofstream(libs + "/" + c.broken) << "not a library\n";
        std::string cmd = "cd '" + dir + "' && LD_LIBRARY_PATH='" + libs +
                          "' '" BRINDLEWOK_BINARY_DIR "/brindlewok-cli' " + c.args + " 2>&1";
        std::string out;
        int status = run_command(cmd, &out);
        if (!c.decodes) {
            EXPECT_NE(status, 0) << c.args << "\n" << out;
            EXPECT_NE(out.find("Error loading library: " + libs + "/" + c.broken), std::string::npos)
                << c.args << "\n"
                << out;
            EXPECT_FALSE(file_exists(dir + "/" + c.output)) << c.args;
        } else {
            EXPECT_EQ(status, 0) << c.args << "\n" << out;
            Wav w;
            ASSERT_TRUE(read_wav(dir + "/" + c.output, &w)) << out;
            EXPECT_GT(w.data.size(), 0u);
        }
    }
}
