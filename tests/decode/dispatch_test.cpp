// The decode entry point: which loop a file goes to, the name of the file
// it produces (beside the input, in an output folder, or a stream), and the
// jobs it refuses. The loop is told apart by what it
// accepts: only the MP4 path reads MP4 files, only the raw path ADTS ones.
#include "mp4_test_support.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "output/output_claims.h"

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

// An output folder: each job writes there under its usual name, nothing
// beside the inputs; a second input that would give the same name fails
// with a message naming the first and leaves the first's output alone. The
// same input again may write it again; playback claims nothing.
TEST_F(Mp4Test, AnOutputFolderTakesEachNameOnce)
{
    output_claims_reset();
    std::string dir = test_support::scratch_dir("dispatch-dir");
    std::string first = dir + "/a/song.mp4", second = dir + "/b/song.aac", out = dir + "/out";
    copy_fixture("aac.mp4", first);
    copy_fixture("source.aac", second);
    std::filesystem::create_directories(out);

    DecodeJob job = make_job(first);
    job.output_dir = out.c_str();
    run_in(dir, first, job);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    EXPECT_EQ(first_difference(pcm_s32(out + "/song.wav"), reference16()), -1);
    std::vector<uint8_t> written;
    ASSERT_TRUE(test_support::read_file(out + "/song.wav", &written));

    progress_calls().clear();
    job = make_job(second);
    job.output_dir = out.c_str();
    std::set<std::string> files = run_in(dir, second, job);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0],
              "Error creating file: " + out + "/song.wav: would overwrite the output of " + first + "\n");
    EXPECT_TRUE(progress_calls().empty()) << "refused before decoding";
    EXPECT_EQ(files, (std::set<std::string>{"a/song.mp4", "b/song.aac", "out/song.wav"}));
    std::vector<uint8_t> after;
    ASSERT_TRUE(test_support::read_file(out + "/song.wav", &after));
    EXPECT_TRUE(after == written);

    // The first input again, with the folder given as "out/": the same name,
    // written again; and another type's name.
    messages().clear();
    std::string slash = out + "/";
    job = make_job(first);
    job.output_dir = slash.c_str();
    run_in(dir, first, job);
    job.file_type = FILE_TYPE_SUN_AU;
    EXPECT_EQ(run_in(dir, first, job),
              (std::set<std::string>{"a/song.mp4", "b/song.aac", "out/song.wav", "out/song.au"}));
    EXPECT_TRUE(messages().empty()) << messages()[0];

    job = make_job(second, DECODE_MODE_PLAYBACK);
    job.output_dir = out.c_str();
    run_in(dir, second, job);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    output_claims_reset();
}

// An output descriptor: the job's audio goes down it as a stream, the same
// samples as the file beside the input behind the stream's header, and no
// file is made; a descriptor that takes nothing fails the job with the
// system's reason.
TEST_F(Mp4Test, AnOutputDescriptorCarriesTheStream)
{
    std::string dir = test_support::scratch_dir("dispatch-stream");
    std::string input = dir + "/song.mp4";
    copy_fixture("aac.mp4", input);
    run_in(dir, input, make_job(input));
    std::vector<uint8_t> file;
    ASSERT_TRUE(test_support::read_file(dir + "/song.wav", &file));

    std::string target = test_support::scratch_dir("dispatch-stream-target") + "/stream";
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    DecodeJob job = make_job(input);
    job.output_fd = fd;
    EXPECT_EQ(run_in(dir, input, job), (std::set<std::string>{"song.mp4", "song.wav"}));
    close(fd);
    EXPECT_TRUE(messages().empty()) << messages()[0];
    std::vector<uint8_t> streamed;
    ASSERT_TRUE(test_support::read_file(target, &streamed));
    ASSERT_EQ(streamed.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), streamed.begin() + 44));
    EXPECT_EQ(streamed[40] & streamed[41] & streamed[42] & streamed[43], 0xFF) << "the size says unknown";

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    signal(SIGPIPE, SIG_IGN);
    job.output_fd = p[1];
    run_in(dir, input, job);
    close(p[1]);
    signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Error writing file: standard output\n");
}
