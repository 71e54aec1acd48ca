// Another user's files and links in a folder both users may write: the
// victim runs brindlewok-cli, and the settings and log code the window runs,
// as themself; their own files must stay as they were, and the program must
// say once why a settings file was passed over. A read-only settings file is
// left alone on Exit. Needs root (to act as the two users); skips otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_paths.h"
#include "config/error_report.h"
#include "config/settings.h"
#include "job/messages.h"
#include "test_support.h"
#include "unix_users.h"

namespace {

using unix_users::count_of;
using unix_users::read_file;
using unix_users::write_file;

const char PROFILE[] = "# the victim's ~/.profile\nexport EDITOR=vi\n";
const char BASHRC[] = "# the victim's ~/.bashrc\nalias ll='ls -l'\n";
const char DAMAGED_NAME[] = "x$(cd;id>pwned).aac";

std::string notice_for(const std::string& reason, const std::string& home)
{
    return "Brindlewok.ini in the current folder is not used: " + reason + ". The settings are kept in " +
           home + "/.config/brindlewok/ instead.\n";
}

class ForeignFiles : public unix_users::TwoUsers {
protected:
    std::string cli;

    void SetUp() override
    {
        TwoUsers::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The victim runs a copy the test can be sure they may reach.
        ASSERT_EQ(mkdir((root + "/bin").c_str(), 0755), 0);
        cli = root + "/bin/brindlewok-cli";
        ASSERT_EQ(system(("cp '" BRINDLEWOK_BINARY_DIR "/brindlewok-cli' '" + cli + "'").c_str()), 0);
        ASSERT_EQ(as(victim,
                     [&] {
                         return write_file(home + "/.profile", PROFILE) |
                                write_file(home + "/.bashrc", BASHRC) |
                                system(("mkdir -p '" + home + "/.config/brindlewok'").c_str());
                     }),
                  0);
    }

    // Plants a link at `name` in the shared folder, made by `who`.
    void link_as(const unix_users::User& who, const std::string& target, const std::string& name)
    {
        std::string at = shared + "/" + name;
        ASSERT_EQ(as(who, [&] { return symlink(target.c_str(), at.c_str()) == 0 ? 0 : 1; }), 0) << at;
    }

    void file_as(const unix_users::User& who, const std::string& path, const std::string& text,
                 mode_t mode = 0644)
    {
        ASSERT_EQ(as(who, [&] { return write_file(path, text, mode) == 0 ? 0 : 1; }), 0) << path;
    }

    // The kernel itself follows the link for the victim: the program's own
    // checks are what keep them safe, not fs.protected_symlinks.
    void expect_kernel_follows(const std::string& name)
    {
        std::string at = shared + "/" + name;
        EXPECT_EQ(as(victim,
                     [&] {
                         int fd = open(at.c_str(), O_RDONLY);
                         return fd >= 0 && close(fd) == 0 ? 0 : 1;
                     }),
                  0)
            << "the kernel refuses the link; the test would prove nothing";
    }

    void clear_shared()
    {
        ASSERT_EQ(system(("rm -rf '" + shared + "'/* '" + shared + "'/.[!.]*").c_str()), 0);
    }

    // The window's start, a report and its Exit, as the victim in the shared
    // folder: the folder rule, settings_load, the ErrorSink that Logerr
    // selects, one decoder error for the damaged file, settings_save.
    // Prints the notice, the Logerr in force and the save's result.
    int window_paths_as_victim(std::string* out)
    {
        return as(
            victim,
            [&] {
                if (chdir(shared.c_str()) != 0)
                    return 1;
                setenv("HOME", home.c_str(), 1);
                unsetenv("XDG_CONFIG_HOME");
                config_paths_resolve(1);
                settings_load();
                const char* notice = config_paths_notice();
                printf("notice=%s|\n", notice ? notice : "");
                printf("logerr=%d\n", settings.Logerr);
                select_error_sink(settings.Logerr);
                set_error_file_name(DAMAGED_NAME);
                errno = 0;
                current_error_sink()(MSG_DECODER_ERROR, "Unable to find ADTS syncword");
                settings.Window_X = 321;
                printf("saved=%d\n", settings_save(config_settings_path()));
                return 0;
            },
            out);
    }

