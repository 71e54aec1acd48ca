// Where the settings file and the log live: the current directory when it
// holds "Brindlewok.ini", else the per-user folder, made when missing; and
// the command-line front end reading from there without writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "config/config_paths.h"
#include "config/error_report.h"
#include "config/settings.h"
#include "test_support.h"

namespace {

using test_support::file_exists;
using test_support::run_command;

std::string read_all(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!test_support::read_file(path, &bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

bool is_dir(const std::string& path, mode_t* mode = nullptr)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (mode)
        *mode = st.st_mode & 0777;
    return true;
}

class ConfigPathsTest : public ::testing::Test {
protected:
    std::string root, cwd;
    char old_cwd[4096] = {0};

    void SetUp() override
    {
        root = test_support::scratch_dir("config-paths");
        cwd = root + "/cwd";
        ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(old_cwd), 0); }
};

TEST_F(ConfigPathsTest, FolderRule)
{
    const std::string long_home = "/" + std::string(5000, 'h');
    struct Case {
        const char* what;
        const char* in_cwd; // "file", "dir" or ""
        const char* xdg;
        std::string home;
        int kind;
        std::string folder;
    } cases[] = {
        {"portable install", "file", "/x/conf", "/home/u", CONFIG_FOLDER_CURRENT, ""},
        {"XDG_CONFIG_HOME", "", "/x/conf", "/home/u", CONFIG_FOLDER_USER, "/x/conf/brindlewok/"},
        {"default under HOME", "", nullptr, "/home/u", CONFIG_FOLDER_USER, "/home/u/.config/brindlewok/"},
        {"an empty XDG_CONFIG_HOME", "", "", "/home/u", CONFIG_FOLDER_USER, "/home/u/.config/brindlewok/"},
        {"a relative XDG_CONFIG_HOME is ignored", "", "conf", "/home/u", CONFIG_FOLDER_USER,
         "/home/u/.config/brindlewok/"},
        {"a folder named like the file is no settings file", "dir", "/x/conf", "/home/u", CONFIG_FOLDER_USER,
         "/x/conf/brindlewok/"},
        {"no home at all", "", nullptr, "", CONFIG_FOLDER_CURRENT, ""},
        {"a path that does not fit", "", nullptr, long_home, CONFIG_FOLDER_CURRENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf Brindlewok.ini"), 0);
        if (std::string(c.in_cwd) == "file") {
            ASSERT_EQ(system("touch Brindlewok.ini"), 0);
        }
        if (std::string(c.in_cwd) == "dir") {
            ASSERT_EQ(mkdir("Brindlewok.ini", 0755), 0);
        }
        char folder[CONFIG_PATH_BYTES];
        EXPECT_EQ(config_folder_for(c.xdg, c.home.empty() ? nullptr : c.home.c_str(), folder, sizeof folder),
                  c.kind);
        EXPECT_EQ(std::string(folder), c.folder);
    }
}

TEST_F(ConfigPathsTest, TheWindowMakesTheUserFolderAndKeepsBothFilesThere)
{
    const std::string home = root + "/home";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const std::string folder = home + "/.config/brindlewok";

    // Resolving without `create` (the command-line front end) makes nothing.
    EXPECT_EQ(config_paths_resolve(0), CONFIG_FOLDER_USER);
    EXPECT_FALSE(is_dir(home));

    EXPECT_EQ(config_paths_resolve(1), CONFIG_FOLDER_USER);
    mode_t mode = 0;
    ASSERT_TRUE(is_dir(folder, &mode));
    EXPECT_EQ(mode, 0700u);
    EXPECT_EQ(std::string(config_settings_path()), folder + "/Brindlewok.ini");
    EXPECT_EQ(std::string(config_log_path()), folder + "/tarnwel.log");

    settings_load();
    EXPECT_EQ(read_all(folder + "/Brindlewok.ini").substr(0, 13), "[Brindlewok]\n");
    EXPECT_FALSE(file_exists(cwd + "/Brindlewok.ini"));

    set_error_file_name(nullptr);
    errno = 0;
    report_to_log_file("Error: %s\n", "test");
    EXPECT_EQ(read_all(folder + "/tarnwel.log"), "Error: test\n\n");
    EXPECT_FALSE(file_exists(cwd + "/tarnwel.log"));

    // A settings file in the current directory wins from then on.
    ASSERT_EQ(system("touch Brindlewok.ini"), 0);
    EXPECT_EQ(config_paths_resolve(1), CONFIG_FOLDER_CURRENT);
    EXPECT_STREQ(config_settings_path(), "Brindlewok.ini");
    EXPECT_STREQ(config_log_path(), "tarnwel.log");
}

// The command-line front end reads the per-user file and never writes it,
// nor makes the folder when there is none.
TEST_F(ConfigPathsTest, TheCommandLineReadsTheUserFileWithoutWritingIt)
{
    const std::string cli = std::string(BRINDLEWOK_BINARY_DIR) + "/brindlewok-cli";
    const std::string input = cwd + "/tone.aac";
    ASSERT_EQ(
        system(("cp '" + test_support::fixture_path("aac/short_44100.aac") + "' '" + input + "'").c_str()),
        0);
    const std::string env = "cd '" + cwd + "' && env -u XDG_CONFIG_HOME HOME='" + root + "/home' ";

    std::string out;
    EXPECT_EQ(run_command(env + "'" + cli + "' '" + input + "' 2>&1", &out), 0) << out;
    EXPECT_TRUE(file_exists(cwd + "/tone.wav"));
    EXPECT_FALSE(is_dir(root + "/home")) << "the front end made a folder";

    const std::string folder = root + "/home/.config/brindlewok";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string ini = "[Brindlewok]\nFileType=3\n";
    FILE* f = fopen((folder + "/Brindlewok.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(ini.c_str(), f);
    fclose(f);
    EXPECT_EQ(run_command(env + "'" + cli + "' '" + input + "' 2>&1", &out), 0) << out;
    // FileType 3 from the user's file: a Sun AU file, which sox reads back.
    EXPECT_EQ(run_command("sox --i -t '" + cwd + "/tone.au' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "au\n");
    EXPECT_EQ(read_all(folder + "/Brindlewok.ini"), ini);
}

} // namespace
