// Reading and writing "Brindlewok.ini": tables of file contents against the
// values they must give, and the bytes written back.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "test_support.h"

namespace {

const Settings DEFAULTS = {64, 64, 8, 0, 1, 1, 1, 1, 0, 0, 0};
const Settings GARBAGE = {999, 999, 999, 999, 999, 999, 999, 999, 999, 999, 999};

const char DEFAULT_FILE[] = "[Brindlewok]\n"
                            "Window_X=64\n"
                            "Window_Y=64\n"
                            "Always_on_top=8\n"
                            "Logerr=0\n"
                            "DecodeMode=1\n"
                            "OutputFormat=1\n"
                            "FileType=1\n"
                            "ObjectType=1\n"
                            "ExactLength=0\n"
                            "Tags=0\n"
                            "SplitChapters=0\n";

void write_bytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
}

std::string read_bytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!test_support::read_file(path, &bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

Settings with(Settings s, int32_t Settings::*field, int32_t value)
{
    s.*field = value;
    return s;
}

void expect_settings(const Settings& want, const std::string& context)
{
    EXPECT_EQ(settings.Window_X, want.Window_X) << context;
    EXPECT_EQ(settings.Window_Y, want.Window_Y) << context;
    EXPECT_EQ(settings.Always_on_top, want.Always_on_top) << context;
    EXPECT_EQ(settings.Logerr, want.Logerr) << context;
    EXPECT_EQ(settings.DecodeMode, want.DecodeMode) << context;
    EXPECT_EQ(settings.OutputFormat, want.OutputFormat) << context;
    EXPECT_EQ(settings.FileType, want.FileType) << context;
    EXPECT_EQ(settings.ObjectType, want.ObjectType) << context;
    EXPECT_EQ(settings.ExactLength, want.ExactLength) << context;
    EXPECT_EQ(settings.Tags, want.Tags) << context;
    EXPECT_EQ(settings.SplitChapters, want.SplitChapters) << context;
}

// Every test runs in a fresh current directory, where the settings file lives.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        dir_ = test_support::scratch_dir("settings");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

    char old_cwd_[4096];
    std::string dir_;
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesTheFile)
{
    settings = GARBAGE;
    settings_load();
    expect_settings(DEFAULTS, "no file");
    EXPECT_EQ(read_bytes("Brindlewok.ini"), DEFAULT_FILE);
}

struct LoadCase {
    const char* name;
    std::string contents;
    Settings want;
};