    void expect_victims_files_untouched()
    {
        EXPECT_EQ(read_file(home + "/.profile"), PROFILE);
        EXPECT_EQ(read_file(home + "/.bashrc"), BASHRC);
        EXPECT_FALSE(test_support::file_exists(home + "/pwned"));
    }
};

// brindlewok-cli reads Brindlewok.ini from the current directory only when
// it is the victim's own; otherwise it says so once on stderr and takes the
// per-user file (FileType=3 there: a Sun AU file).
TEST_F(ForeignFiles, TheCommandLineTakesOnlyTheUsersOwnSettingsFile)
{
    const std::string own_ini = home + "/my.ini";
    file_as(victim, own_ini, "[Brindlewok]\nFileType=2\n", 0600);
    file_as(victim, home + "/.config/brindlewok/Brindlewok.ini", "[Brindlewok]\nFileType=3\n", 0600);
    const std::string planted = "[Brindlewok]\nFileType=2\nDecodeMode=1\n";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason; // "" when the file is used
        const char* type;   // what sox finds in the output
    } cases[] = {
        {"another user's file", [&] { file_as(attacker, shared + "/Brindlewok.ini", planted); },
         "it belongs to another user", "au"},
        {"another user's link to the victim's own file",
         [&] {
             link_as(attacker, own_ini, "Brindlewok.ini");
             expect_kernel_follows("Brindlewok.ini");
         },
         "it is a link that belongs to another user", "au"},
        {"the victim's file that others may write",
         [&] { file_as(victim, shared + "/Brindlewok.ini", planted, 0666); }, "other users may change it",
         "au"},
        {"the victim's own file", [&] { file_as(victim, shared + "/Brindlewok.ini", planted, 0644); }, "",
         "aiff"},
        {"the victim's own link to their own file", [&] { link_as(victim, own_ini, "Brindlewok.ini"); }, "",
         "aiff"},
    };
    const std::string tone = test_support::fixture_path("aac/short_44100.aac");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_shared();
        c.plant();
        if (HasFatalFailure())
            return;
        const std::string before = read_file(shared + "/Brindlewok.ini");
        std::string out;
        int status = as(
            victim,
            [&] {
                if (chdir(shared.c_str()) != 0 || system(("cp '" + tone + "' tone.aac").c_str()) != 0)
                    return 120;
                std::string home_env = "HOME=" + home;
                char* argv[] = {const_cast<char*>(cli.c_str()), const_cast<char*>("tone.aac"), nullptr};
                char* envp[] = {const_cast<char*>(home_env.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                                nullptr};
                execve(cli.c_str(), argv, envp);
                return 127;
            },
            &out);
        EXPECT_EQ(status, 0) << out;
        if (c.reason[0]) {
            EXPECT_EQ(count_of(out, "brindlewok-cli: " + notice_for(c.reason, home)), 1) << out;
        }
        EXPECT_EQ(count_of(out, "is not used"), c.reason[0] ? 1 : 0) << out;
        std::string type;
        EXPECT_EQ(test_support::run_command(
                      "cd '" + shared + "' && sox --i -t $(ls tone.* | grep -v aac) 2>&1", &type),
                  0)
            << type;
        EXPECT_EQ(type, std::string(c.type) + "\n");
        // The front end never writes a settings file.
        EXPECT_EQ(read_file(shared + "/Brindlewok.ini"), before);
        EXPECT_EQ(read_file(own_ini), "[Brindlewok]\nFileType=2\n");
    }
}

