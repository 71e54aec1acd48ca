// The command line of brindlewok-cli: options, usage errors, the path
// filter and the output name, without running the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "decode/file_names.h"
#include "job/decode_job.h"

namespace {

// One finished parse, with the strings copied out so that they outlive the argument vectors, which
// are local to parse(). Tests read names and paths from files, output_dir and files_from here, and
// take only plain numbers such as file_count or jobs from options.
struct Parsed {
    int status;
    CliOptions options;
    std::vector<std::string> files;
    std::string error;
    // Copies of the option values that point into argv ("null" when unset).
    std::string output_dir;
    std::string files_from;
};

// Turns an unset pointer into text, so that expected and actual values compare by content and a
// failure prints readably. Unset stays distinct from an empty value, but an option value spelled
// "null" would look unset, so a test case must not use that word.
std::string text_or_null(const char* text) { return text ? text : "null"; }

// Builds an argument vector as main() would get it, parses it and copies the results. The
// arguments come by value because the program name is inserted into them and argv needs writable
// characters.
Parsed parse(std::vector<std::string> args)
{
    // The program name has to go in before any pointer is taken: an insertion moves the strings,
    // and pointers into them would dangle.
    args.insert(args.begin(), "brindlewok-cli");
    std::vector<char*> argv;
    // By reference, since argv must point into args itself; a loop copy would be gone after its
    // turn.
    for (auto& a : args)
        argv.push_back(a.data());
    // One slot per argument is enough even when all of them are file names, because the program
    // name's slot is to spare.
    std::vector<const char*> files(argv.size());
    Parsed p;
    char error[256];
    p.status = cli_parse_options(static_cast<int>(argv.size()), argv.data(), files.data(), &p.options, error,
                                 sizeof error);
    p.error = error;
    // The names are copied while args is still alive.
    for (int i = 0; i < p.options.file_count; i++)
        p.files.push_back(p.options.files[i]);
    // These two copies must precede the reset of the pointers below, or both options would read as
    // "null".
    p.output_dir = text_or_null(p.options.output_dir);
    p.files_from = text_or_null(p.options.files_from);
    p.options.output_dir = p.options.files_from = nullptr; // argv is gone
    return p;
}

// Runs each table row twice, as "--format 16" and as "--format=16", and expects the same code from
// both spellings.
TEST(CliOptions, EveryValueOfEveryOption)
{
    struct Case {
        const char* option;
        const char* value;
        // A pointer to member names the field the option sets, so one table and one loop serve
        // three different fields.
        int32_t CliOptions::*field;
        int32_t code;
    };
    // The codes are written as numbers, so a renumbering shows up here. They have gaps: dither is
    // 6 with no 5 before it, and ld is 23. The object type main is 0, which is why an unset value
    // has to be something else, -1.
    const Case cases[] = {
        {"--format", "16", &CliOptions::output_format, 1},
        {"--format", "24", &CliOptions::output_format, 2},
        {"--format", "32", &CliOptions::output_format, 3},
        {"--format", "float", &CliOptions::output_format, 4},
        {"--format", "dither", &CliOptions::output_format, 6},
        {"--format", "dither-light", &CliOptions::output_format, 7},
        {"--format", "dither-medium", &CliOptions::output_format, 8},
        {"--format", "dither-heavy", &CliOptions::output_format, 9},
        {"--type", "wav", &CliOptions::file_type, 1},
        {"--type", "aiff", &CliOptions::file_type, 2},
        {"--type", "au", &CliOptions::file_type, 3},
        {"--type", "dec-au", &CliOptions::file_type, 4},
        {"--object-type", "main", &CliOptions::object_type, 0},
        {"--object-type", "lc", &CliOptions::object_type, 1},
        {"--object-type", "ltp", &CliOptions::object_type, 3},
        {"--object-type", "ld", &CliOptions::object_type, 23},
    };
    for (const Case& c : cases) {
        Parsed separate = parse({c.option, c.value, "a.aac"});
        // A failed parse ends the test here, since its fields would mean nothing; a wrong code
        // below is only recorded and the loop goes on.
        ASSERT_EQ(separate.status, CLI_PARSE_OK) << c.option << " " << c.value;
        EXPECT_EQ(separate.options.*c.field, c.code) << c.option << " " << c.value;
        // The std::string is needed for the joining: two plain character pointers cannot be added.
        Parsed joined = parse({std::string(c.option) + "=" + c.value, "a.aac"});
        ASSERT_EQ(joined.status, CLI_PARSE_OK) << c.option << "=" << c.value;
        EXPECT_EQ(joined.options.*c.field, c.code);
    }
}

TEST(CliOptions, UnsetValuesStayUnsetAndFilesKeepTheirOrder)
{
    // Options may stand between names, and "--" ends them: the "--type" after it is a file name,
    // so file_type stays -1 below and the "-" that follows is a name too, not a value.
    Parsed p = parse({"b.mp4", "--play", "a.aac", "--", "--type", "-"});
    ASSERT_EQ(p.status, CLI_PARSE_OK);
    EXPECT_EQ(p.options.decode_mode, DECODE_MODE_PLAYBACK);
    EXPECT_EQ(p.options.output_format, -1);
    EXPECT_EQ(p.options.file_type, -1);
    EXPECT_EQ(p.options.object_type, -1);
    EXPECT_EQ(p.files, (std::vector<std::string>{"b.mp4", "a.aac", "--type", "-"}));

    Parsed none = parse({"x.aac"});
    EXPECT_EQ(none.options.decode_mode, -1);
    // Unlike the -1 fields, jobs has a working default, one job.
    EXPECT_EQ(none.options.jobs, 1);
    EXPECT_EQ(parse({"--write", "x.aac"}).options.decode_mode, DECODE_MODE_FILE);
    // Repeating the same mode is accepted; only --play together with --write is a usage error.
    EXPECT_EQ(parse({"--write", "--write", "x.aac"}).options.decode_mode, DECODE_MODE_FILE);
    EXPECT_EQ(parse({"--help"}).options.help, 1);
    EXPECT_EQ(parse({"-h"}).options.help, 1);
    EXPECT_EQ(parse({"--version"}).options.version, 1);
    EXPECT_EQ(none.options.exact_length, 0);
    EXPECT_EQ(none.options.split_chapters, 0);
    // The flags stand on both sides of the name, and neither takes it as a value.
    Parsed both = parse({"--split-chapters", "x.m4b", "--exact-length"});
    ASSERT_EQ(both.status, CLI_PARSE_OK);
    EXPECT_EQ(both.options.exact_length, 1);
    EXPECT_EQ(both.options.split_chapters, 1);
    EXPECT_EQ(both.files, (std::vector<std::string>{"x.m4b"}));
    EXPECT_EQ(none.options.tags, 0);
    EXPECT_EQ(parse({"x.aac", "--tags"}).options.tags, 1);
}

TEST(CliOptions, JobsInEverySpelling)
{
    struct Case {
        std::vector<std::string> args;
        int32_t jobs;
    };
    // 0 and 256 are the two ends of the accepted range; -1 and 257, just outside, are among the
    // usage errors further down. When the option is repeated, the last value wins.
    const Case cases[] = {
        {{"-j", "4"}, 4},    {{"-j4"}, 4},         {{"--jobs", "0"}, 0},
        {{"--jobs=12"}, 12}, {{"-j", "256"}, 256}, {{"-j", "2", "-j", "3"}, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("a.aac");
        Parsed p = parse(args);
        ASSERT_EQ(p.status, CLI_PARSE_OK) << c.args[0];
        EXPECT_EQ(p.options.jobs, c.jobs) << c.args[0];
        // The number must be consumed as the option's value: with "-j 4" a stray "4" would show up
        // here as a second file.
        EXPECT_EQ(p.files, std::vector<std::string>{"a.aac"});
    }
}

TEST(CliOptions, OutputsListsAndMessagesInEverySpelling)
{
    struct Case {
        std::vector<std::string> args;
        const char* output_dir;
        const char* files_from;
        int null_separated, quiet;
        int32_t progress;
    };
    // A joined value starts after the first "=", so "--output-dir=a=b" gives "a=b". A null pointer
    // in a row means the option must stay unset.
    const Case cases[] = {
        {{"-o", "out"}, "out", nullptr, 0, 0, CLI_PROGRESS_UNSET},
        {{"-oout"}, "out", nullptr, 0, 0, CLI_PROGRESS_UNSET},
        {{"--output-dir", "-"}, "-", nullptr, 0, 0, CLI_PROGRESS_UNSET},
        {{"-o", "-"}, "-", nullptr, 0, 0, CLI_PROGRESS_UNSET},
        {{"--output-dir=a=b"}, "a=b", nullptr, 0, 0, CLI_PROGRESS_UNSET},
        {{"-o", "x", "-o", "--y"}, "--y", nullptr, 0, 0, CLI_PROGRESS_UNSET}, // the last counts
        {{"--files-from", "-", "-0"}, nullptr, "-", 1, 0, CLI_PROGRESS_UNSET},
        {{"--null", "--files-from=list"}, nullptr, "list", 1, 0, CLI_PROGRESS_UNSET},
        {{"--files-from", "--quiet"}, nullptr, "--quiet", 0, 0, CLI_PROGRESS_UNSET}, // a value, not an option
        {{"-q"}, nullptr, nullptr, 0, 1, CLI_PROGRESS_UNSET},
        {{"--quiet", "--progress=always"}, nullptr, nullptr, 0, 1, CLI_PROGRESS_ALWAYS},
        {{"--progress", "never"}, nullptr, nullptr, 0, 0, CLI_PROGRESS_NEVER},
        {{"--progress=auto", "--progress", "never"}, nullptr, nullptr, 0, 0, CLI_PROGRESS_NEVER},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("a.aac");
        Parsed p = parse(args);
        ASSERT_EQ(p.status, CLI_PARSE_OK) << c.args[0] << " " << p.error;
        EXPECT_EQ(p.output_dir, text_or_null(c.output_dir)) << c.args[0];
        EXPECT_EQ(p.files_from, text_or_null(c.files_from)) << c.args[0];
        EXPECT_EQ(p.options.null_separated, c.null_separated) << c.args[0];
        EXPECT_EQ(p.options.quiet, c.quiet) << c.args[0];
        EXPECT_EQ(p.options.progress, c.progress) << c.args[0];
        EXPECT_EQ(p.files, std::vector<std::string>{"a.aac"}) << c.args[0];
    }
    // A list may be the only input.
    Parsed list_only = parse({"--files-from", "names"});
    EXPECT_EQ(list_only.status, CLI_PARSE_OK);
    // No file on the command line leaves the count at 0, and the list alone makes the parse
    // succeed.
    EXPECT_EQ(list_only.options.file_count, 0);
    // -o with --write, and "-" as a file after the option's value.
    Parsed p = parse({"--write", "-o", "-", "-"});
    EXPECT_EQ(p.status, CLI_PARSE_OK);
    EXPECT_EQ(p.files, std::vector<std::string>{"-"});
}

TEST(CliOptions, UsageErrorsAreOneLine)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A missing value is reported under the spelling typed (-j), a bad one under the long name
    // (--jobs). With --play and --write the earlier one is named first; -o comes before --play,
    // and --split-chapters or --tags before "-o -", whatever the order typed. Long names must
    // match in full, so --formats and --output are unknown, and a flag given "=1" is quoted whole.
    const Case cases[] = {
        {{"--bogus", "a.aac"}, "unknown option '--bogus' (try --help)"},
        {{"-p", "a.aac"}, "unknown option '-p' (try --help)"},
        {{"--format", "8"}, "invalid value '8' for --format (try --help)"},
        {{"--format=FLOAT"}, "invalid value 'FLOAT' for --format (try --help)"},
        {{"--type", "mp3"}, "invalid value 'mp3' for --type (try --help)"},
        {{"--object-type", "he"}, "invalid value 'he' for --object-type (try --help)"},
        {{"a.aac", "--type"}, "missing value for '--type' (try --help)"},
        {{"--format="}, "invalid value '' for --format (try --help)"},
        {{"--formats", "16"}, "unknown option '--formats' (try --help)"},
        {{"--play=1"}, "unknown option '--play=1' (try --help)"},
        {{"--play", "--write"}, "--play and --write exclude each other (try --help)"},
        {{"--write", "a.aac", "--play"}, "--write and --play exclude each other (try --help)"},
        {{"-j"}, "missing value for '-j' (try --help)"},
        {{"--jobs", "-1"}, "invalid value '-1' for --jobs (0 to 256; try --help)"},
        {{"-j", "257"}, "invalid value '257' for --jobs (0 to 256; try --help)"},
        {{"-jx"}, "invalid value 'x' for --jobs (0 to 256; try --help)"},
        {{"--jobs=4k"}, "invalid value '4k' for --jobs (0 to 256; try --help)"},
        {{"--jobs="}, "invalid value '' for --jobs (0 to 256; try --help)"},
        {{"a.aac", "-o"}, "missing value for '-o' (try --help)"},
        {{"--output-dir"}, "missing value for '--output-dir' (try --help)"},
        {{"-o", ""}, "invalid value '' for --output-dir (try --help)"},
        {{"--output-dir="}, "invalid value '' for --output-dir (try --help)"},
        {{"--output", "x"}, "unknown option '--output' (try --help)"},
        {{"--files-from"}, "missing value for '--files-from' (try --help)"},
        {{"--files-from="}, "invalid value '' for --files-from (try --help)"},
        {{"--files-from", "a", "--files-from=b"}, "--files-from may be given once (try --help)"},
        {{"-0", "a.aac"}, "-0 only says how --files-from's names end (try --help)"},
        {{"--null=1"}, "unknown option '--null=1' (try --help)"},
        {{"-qq"}, "unknown option '-qq' (try --help)"},
        {{"--progress"}, "missing value for '--progress' (try --help)"},
        {{"--progress=sometimes"}, "invalid value 'sometimes' for --progress (try --help)"},
        {{"--play", "-o", "out"}, "-o and --play exclude each other (try --help)"},
        {{"--output-dir=-", "a.aac", "--play"}, "--output-dir and --play exclude each other (try --help)"},
        {{"--split-chapters", "-o", "-"}, "--split-chapters and -o - exclude each other (try --help)"},
        {{"-o", "-", "--tags"}, "--tags and -o - exclude each other (try --help)"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, CLI_PARSE_USAGE) << c.message;
        // The whole text is compared, so changing the wording of a message means changing its row.
        EXPECT_EQ(p.error, c.message);
    }
}

// Puts the same paths to two functions: cli_check_path, which tells the kinds of refusal apart,
// and is_decodable_path, which answers yes or no. They must agree, 1 going with CLI_PATH_ACCEPTED
// and 0 with either refusal.
TEST(CliPathFilter, TheDropFilterTakesAacMp4M4aAndM4b)
{
    struct Case {
        const char* path;
        int check;
        int window_takes;
    };
    const Case cases[] = {
        {"song.aac", CLI_PATH_ACCEPTED, 1},
        {"/music/Song.AAC", CLI_PATH_ACCEPTED, 1},
        {"x.Mp4", CLI_PATH_ACCEPTED, 1},
        {"/a.mp4/song.aac", CLI_PATH_ACCEPTED, 1}, // only the last dot counts
        {".aac", CLI_PATH_ACCEPTED, 1},
        {"book.m4b", CLI_PATH_ACCEPTED, 1},
        {"Song.M4A", CLI_PATH_ACCEPTED, 1},
        {"a.aac.txt", CLI_PATH_WRONG_EXTENSION, 0},
        {"clip.mp4x", CLI_PATH_WRONG_EXTENSION, 0}, // the dispatcher would take it as MP4
        {"song.m4ax", CLI_PATH_WRONG_EXTENSION, 0},
        {"song.m4", CLI_PATH_WRONG_EXTENSION, 0},
        {"/dir.aac/file", CLI_PATH_WRONG_EXTENSION, 0}, // the tail runs past the slash
        {"song.aac ", CLI_PATH_WRONG_EXTENSION, 0},
        {"README", CLI_PATH_NO_EXTENSION, 0},
        {"", CLI_PATH_NO_EXTENSION, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli_check_path(c.path), c.check) << "'" << c.path << "'";
        EXPECT_EQ(is_decodable_path(c.path), c.window_takes) << "'" << c.path << "'";
    }
    // Compares the texts, not the pointers: the user must be able to tell the two refusals apart.
    EXPECT_STRNE(cli_path_reason(CLI_PATH_NO_EXTENSION), cli_path_reason(CLI_PATH_WRONG_EXTENSION));
    // Any length: a path of 3000 characters is taken.
    std::string deep;
    // "/folder" has 7 characters, so 429 rounds give 3003, and the file name brings the path to
    // 3012.
    while (deep.size() < 3000)
        deep += "/folder";
    deep += "/song.aac";
    EXPECT_EQ(cli_check_path(deep.c_str()), CLI_PATH_ACCEPTED);
}

// Checks the name written beside the input: the folder part stays as it is and only the extension
// changes, to one that depends on the type.
TEST(OutputPathFor, ReplacesTheFileNamesLastExtension)
{
    struct Case {
        const char* path;
        int32_t type;
        int status;
        const char* out;
    };
    // Both au types give ".au". Types 0 and 5 lie just outside the codes 1 to 4 that --type
    // yields. A dot in a folder's name is no extension here: "/a.b/noext" has none, while
    // cli_check_path calls the similar "/dir.aac/file" a wrong extension.
    const Case cases[] = {
        {"/m/live.set.aac", FILE_TYPE_WAV, OUTPUT_NAME_OK, "/m/live.set.wav"},
        {"/m/a.mp4/song.AAC", FILE_TYPE_AIFF, OUTPUT_NAME_OK, "/m/a.mp4/song.aif"},
        {"x.m4b", FILE_TYPE_SUN_AU, OUTPUT_NAME_OK, "x.au"},
        {"x.mp4", FILE_TYPE_DEC_AU, OUTPUT_NAME_OK, "x.au"},
        {"x.aac", 0, OUTPUT_NAME_BAD_TYPE, ""},
        {"x.aac", 5, OUTPUT_NAME_BAD_TYPE, ""},
        {"noext", FILE_TYPE_WAV, OUTPUT_NAME_NO_EXTENSION, ""},
        {"/a.b/noext", FILE_TYPE_WAV, OUTPUT_NAME_NO_EXTENSION, ""},
    };
    for (const Case& c : cases) {
        char out[300] = "";
        ASSERT_EQ(output_path_for(c.path, c.type, out, sizeof out), c.status) << c.path;
        // On failure only the status is checked, not what the buffer holds.
        if (c.status == OUTPUT_NAME_OK) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char small[5];
    // "abc.wav" needs 8 bytes with its terminator, and the buffer has 5.
    EXPECT_EQ(output_path_for("abc.aac", FILE_TYPE_WAV, small, sizeof small), OUTPUT_NAME_TOO_LONG);
}

// The counterpart of output_path_for for a chosen folder: the input's own folder is dropped and
// the new name is joined to dir.
TEST(OutputPathInDir, TheSameNameInTheFolder)
{
    struct Case {
        const char* path;
        const char* dir;
        int32_t type;
        int status;
        const char* out;
    };
    // A slash is added only where dir does not end in one: "out" gives "out/live.set.wav",
    // "/srv/x/" and "/" get no second slash. Newlines and bytes that are not valid UTF-8 pass
    // through unchanged.
    const Case cases[] = {
        {"/m/live.set.aac", "out", FILE_TYPE_WAV, OUTPUT_NAME_OK, "out/live.set.wav"},
        {"/m/a.mp4/song.AAC", "/srv/x/", FILE_TYPE_AIFF, OUTPUT_NAME_OK, "/srv/x/song.aif"},
        {"song.m4a", "/", FILE_TYPE_SUN_AU, OUTPUT_NAME_OK, "/song.au"},
        {"a b/\xff\xfe.aac", "d\nir", FILE_TYPE_DEC_AU, OUTPUT_NAME_OK, "d\nir/\xff\xfe.au"},
        {"x.d/noext", "out", FILE_TYPE_WAV, OUTPUT_NAME_NO_EXTENSION, ""}, // the folder's dot never counts
        {"x.aac", "out", 7, OUTPUT_NAME_BAD_TYPE, ""},
    };
    for (const Case& c : cases) {
        char out[300] = "";
        ASSERT_EQ(output_path_in_dir(c.path, c.type, c.dir, out, sizeof out), c.status) << c.path;
        if (c.status == OUTPUT_NAME_OK) {
            EXPECT_STREQ(out, c.out);
        }
    }
    // The whole name must fit, the folder's part included.
    char room[13];
    // An exact fit: 6 characters of folder, the slash and 5 of "b.wav" make 12, and the terminator
    // fills the 13th byte.
    EXPECT_EQ(output_path_in_dir("/a/b.aac", FILE_TYPE_WAV, "outdir", room, sizeof room), OUTPUT_NAME_OK);
    EXPECT_STREQ(room, "outdir/b.wav");
    // One letter more makes 14 bytes, so this catches a length check that forgets the terminator.
    EXPECT_EQ(output_path_in_dir("/a/bc.aac", FILE_TYPE_WAV, "outdir", room, sizeof room),
              OUTPUT_NAME_TOO_LONG);
    // The folder and its slash alone take 13 bytes, leaving no room for the name, though "b.wav"
    // by itself would fit.
    EXPECT_EQ(output_path_in_dir("b.aac", FILE_TYPE_WAV, "averylongdir", room, sizeof room),
              OUTPUT_NAME_TOO_LONG);
}

} // namespace
