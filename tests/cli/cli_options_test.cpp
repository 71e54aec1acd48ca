// The command line of brindlewok-cli: options, usage errors, the path
// filter and the output name, without running the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brindlewok.h"
#include "cli/cli_options.h"

namespace {

struct Parsed {
    int status;
    CliOptions options;
    std::vector<std::string> files;
    std::string error;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "brindlewok-cli");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    std::vector<const char*> files(argv.size());
    Parsed p;
    char error[256];
    p.status = cli_parse_options(static_cast<int>(argv.size()), argv.data(), files.data(), &p.options,
                                 error, sizeof error);
    p.error = error;
    for (int i = 0; i < p.options.file_count; i++)
        p.files.push_back(p.options.files[i]);
    return p;
}

TEST(CliOptions, EveryValueOfEveryOption)
{
    struct Case { const char* option; const char* value; int32_t CliOptions::*field; int32_t code; };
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
        ASSERT_EQ(separate.status, CLI_PARSE_OK) << c.option << " " << c.value;
        EXPECT_EQ(separate.options.*c.field, c.code) << c.option << " " << c.value;
        Parsed joined = parse({std::string(c.option) + "=" + c.value, "a.aac"});
        ASSERT_EQ(joined.status, CLI_PARSE_OK) << c.option << "=" << c.value;
        EXPECT_EQ(joined.options.*c.field, c.code);
    }
}

TEST(CliOptions, UnsetValuesStayUnsetAndFilesKeepTheirOrder)
{
    Parsed p = parse({"b.mp4", "--play", "a.aac", "--", "--type", "-"});
    ASSERT_EQ(p.status, CLI_PARSE_OK);
    EXPECT_EQ(p.options.decode_mode, DECODE_MODE_PLAYBACK);
    EXPECT_EQ(p.options.output_format, -1);
    EXPECT_EQ(p.options.file_type, -1);
    EXPECT_EQ(p.options.object_type, -1);
    EXPECT_EQ(p.files, (std::vector<std::string>{"b.mp4", "a.aac", "--type", "-"}));

    Parsed none = parse({"x.aac"});
    EXPECT_EQ(none.options.decode_mode, -1);
    EXPECT_EQ(parse({"--help"}).options.help, 1);
    EXPECT_EQ(parse({"--version"}).options.version, 1);
}

TEST(CliOptions, UsageErrorsAreOneLine)
{
    struct Case { std::vector<std::string> args; const char* message; };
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
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, CLI_PARSE_USAGE) << c.message;
        EXPECT_EQ(p.error, c.message);
    }
}

TEST(CliPathFilter, AcceptsAsTheDropFilterDoes)
{
    struct Case { const char* path; int check; };
    const Case cases[] = {
        {"song.aac", CLI_PATH_ACCEPTED},
        {"/music/Song.AAC", CLI_PATH_ACCEPTED},
        {"x.Mp4", CLI_PATH_ACCEPTED},
        {"/a.mp4/song.aac", CLI_PATH_ACCEPTED},   // only the last dot counts
        {".aac", CLI_PATH_ACCEPTED},
        {"a.aac.txt", CLI_PATH_WRONG_EXTENSION},
        {"clip.mp4x", CLI_PATH_WRONG_EXTENSION},   // the dispatcher would take it as MP4
        {"song.m4a", CLI_PATH_WRONG_EXTENSION},
        {"/dir.aac/file", CLI_PATH_WRONG_EXTENSION}, // the tail runs past the slash
        {"song.aac ", CLI_PATH_WRONG_EXTENSION},
        {"README", CLI_PATH_NO_EXTENSION},
        {"", CLI_PATH_NO_EXTENSION},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli_check_path(c.path), c.check) << "'" << c.path << "'";
    EXPECT_STRNE(cli_path_reason(CLI_PATH_NO_EXTENSION), cli_path_reason(CLI_PATH_WRONG_EXTENSION));
}

TEST(CliPathFilter, PathsLongerThanAJobTakesAreRefused)
{
    std::string fits = "/" + std::string(254, 'x') + ".aac"; // 259 characters
    ASSERT_EQ(fits.size(), 259u);
    EXPECT_EQ(cli_check_path(fits.c_str()), CLI_PATH_ACCEPTED);
    std::string longer = "/" + fits;
    EXPECT_EQ(cli_check_path(longer.c_str()), CLI_PATH_TOO_LONG);
}

TEST(CliOutputPath, ReplacesTheLastExtension)
{
    struct Case { const char* path; int32_t type; const char* out; };
    const Case cases[] = {
        {"/m/live.set.aac", FILE_TYPE_WAV, "/m/live.set.wav"},
        {"/m/a.mp4/song.AAC", FILE_TYPE_AIFF, "/m/a.mp4/song.aif"},
        {"x.mp4", FILE_TYPE_SUN_AU, "x.au"},
        {"x.mp4", FILE_TYPE_DEC_AU, "x.au"},
    };
    for (const Case& c : cases) {
        char out[300];
        ASSERT_EQ(cli_output_path(c.path, c.type, out, sizeof out), 0) << c.path;
        EXPECT_STREQ(out, c.out);
    }
    char out[300];
    EXPECT_EQ(cli_output_path("x.aac", 0, out, sizeof out), -1);
    EXPECT_EQ(cli_output_path("x.aac", 5, out, sizeof out), -1);
    EXPECT_EQ(cli_output_path("noext", 1, out, sizeof out), -1);
    EXPECT_EQ(cli_output_path("abc.aac", 1, out, 5), -1);
}

} // namespace
