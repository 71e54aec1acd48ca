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
        int verdict; // on the current directory's settings file
        const char* xdg;
        std::string home;
        int kind;
        std::string folder;
    } cases[] = {
        {"portable install", CONFIG_FILE_OWN, "/x/conf", "/home/u", CONFIG_FOLDER_CURRENT, ""},
        {"XDG_CONFIG_HOME", CONFIG_FILE_ABSENT, "/x/conf", "/home/u", CONFIG_FOLDER_USER,
         "/x/conf/brindlewok/"},
        {"default under HOME", CONFIG_FILE_ABSENT, nullptr, "/home/u", CONFIG_FOLDER_USER,
         "/home/u/.config/brindlewok/"},
        {"an empty XDG_CONFIG_HOME", CONFIG_FILE_ABSENT, "", "/home/u", CONFIG_FOLDER_USER,
         "/home/u/.config/brindlewok/"},
        {"a relative XDG_CONFIG_HOME is ignored", CONFIG_FILE_ABSENT, "conf", "/home/u", CONFIG_FOLDER_USER,
         "/home/u/.config/brindlewok/"},
        {"no home at all", CONFIG_FILE_ABSENT, nullptr, "", CONFIG_FOLDER_CURRENT, ""},
        {"a path that does not fit", CONFIG_FILE_ABSENT, nullptr, long_home, CONFIG_FOLDER_CURRENT, ""},
        // A file that is not the user's own gives way to the user folder, and
        // is not taken when there is none.
        {"another user's file", CONFIG_FILE_FOREIGN_OWNER, "/x/conf", "/home/u", CONFIG_FOLDER_USER,
         "/x/conf/brindlewok/"},
        {"another user's link", CONFIG_FILE_FOREIGN_LINK, nullptr, "/home/u", CONFIG_FOLDER_USER,
         "/home/u/.config/brindlewok/"},
        {"a file others may write", CONFIG_FILE_OTHERS_WRITE, "/x/conf", "/home/u", CONFIG_FOLDER_USER,
         "/x/conf/brindlewok/"},
        {"another user's file, no home", CONFIG_FILE_FOREIGN_OWNER, nullptr, "", CONFIG_FOLDER_NONE, ""},
        {"another user's link, a home that does not fit", CONFIG_FILE_FOREIGN_LINK, nullptr, long_home,
         CONFIG_FOLDER_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char folder[CONFIG_PATH_BYTES];
        EXPECT_EQ(config_folder_for(c.verdict, c.xdg, c.home.empty() ? nullptr : c.home.c_str(), folder,
                                    sizeof folder),
                  c.kind);
        EXPECT_EQ(std::string(folder), c.folder);
    }
}

