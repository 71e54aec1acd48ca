// The decode entry point: which loop a file goes to, the name of the file
// it produces, and the jobs it refuses. The loop is told apart by what it
// accepts: only the MP4 path reads MP4 files, only the raw path ADTS ones.
#include "mp4_test_support.h"

using namespace mp4_test;

namespace {

// The first sound of the two fixtures is the same, so either decoding
// matches the reference.
std::vector<int32_t> reference16() { return pcm_s32(faad_reference("aac.mp4", 1)); }

std::set<std::string> run_in(const std::string& dir, const std::string& input, DecodeJob job)
{
    job.input_path = input.c_str();
    EXPECT_EQ(run_decode_job(&job), 0);
    return files_below(dir);
}

} // namespace

struct RouteCase {
    const char* name;    // the input's name in a fresh folder
    const char* content; // the fixture copied there
    const char* output;  // the file decoding makes, "" for none
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name << " holding " << c.content; }

class DispatchRoute : public Mp4Test, public ::testing::WithParamInterface<RouteCase> { };

TEST_P(DispatchRoute, PicksTheLoopByTheLastExtension)
{
    const RouteCase& c = GetParam();
    std::string dir = test_support::scratch_dir("dispatch-route");
    std::string input = dir + "/" + c.name;
    copy_fixture(c.content, input);
    std::set<std::string> files = run_in(dir, input, make_job(input));

    std::set<std::string> expected = {c.name};
    if (*c.output) {
        expected.insert(c.output);
        EXPECT_TRUE(messages().empty()) << messages()[0];
        EXPECT_EQ(first_difference(pcm_s32(dir + "/" + c.output), reference16()), -1);
    } else {
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0], "Error opening file: " + input + "\n");
    }
    EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DispatchRoute,
    ::testing::Values(
        RouteCase{"song.MP4", "aac.mp4", "song.wav"}, RouteCase{"song.mp4", "aac.mp4", "song.wav"},
        RouteCase{"song.Mp4", "aac.mp4", "song.wav"},
        RouteCase{"song.mp4x", "aac.mp4", "song.wav"}, // only four characters count
        RouteCase{"song.mp4", "source.aac", ""},       // the MP4 path refuses ADTS
        RouteCase{"book.M4B", "aac.mp4", "book.wav"},  // AAC in MP4's usual names
        RouteCase{"song.m4a", "source.aac", ""}, RouteCase{"song.m4ax", "source.aac", "song.wav"},
        RouteCase{"song.aac", "source.aac", "song.wav"}, RouteCase{"song.AAC", "source.aac", "song.wav"},
        RouteCase{"song.mp", "source.aac", "song.wav"}, // too short for ".mp4"
        RouteCase{"a.mp4/song.aac", "source.aac", "a.mp4/song.wav"},
        RouteCase{"live.set.aac", "source.aac", "live.set.wav"}));

struct TypeCase {
    int32_t file_type;
    const char* output;
};

class DispatchFileType : public Mp4Test, public ::testing::WithParamInterface<TypeCase> { };

TEST_P(DispatchFileType, GivesTheTypesExtension)
{
    std::string dir = test_support::scratch_dir("dispatch-type");
    std::string input = dir + "/song.mp4";
    copy_fixture("aac.mp4", input);
    std::set<std::string> files =
        run_in(dir, input, make_job(input, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, GetParam().file_type));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(files, (std::set<std::string>{"song.mp4", GetParam().output}));
}

INSTANTIATE_TEST_SUITE_P(Types, DispatchFileType,
                         ::testing::Values(TypeCase{FILE_TYPE_WAV, "song.wav"},
                                           TypeCase{FILE_TYPE_AIFF, "song.aif"},
                                           TypeCase{FILE_TYPE_SUN_AU, "song.au"},
                                           TypeCase{FILE_TYPE_DEC_AU, "song.au"}));

TEST_F(Mp4Test, PlaybackCreatesNoFile)
{
    std::string dir = test_support::scratch_dir("dispatch-play");
    std::string input = dir + "/song.mp4";
    copy_fixture("aac.mp4", input);
    std::set<std::string> files = run_in(dir, input, make_job(input, DECODE_MODE_PLAYBACK));
    EXPECT_EQ(files, std::set<std::string>{"song.mp4"});
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(fake_sound_record().played.size(), 99u * 4096u);
}

// Jobs refused before any decoding: the message, and no file made.
struct RefusedCase {
    const char* name;
    int32_t file_type;
    const char* message; // "%s" stands for the input path
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name << " type " << c.file_type; }

class DispatchRefused : public Mp4Test, public ::testing::WithParamInterface<RefusedCase> { };

TEST_P(DispatchRefused, ReportsAndCreatesNothing)
{
    const RefusedCase& c = GetParam();
    std::string dir = test_support::scratch_dir("dispatch-refused");
    std::string input = dir + "/" + c.name;
    copy_fixture("aac.mp4", input);
    std::set<std::string> files =
        run_in(dir, input, make_job(input, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, c.file_type));
    EXPECT_EQ(files, std::set<std::string>{c.name});
    std::string expected = c.message;
    size_t at = expected.find("%s");
    if (at != std::string::npos)
        expected.replace(at, 2, input);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], expected);
    EXPECT_TRUE(progress_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Jobs, DispatchRefused,
                         ::testing::Values(RefusedCase{"song.mp4", 0, "Unknown output file type 0.\n"},
                                           RefusedCase{"song.mp4", 5, "Unknown output file type 5.\n"},
                                           RefusedCase{"song.mp4", -1, "Unknown output file type -1.\n"},
                                           RefusedCase{"song", 1, "File name has no extension: %s\n"},
                                           // The dot of a folder is no extension: no a.wav beside the folder.
                                           RefusedCase{"a.mp4/song", 1, "File name has no extension: %s\n"}));

// Paths of the drop filter's greatest length (259) and longer ones keep their
// whole folder part: the output lands beside the input.
class DispatchLongPath : public Mp4Test, public ::testing::WithParamInterface<size_t> { };

TEST_P(DispatchLongPath, KeepsTheWholePath)
{
    std::string dir = test_support::scratch_dir("dispatch-long");
    size_t length = GetParam();
    ASSERT_LT(dir.size() + 20, length);
    std::string input = dir;
    while (input.size() + 1 + 100 + 9 < length)
        input += "/" + std::string(99, 'd');
    input += "/" + std::string(length - input.size() - 1 - 4, 's') + ".aac";
    ASSERT_EQ(input.size(), length);
    copy_fixture("source.aac", input);

    DecodeJob job = make_job(input, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    std::set<std::string> files = run_in(dir, input, job);
    std::string output = input.substr(0, input.size() - 4) + ".wav";
    EXPECT_EQ(output.size(), length);
    EXPECT_TRUE(test_support::file_exists(output));
    EXPECT_EQ(files.size(), 2u);

    job = make_job(input, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_SUN_AU);
    files = run_in(dir, input, job);
    EXPECT_TRUE(test_support::file_exists(input.substr(0, input.size() - 4) + ".au"));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, DispatchLongPath, ::testing::Values(259u, 1500u));