TEST_F(SettingsFile, LoadTable)
{
    const std::string all_keys_lf = "[Brindlewok]\nWindow_X=10\nWindow_Y=20\nAlways_on_top=0\nLogerr=8\n"
                                    "DecodeMode=0\nOutputFormat=4\nFileType=2\nObjectType=23\n";
    const std::string all_keys_crlf =
        "[Brindlewok]\r\nWindow_X=10\r\nWindow_Y=20\r\nAlways_on_top=0\r\nLogerr=8\r\n"
        "DecodeMode=0\r\nOutputFormat=4\r\nFileType=2\r\nObjectType=23\r\n";
    // As an older version wrote it: the additions are off.
    const Settings all_keys = {10, 20, 0, 8, 0, 4, 2, 23, 0, 0, 0};
    const std::string x255(255, 'x');

    const LoadCase cases[] = {
        {"all keys, LF", all_keys_lf, all_keys},
        {"all keys, CR LF", all_keys_crlf, all_keys},
        {"the additions too, any other value than 0 stored as read",
         all_keys_lf + "ExactLength=1\nTags=8\nSplitChapters=-3\n",
         {10, 20, 0, 8, 0, 4, 2, 23, 1, 8, -3}},
        {"the additions before the eight keys, CR LF",
         "[Brindlewok]\r\nSplitChapters=1\r\nTags=0\r\nExactLength=5\r\nWindow_X=3\r\n",
         {3, 64, 8, 0, 1, 1, 1, 1, 5, 0, 1}},
        {"an addition's key in other letter case", "[Brindlewok]\ntags=1\nEXACTLENGTH=1\nSplitchapters=1\n",
         DEFAULTS},
        {"section line with trailing text", "[Brindlewok] saved\nWindow_X=5\n",
         with(DEFAULTS, &Settings::Window_X, 5)},
        {"section line only, no line end", "[Brindlewok]", DEFAULTS},
        {"empty file", "", DEFAULTS},
        {"section line in lower case", "[brindlewok]\nWindow_X=5\n", DEFAULTS},
        {"section line after a blank", " [Brindlewok]\nWindow_X=5\n", DEFAULTS},
        {"key as first line", "Window_X=5\n[Brindlewok]\nWindow_Y=6\n", DEFAULTS},
        {"keys in any order",
         "[Brindlewok]\nObjectType=3\nWindow_Y=7\nWindow_X=9\n",
         {9, 7, 8, 0, 1, 1, 1, 3, 0, 0, 0}},
        {"key twice, last wins", "[Brindlewok]\nWindow_X=1\nWindow_X=2\n",
         with(DEFAULTS, &Settings::Window_X, 2)},
        {"blank after the equals sign", "[Brindlewok]\nWindow_X= 200\n",
         with(DEFAULTS, &Settings::Window_X, 200)},
        {"blank before the equals sign", "[Brindlewok]\nWindow_X =200\n", DEFAULTS},
        {"blank before the key", "[Brindlewok]\n Window_X=200\n", DEFAULTS},
        {"negative value", "[Brindlewok]\nWindow_X=-40\n", with(DEFAULTS, &Settings::Window_X, -40)},
        {"text after the number", "[Brindlewok]\nWindow_X=12abc\n", with(DEFAULTS, &Settings::Window_X, 12)},
        {"Always_on_top=1 stored as read", "[Brindlewok]\nAlways_on_top=1\n",
         with(DEFAULTS, &Settings::Always_on_top, 1)},
        {"key in other letter case", "[Brindlewok]\nwindow_x=3\nLOGERR=8\n", DEFAULTS},
        {"blank, malformed and unknown lines skipped",
         "[Brindlewok]\n\nFoo=3\nWindow_X\nWindow_X=\nWindow_Y=abc\nLogerr=5\n",
         with(DEFAULTS, &Settings::Logerr, 5)},
        {"last line without line end", "[Brindlewok]\nFileType=3", with(DEFAULTS, &Settings::FileType, 3)},
        {"NUL byte inside a line", std::string("[Brindlewok]\nWindow_X=4") + '\0' + "Window_Y=9\nLogerr=8\n",
         with(with(DEFAULTS, &Settings::Window_X, 4), &Settings::Logerr, 8)},
        // A value that does not fit in 32 bits makes the line malformed: it
        // would otherwise wrap to another value (2^32 to 0, playback).
        {"DecodeMode=2^32 skipped", "[Brindlewok]\nDecodeMode=4294967296\n", DEFAULTS},
        {"Window_X=99999999999999 skipped, the earlier value kept",
         "[Brindlewok]\nWindow_X=300\nWindow_X=99999999999999\n", with(DEFAULTS, &Settings::Window_X, 300)},
        {"one past the largest skipped", "[Brindlewok]\nWindow_Y=2147483648\n", DEFAULTS},
        {"one past the smallest skipped", "[Brindlewok]\nWindow_Y=-2147483649\n", DEFAULTS},
        {"a hundred digits skipped", "[Brindlewok]\nLogerr=" + std::string(100, '9') + "\n", DEFAULTS},
        {"the largest value stored", "[Brindlewok]\nWindow_Y=2147483647\n",
         with(DEFAULTS, &Settings::Window_Y, INT32_MAX)},
        {"the smallest value stored", "[Brindlewok]\nWindow_Y=-2147483648\n",
         with(DEFAULTS, &Settings::Window_Y, INT32_MIN)},
        {"leading zeros past ten digits still fit", "[Brindlewok]\nFileType=000000000000000000002\n",
         with(DEFAULTS, &Settings::FileType, 2)},
        {"a plus sign", "[Brindlewok]\nObjectType=+23\n", with(DEFAULTS, &Settings::ObjectType, 23)},
        {"tab and blanks after the equals sign", "[Brindlewok]\nObjectType=\t 3\n",
         with(DEFAULTS, &Settings::ObjectType, 3)},
        {"a sign alone", "[Brindlewok]\nObjectType=-\nFileType=+x\n", DEFAULTS},
        // Lines over 255 characters are read in 255-character pieces, each a
        // line of its own.
        {"300-character line starting with a key",
         "[Brindlewok]\nWindow_X=5" + std::string(290, 'x') + "\nWindow_Y=6\n",
         with(with(DEFAULTS, &Settings::Window_X, 5), &Settings::Window_Y, 6)},
        {"300-character line with a key at character 256",
         "[Brindlewok]\n" + x255 + "Window_Y=77" + std::string(34, 'x') + "\n",
         with(DEFAULTS, &Settings::Window_Y, 77)},
        {"300-character section line with a key at character 256",
         "[Brindlewok]" + std::string(243, ' ') + "Window_X=3" + std::string(35, ' ') + "\n",
         with(DEFAULTS, &Settings::Window_X, 3)},
    };

    for (const LoadCase& c : cases) {
        write_bytes("Brindlewok.ini", c.contents);
        settings = GARBAGE;
        settings_load();
        expect_settings(c.want, c.name);
        // An existing file, good or bad, is never rewritten by loading.
        EXPECT_EQ(read_bytes("Brindlewok.ini"), c.contents) << c.name;
    }
}

