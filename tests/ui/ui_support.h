// What the UI tests share: a scratch settings folder per test, the worker
// with a fake job runner and a short idle poll, and waiting until a
// detached worker has really ended before the next test starts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/error_report.h"
#include "config/settings.h"
#include "decode/decode.h"
#include "fakes/fake_window_ops.h"
#include "job/shared_status.h"
#include "platform/window_ops.h"
#include "test_support.h"
#include "ui/main_window.h"
#include "worker/worker.h"

namespace ui_test {

// Jobs the fake runner saw, in order. The runner itself is chosen per test.
inline std::mutex jobs_mutex;
inline std::vector<std::string> jobs_seen;

inline std::vector<std::string> jobs(void)
{
    std::lock_guard<std::mutex> lk(jobs_mutex);
    return jobs_seen;
}

inline int record_job(const DecodeJob* job)
{
    std::lock_guard<std::mutex> lk(jobs_mutex);
    jobs_seen.push_back(job->input_path);
    return 0;
}

// The detached workers of worker_start cannot be joined; a thread-local
// object made in the idle sleep tells when one has ended.
inline std::mutex ended_mutex;
inline std::condition_variable ended_cv;
inline int threads_ended = 0;
inline std::atomic<int> sleeps_seen{0};

struct EndNotice {
    ~EndNotice()
    {
        std::lock_guard<std::mutex> lk(ended_mutex);
        threads_ended++;
        ended_cv.notify_all();
    }
};

inline void short_sleep(int32_t)
{
    thread_local EndNotice notice;
    (void)notice;
    sleeps_seen++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline int ended_count(void)
{
    std::lock_guard<std::mutex> lk(ended_mutex);
    return threads_ended;
}

// Polls `done` every millisecond for at most 10 s.
inline bool wait_until(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void send(int type, int x = 0, int y = 0, int command = 0)
{
    MainWindowEvent e{type, x, y, command, nullptr, 0};
    main_window_event(&e);
}

inline void command(int id) { send(MAIN_EVENT_COMMAND, 0, 0, id); }

inline void drop(const std::vector<const char*>& paths)
{
    MainWindowEvent e{MAIN_EVENT_DROP, 0, 0, 0, paths.data(), static_cast<int>(paths.size())};
    main_window_event(&e);
}

inline void write_text(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    ASSERT_EQ(fclose(f), 0);
}

inline std::string read_text(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!test_support::read_file(path, &bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

// The additions' lines as written with all three off; "" gives a file as an
// older version writes it.
inline const char ADDITIONS_OFF[] = "ExactLength=0\nTags=0\nSplitChapters=0\n";

inline std::string settings_text(int x, int y, int top, int logerr, int mode, int format, int type,
                                 int object, const char* additions = ADDITIONS_OFF)
{
    char text[512];
    snprintf(text, sizeof text,
             "[Brindlewok]\nWindow_X=%d\nWindow_Y=%d\nAlways_on_top=%d\nLogerr=%d\nDecodeMode=%d\n"
             "OutputFormat=%d\nFileType=%d\nObjectType=%d\n%s",
             x, y, top, logerr, mode, format, type, object, additions);
    return text;
}

// Each test runs in a fresh current directory with HOME and XDG_CONFIG_HOME
// of its own, the fake window system installed and SharedStatus at zero.
class UiTest : public ::testing::Test {
protected:
    std::string root, cwd;
    char old_cwd[4096] = {0};
    int worker_runs = 0;
    int ended_before = 0;

    void SetUp() override
    {
        root = test_support::scratch_dir("ui");
        cwd = root + "/cwd";
        ASSERT_EQ(system(("mkdir -p '" + cwd + "' '" + root + "/home'").c_str()), 0);
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);

        test_support::reset_shared_status();
        settings_set_defaults();
        select_error_sink(0);
        {
            std::lock_guard<std::mutex> lk(jobs_mutex);
            jobs_seen.clear();
        }
        worker_set_job_runner(record_job);
        worker_set_sleep(short_sleep);
        main_window_set_end_wait(-1);
        fake_window_install();
    }

    // Every worker this test started has ended.
    void wait_workers_ended()
    {
        if (!worker_runs)
            return;
        shared_status.quit_request.store(1);
        std::unique_lock<std::mutex> lk(ended_mutex);
        EXPECT_TRUE(ended_cv.wait_for(lk, std::chrono::seconds(20), [&] {
            return threads_ended >= ended_before + worker_runs;
        })) << "the detached worker did not end";
    }

    void TearDown() override
    {
        wait_workers_ended();
        test_support::drop_queued_paths();
        worker_set_job_runner(nullptr);
        worker_set_sleep(nullptr);
        main_window_set_end_wait(-1);
        select_error_sink(0);
        window_ops_install(nullptr);
        EXPECT_EQ(chdir(old_cwd), 0);
    }

    // The whole program on the fake: `script` runs as the message loop, once
    // the worker has made its first idle pass. Returns main_window_run's code.
    int run_window(std::function<void()> script)
    {
        if (!worker_runs) {
            ended_before = ended_count();
        } else {
            // One worker at a time: the last one has to be gone before the
            // quit request is lowered again.
            wait_workers_ended();
            shared_status.quit_request.store(0);
            shared_status.stop_request.store(0);
        }
        worker_runs++;
        int sleeps_before = sleeps_seen.load();
        fake_window_set_message_loop([script, sleeps_before] {
            EXPECT_TRUE(wait_until([&] { return sleeps_seen.load() > sleeps_before; }));
            if (script)
                script();
        });
        return main_window_run();
    }
};

} // namespace ui_test