// The verdict on real files. Another user's files and links are made by
// giving them to another uid, which needs root; this process's own (and
// root's) count as the user's.
TEST_F(ConfigPathsTest, VerdictOnTheCurrentDirectorysFile)
{
    const bool root_user = geteuid() == 0;
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(system("echo '[Brindlewok]' > sub/real.ini && chmod 644 sub/real.ini"), 0);
    struct Case {
        const char* what;
        const char* make; // shell commands run in an empty current directory; "" makes nothing
        bool needs_root;
        int verdict;
    } cases[] = {
        {"nothing there", "", false, CONFIG_FILE_ABSENT},
        {"the user's file", "cp sub/real.ini Brindlewok.ini", false, CONFIG_FILE_OWN},
        {"a folder", "mkdir Brindlewok.ini", false, CONFIG_FILE_ABSENT},
        {"a FIFO", "mkfifo Brindlewok.ini", false, CONFIG_FILE_ABSENT},
        {"group may write", "cp sub/real.ini Brindlewok.ini && chmod 664 Brindlewok.ini", false,
         CONFIG_FILE_OTHERS_WRITE},
        {"others may write", "cp sub/real.ini Brindlewok.ini && chmod 646 Brindlewok.ini", false,
         CONFIG_FILE_OTHERS_WRITE},
        {"read-only is fine", "cp sub/real.ini Brindlewok.ini && chmod 400 Brindlewok.ini", false,
         CONFIG_FILE_OWN},
        {"the user's link to the user's file", "ln -s sub/real.ini Brindlewok.ini", false, CONFIG_FILE_OWN},
        // The second link's relative target is taken from its own folder.
        {"two links, the second relative to its folder",
         "ln -s real.ini sub/again.ini && ln -s sub/again.ini Brindlewok.ini", false, CONFIG_FILE_OWN},
        {"the user's link to nothing", "ln -s sub/none.ini Brindlewok.ini", false, CONFIG_FILE_ABSENT},
        {"the user's link to a folder", "ln -s sub Brindlewok.ini", false, CONFIG_FILE_ABSENT},
        {"a link in a loop", "ln -s Brindlewok.ini Brindlewok.ini", false, CONFIG_FILE_ABSENT},
        {"another user's file", "cp sub/real.ini Brindlewok.ini && chown 61999 Brindlewok.ini", true,
         CONFIG_FILE_FOREIGN_OWNER},
        {"another user's link to the user's file",
         "ln -s sub/real.ini Brindlewok.ini && chown -h 61999 Brindlewok.ini", true,
         CONFIG_FILE_FOREIGN_LINK},
        {"another user's link to nothing",
         "ln -s sub/none.ini Brindlewok.ini && chown -h 61999 Brindlewok.ini", true,
         CONFIG_FILE_FOREIGN_LINK},
        {"the user's link through another user's link",
         "ln -s real.ini sub/theirs.ini && chown -h 61999 sub/theirs.ini && ln -s sub/theirs.ini "
         "Brindlewok.ini",
         true, CONFIG_FILE_FOREIGN_LINK},
        {"the user's link to another user's file",
         "cp sub/real.ini sub/theirs.ini && chown 61999 sub/theirs.ini && ln -s sub/theirs.ini "
         "Brindlewok.ini",
         true, CONFIG_FILE_FOREIGN_OWNER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf Brindlewok.ini sub/again.ini sub/theirs.ini"), 0);
        if (c.needs_root && !root_user)
            continue; // giving files away needs root
        if (c.make[0]) {
            ASSERT_EQ(system(c.make), 0);
        }
        EXPECT_EQ(config_file_verdict("Brindlewok.ini"), c.verdict);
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

// A settings file in the current directory that others may write is passed
// over with one notice, for the user folder or, with no home, for the
// defaults; it is neither read nor written, and nothing is made beside it.
TEST_F(ConfigPathsTest, AFileOthersMayWriteIsPassedOverWithANotice)
{
    const std::string home = root + "/home";
    const std::string planted = "[Brindlewok]\nLogerr=8\nFileType=3\n";
    ASSERT_EQ(system(("printf '" + planted + "' > Brindlewok.ini && chmod 666 Brindlewok.ini").c_str()), 0);
    struct Case {
        const char* what;
        bool has_home;
        int kind;
        std::string settings_path, notice_end;
    } cases[] = {
        {"with a home", true, CONFIG_FOLDER_USER, home + "/.config/brindlewok/Brindlewok.ini",
         "The settings are kept in " + home + "/.config/brindlewok/ instead.\n"},
        {"without a home", false, CONFIG_FOLDER_NONE, "", "The defaults are used and not saved.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsetenv("XDG_CONFIG_HOME");
        if (c.has_home)
            setenv("HOME", home.c_str(), 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(config_paths_resolve(1), c.kind);
        EXPECT_EQ(std::string(config_settings_path()), c.settings_path);
        ASSERT_NE(config_paths_notice(), nullptr);
        EXPECT_EQ(std::string(config_paths_notice()),
                  "Brindlewok.ini in the current folder is not used: other users may change it. " +
                      c.notice_end);
        settings_load();
        EXPECT_EQ(settings.Logerr, 0);
        EXPECT_EQ(settings.FileType, 1);
        settings.Window_X = 5;
        settings_save(config_settings_path());
        EXPECT_EQ(read_all("Brindlewok.ini"), planted);
        EXPECT_EQ(run_command("test $(ls -A | wc -l) -eq 1"), 0) << "something was made beside it";
    }
    EXPECT_EQ(read_all(home + "/.config/brindlewok/Brindlewok.ini").substr(0, 24),
              "[Brindlewok]\nWindow_X=5\n");

    // The user's own file gives no notice.
    ASSERT_EQ(chmod("Brindlewok.ini", 0644), 0);
    EXPECT_EQ(config_paths_resolve(1), CONFIG_FOLDER_CURRENT);
    EXPECT_EQ(config_paths_notice(), nullptr);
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