// The malformed line is not stored, so Exit writes back the value in force,
// not a wrapped one.
TEST_F(SettingsFile, AValueTooLongForItsKeyIsNotSavedBack)
{
    write_bytes("Brindlewok.ini", "[Brindlewok]\nWindow_X=99999999999999\nDecodeMode=4294967296\n");
    settings_load();
    ASSERT_EQ(settings_save("Brindlewok.ini"), 0);
    EXPECT_EQ(read_bytes("Brindlewok.ini"), DEFAULT_FILE);
}

TEST_F(SettingsFile, ReadKeepsCurrentValuesAndNeverCreatesTheFile)
{
    settings = GARBAGE;
    EXPECT_EQ(settings_read("missing.ini"), -1);
    expect_settings(GARBAGE, "missing file");
    EXPECT_FALSE(test_support::file_exists("missing.ini"));

    write_bytes("some.ini", "[Brindlewok]\nLogerr=8\n");
    EXPECT_EQ(settings_read("some.ini"), 0);
    expect_settings(with(GARBAGE, &Settings::Logerr, 8), "one key over current values");
}

// The eight keys first, as an older version writes and reads them, then the
// additions, which an older version skips as lines it does not know.
TEST_F(SettingsFile, SaveWritesTheEightKeysThenTheAdditions)
{
    settings = {-40, INT32_MIN, 0, 8, 0, 9, 4, 23, 1, 0, 7};
    ASSERT_EQ(settings_save("Brindlewok.ini"), 0);
    EXPECT_EQ(read_bytes("Brindlewok.ini"), "[Brindlewok]\n"
                                            "Window_X=-40\n"
                                            "Window_Y=-2147483648\n"
                                            "Always_on_top=0\n"
                                            "Logerr=8\n"
                                            "DecodeMode=0\n"
                                            "OutputFormat=9\n"
                                            "FileType=4\n"
                                            "ObjectType=23\n"
                                            "ExactLength=1\n"
                                            "Tags=0\n"
                                            "SplitChapters=7\n");

    // Overwrites (truncates) a longer file, and reads back to the same values.
    settings = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    write_bytes("long.ini", std::string(4000, 'z'));
    ASSERT_EQ(settings_save("long.ini"), 0);
    EXPECT_EQ(read_bytes("long.ini"), "[Brindlewok]\nWindow_X=1\nWindow_Y=2\nAlways_on_top=3\nLogerr=4\n"
                                      "DecodeMode=5\nOutputFormat=6\nFileType=7\nObjectType=8\n"
                                      "ExactLength=9\nTags=10\nSplitChapters=11\n");
    settings = GARBAGE;
    ASSERT_EQ(settings_read("long.ini"), 0);
    expect_settings({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "read back");
}

TEST_F(SettingsFile, SaveFailures)
{
    settings_set_defaults();
    ASSERT_EQ(mkdir("a_directory", 0755), 0);
    EXPECT_EQ(settings_save("a_directory"), -1);
    EXPECT_EQ(settings_save("no_such_dir/Brindlewok.ini"), -1);
    // A device is no settings file: neither written to nor replaced.
    EXPECT_EQ(settings_save("/dev/full"), -1);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The old file stays whole when the save fails on a full file system (the
// file size limit makes every write past 16 bytes fail as a full disk
// does), and when the process dies in the middle of the save (the same
// limit's signal kills it). Both run in a child that the limit binds.
TEST_F(SettingsFile, SaveNeverLosesTheOldFile)
{
    const std::string old_file = "[Brindlewok]\nWindow_X=300\nLogerr=8\n";
    struct Case {
        const char* name;
        bool dies; // SIGXFSZ left to kill the process
    } cases[] = {{"write fails", false}, {"crash mid-save", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("Brindlewok.ini", old_file);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit none = {0, 0}, small = {16, 16};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &small);
            signal(SIGXFSZ, c.dies ? SIG_DFL : SIG_IGN);
            settings = GARBAGE;
            _exit(settings_save("Brindlewok.ini") == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.dies) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 3); // a failure reported
        }
        EXPECT_EQ(read_bytes("Brindlewok.ini"), old_file);
        settings = GARBAGE;
        settings_load();
        expect_settings(with(with(DEFAULTS, &Settings::Window_X, 300), &Settings::Logerr, 8),
                        "after the failed save");
    }
}

// A good save replaces the file with one of the same permissions; through a
// link it replaces the link's target, and the link stays.
TEST_F(SettingsFile, SaveKeepsPermissionsAndLinks)
{
    write_bytes("Brindlewok.ini", "old");
    ASSERT_EQ(chmod("Brindlewok.ini", 0640), 0);
    settings_set_defaults();
    ASSERT_EQ(settings_save("Brindlewok.ini"), 0);
    EXPECT_EQ(read_bytes("Brindlewok.ini"), DEFAULT_FILE);
    struct stat st;
    ASSERT_EQ(stat("Brindlewok.ini", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(mkdir("dotfiles", 0755), 0);
    write_bytes("dotfiles/brindlewok.ini", "old");
    ASSERT_EQ(symlink("dotfiles/brindlewok.ini", "linked.ini"), 0);
    ASSERT_EQ(settings_save("linked.ini"), 0);
    ASSERT_EQ(lstat("linked.ini", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_bytes("dotfiles/brindlewok.ini"), DEFAULT_FILE);
    // Nothing is left beside either file.
    EXPECT_EQ(
        test_support::run_command("test $(ls -A | wc -l) -eq 3 && test $(ls -A dotfiles | wc -l) -eq 1"), 0);
}

// A FIFO named like the settings file would block the start for ever: it is
// neither read (a distinct result), nor replaced by loading or saving.
TEST_F(SettingsFile, FifoIsNeitherReadNorReplaced)
{
    ASSERT_EQ(mkfifo("Brindlewok.ini", 0600), 0);
    alarm(20); // a blocked open ends the test instead of hanging it
    settings = GARBAGE;
    EXPECT_EQ(settings_read("Brindlewok.ini"), SETTINGS_NOT_REGULAR);
    expect_settings(GARBAGE, "fifo read");
    settings_load();
    expect_settings(DEFAULTS, "fifo load");
    EXPECT_EQ(settings_save("Brindlewok.ini"), -1);
    alarm(0);
    struct stat st;
    ASSERT_EQ(lstat("Brindlewok.ini", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsFile, UnreadableOrUncreatableFileLeavesDefaults)
{
    // A directory in place of the file: opens, but no line can be read.
    ASSERT_EQ(mkdir("Brindlewok.ini", 0755), 0);
    settings = GARBAGE;
    settings_load();
    expect_settings(DEFAULTS, "directory");
    struct stat st;
    ASSERT_EQ(stat("Brindlewok.ini", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A current directory that no longer exists: the file cannot be created.
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir((dir_ + "/gone").c_str()), 0);
    settings = GARBAGE;
    settings_load();
    expect_settings(DEFAULTS, "uncreatable");
    EXPECT_FALSE(test_support::file_exists("Brindlewok.ini"));
}

} // namespace