// The window's Exit through another user's link to ~/.profile: the link is
// not followed, the settings go to the victim's own folder, and the
// victim's .profile stays. settings_save refuses such a link by itself too
// (one put there after the start).
TEST_F(ForeignFiles, ExitNeverWritesThroughAnotherUsersLink)
{
    link_as(attacker, home + "/.profile", "Brindlewok.ini");
    expect_kernel_follows("Brindlewok.ini");
    std::string out;
    ASSERT_EQ(window_paths_as_victim(&out), 0) << out;
    EXPECT_EQ(count_of(out, "notice=" + notice_for("it is a link that belongs to another user", home) + "|"),
              1)
        << out;
    EXPECT_EQ(count_of(out, "saved=0"), 1) << out;
    expect_victims_files_untouched();
    EXPECT_NE(read_file(home + "/.config/brindlewok/Brindlewok.ini").find("Window_X=321\n"),
              std::string::npos);

    std::string save_through = shared + "/Brindlewok.ini";
    EXPECT_EQ(as(victim, [&] { return settings_save(save_through.c_str()) == -1 ? 0 : 1; }), 0);
    expect_victims_files_untouched();
    struct stat st;
    ASSERT_EQ(lstat(save_through.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The log attack: another user's Brindlewok.ini turns the log on and their
// tarnwel.log links to ~/.bashrc; a damaged file's name holds a command.
// Their settings are not used, so errors go where the victim's own settings
// say (a message box), and .bashrc never gets the line.
TEST_F(ForeignFiles, AnotherUsersSettingsCannotSendTheLogIntoTheUsersFiles)
{
    file_as(attacker, shared + "/Brindlewok.ini", "[Brindlewok]\nLogerr=8\n");
    link_as(attacker, home + "/.bashrc", "tarnwel.log");
    expect_kernel_follows("tarnwel.log");
    std::string out;
    ASSERT_EQ(window_paths_as_victim(&out), 0) << out;
    EXPECT_EQ(count_of(out, "notice=" + notice_for("it belongs to another user", home) + "|"), 1) << out;
    EXPECT_EQ(count_of(out, "logerr=0\n"), 1) << out;
    // The message box (on stderr without a window) has the report.
    EXPECT_EQ(count_of(out, std::string("Error: ") + DAMAGED_NAME + ": Error: Unable to find ADTS syncword"),
              1)
        << out;
    expect_victims_files_untouched();
    EXPECT_EQ(read_file(shared + "/Brindlewok.ini"), "[Brindlewok]\nLogerr=8\n");
}

// With the victim's own settings file in the shared folder (logging on),
// another user's tarnwel.log link is neither written through nor created
// through; the victim's own link is followed, and creates its target.
TEST_F(ForeignFiles, TheLogFollowsOnlyTheUsersOwnLinks)
{
    struct Case {
        const char* what;
        bool attackers;
        std::string target;
        std::string logged_to; // "" when the message is lost
    } cases[] = {
        {"another user's link to ~/.bashrc", true, home + "/.bashrc", ""},
        {"another user's link to a file not yet there", true, home + "/.newrc", ""},
        {"the victim's own link to a file not yet there", false, home + "/brindlewok.log",
         home + "/brindlewok.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_shared();
        file_as(victim, shared + "/Brindlewok.ini", "[Brindlewok]\nLogerr=8\n");
        link_as(c.attackers ? attacker : victim, c.target, "tarnwel.log");
        std::string out;
        ASSERT_EQ(window_paths_as_victim(&out), 0) << out;
        EXPECT_EQ(count_of(out, "notice=|"), 1) << out;
        EXPECT_EQ(count_of(out, "logerr=8\n"), 1) << out;
        EXPECT_EQ(count_of(out, "Unable to find"), 0) << "not in a message box: " << out;
        expect_victims_files_untouched();
        EXPECT_FALSE(test_support::file_exists(home + "/.newrc"));
        if (!c.logged_to.empty()) {
            EXPECT_EQ(read_file(c.logged_to),
                      std::string(DAMAGED_NAME) + " : Error: Unable to find ADTS syncword\n\n");
        }
        // The victim's own settings file is the one saved.
        EXPECT_NE(read_file(shared + "/Brindlewok.ini").find("Window_X=321\n"), std::string::npos);
    }
}

// A Brindlewok.ini the user may not write is left as it is on Exit, here
// in a folder they may write (so a rename would succeed), reached directly
// or through their own link. Root may write any file, so this runs as the
// victim.
TEST_F(ForeignFiles, ExitLeavesAReadOnlySettingsFileAlone)
{
    const std::string kept = "[Brindlewok]\nWindow_X=10\nFileType=2\n";
    struct Case {
        const char* what;
        bool through_link;
    } cases[] = {{"the file itself", false}, {"through the user's own link", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_shared();
        const std::string file = c.through_link ? home + "/kept.ini" : shared + "/Brindlewok.ini";
        file_as(victim, file, kept, 0444);
        if (c.through_link)
            link_as(victim, file, "Brindlewok.ini");
        std::string out;
        ASSERT_EQ(window_paths_as_victim(&out), 0) << out;
        EXPECT_EQ(count_of(out, "notice=|"), 1) << out;
        EXPECT_EQ(count_of(out, "saved=-1\n"), 1) << out;
        EXPECT_EQ(read_file(file), kept);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_uid, victim.uid);
        EXPECT_EQ(test_support::run_command("test $(ls -A '" + shared + "' | wc -l) -eq 1"), 0)
            << "something was left beside it";
    }
    // The same file, once writable, is saved.
    ASSERT_EQ(chmod((shared + "/Brindlewok.ini").c_str(), 0644), 0);
    std::string out;
    ASSERT_EQ(window_paths_as_victim(&out), 0) << out;
    EXPECT_EQ(count_of(out, "saved=0\n"), 1) << out;
    EXPECT_NE(read_file(home + "/kept.ini").find("Window_X=321\n"), std::string::npos);
}

} // namespace
