// The whole window on the fake window system, started by a victim user in a
// folder another user may write and has filled: their Brindlewok.ini (log
// on), their tarnwel.log linked to the victim's ~/.bashrc, and a damaged
// file whose name holds a command. The victim drops it and exits. Their
// settings are not used, the window says so once where its errors go, and
// the victim's files stay as they were. Needs root; skips otherwise.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <neaacdec.h>

#include "config/config_paths.h"
#include "platform/message_box.h"
#include "res/resources.h"
#include "ui_support.h"
#include "unix_users.h"

using unix_users::count_of;
using unix_users::read_file;
using unix_users::write_file;

// Queued path copies live for the rest of the run by design.
extern "C" const char* __lsan_default_suppressions(void) { return "leak:queue_add_path\n"; }

namespace {

const char BASHRC[] = "# the victim's ~/.bashrc\nalias ll='ls -l'\n";
const char DAMAGED_NAME[] = "x$(cd;id>pwned).aac";

std::mutex box_mutex;
std::atomic<int> jobs_finished{0};

void count_job(const char*, const JobReport*) { jobs_finished.fetch_add(1); }
const WorkerObserver JOB_COUNTER = {count_job, nullptr};

// Every box on stdout, whole, for the parent to read.
int print_box(const char* caption, const char* text, int)
{
    std::lock_guard<std::mutex> hold(box_mutex);
    printf("<box caption=\"%s\">%s</box>\n", caption, text);
    fflush(stdout);
    return MESSAGE_BOX_OK;
}

class ForeignSettings : public unix_users::TwoUsers {
protected:
    std::string damaged, xdg_ini, xdg_log;

    void SetUp() override
    {
        TwoUsers::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        damaged = shared + "/" + DAMAGED_NAME;
        xdg_ini = home + "/.config/brindlewok/Brindlewok.ini";
        xdg_log = home + "/.config/brindlewok/tarnwel.log";
        ASSERT_EQ(as(victim, [&] { return write_file(home + "/.bashrc", BASHRC); }), 0);
        std::string ini = shared + "/Brindlewok.ini", log = shared + "/tarnwel.log";
        std::string bashrc = home + "/.bashrc";
        ASSERT_EQ(as(attacker,
                     [&] {
                         return write_file(ini, "[Brindlewok]\nLogerr=8\nDecodeMode=1\n") |
                                write_file(damaged, std::string(4000, 'x')) |
                                symlink(bashrc.c_str(), log.c_str());
                     }),
                  0);
    }

    // The window as the victim, started in the shared folder: the damaged
    // file is dropped, decoded by the real job, and Exit is chosen.
    int run_window_as_victim(std::string* out)
    {
        return as(
            victim,
            [&] {
                if (chdir(shared.c_str()) != 0)
                    return 1;
                setenv("HOME", home.c_str(), 1);
                unsetenv("XDG_CONFIG_HOME");
                fake_window_install();
                platform_set_message_box(print_box);
                // Woken by the job's end: the worker's idle pass may reset
                // the counters just after a drop has raised them.
                worker_set_observer(&JOB_COUNTER);
                fake_window_set_message_loop([&] {
                    ui_test::drop({damaged.c_str()});
                    ui_test::wait_until([] { return jobs_finished.load() == 1; });
                    ui_test::command(CMD_EXIT);
                });
                return main_window_run();
            },
            out);
    }

    void expect_victims_files_untouched()
    {
        EXPECT_EQ(read_file(home + "/.bashrc"), BASHRC);
        EXPECT_FALSE(test_support::file_exists(home + "/pwned"));
        EXPECT_EQ(read_file(shared + "/Brindlewok.ini"), "[Brindlewok]\nLogerr=8\nDecodeMode=1\n");
    }
};

std::string notice_text(const std::string& home)
{
    return "Brindlewok.ini in the current folder is not used: it belongs to another user. The settings are "
           "kept in " +
           home + "/.config/brindlewok/ instead.\n";
}

// The decoder library's own words for what the damaged file's first frame
// holds (its error code 32), as the decode loop reports them.
const std::string DECODER_ERROR = std::string("Error: ") + NeAACDecGetErrorMessage(32) + "\n";

// With the victim's own settings (the log off), the notice is a message
// box beside the damaged file's own.
TEST_F(ForeignSettings, TheNoticeIsAMessageBoxWhenErrorsGoToBoxes)
{
    std::string out;
    ASSERT_EQ(run_window_as_victim(&out), 0) << out;
    EXPECT_EQ(count_of(out, "<box caption=\"Error\">" + notice_text(home) + "</box>"), 1) << out;
    EXPECT_EQ(count_of(out, "<box caption=\"Error\">" + damaged + ": " + DECODER_ERROR + "</box>"), 1) << out;
    EXPECT_EQ(count_of(out, "<box"), 2) << out;
    expect_victims_files_untouched();
    // Exit saved the victim's own file, which did not exist before.
    EXPECT_EQ(read_file(xdg_ini), ui_test::settings_text(64, 64, 8, 0, 1, 1, 1, 1));
}

// With the log on in the victim's own settings, the notice and the error go
// to the victim's own log.
TEST_F(ForeignSettings, TheNoticeGoesToTheUsersOwnLogWhenErrorsGoThere)
{
    const std::string own = ui_test::settings_text(64, 64, 8, 8, 1, 1, 1, 1);
    ASSERT_EQ(as(victim,
                 [&] {
                     return system(("mkdir -p '" + home + "/.config/brindlewok'").c_str()) |
                            write_file(xdg_ini, own, 0600);
                 }),
              0);
    std::string out;
    ASSERT_EQ(run_window_as_victim(&out), 0) << out;
    EXPECT_EQ(count_of(out, "<box"), 0) << out;
    const std::string log = read_file(xdg_log);
    EXPECT_EQ(count_of(log, notice_text(home) + "\n"), 1) << log;
    EXPECT_EQ(count_of(log, damaged + " : " + DECODER_ERROR + "\n"), 1) << log;
    EXPECT_EQ(count_of(log, "\n"), 4) << log; // the two messages and nothing else
    expect_victims_files_untouched();
    EXPECT_EQ(read_file(xdg_ini), own);
}

} // namespace
