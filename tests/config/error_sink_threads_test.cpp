// Reports on one thread while another switches the sink: every message
// arrives whole, in exactly one of the two sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config/config_paths.h"
#include "config/error_report.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace {

std::mutex box_lock;
std::vector<std::string> box_texts;

int recording_message_box(const char*, const char* text, int)
{
    std::lock_guard<std::mutex> hold(box_lock);
    box_texts.push_back(text);
    return MESSAGE_BOX_OK;
}

const int MESSAGES = 2000;
const int MAX_MESSAGES = 200000;

// Every third message carries an error number, so it spans two lines.
bool carries_errno(int i) { return i % 3 == 0; }

TEST(ErrorSinkThreads, SwitchingWhileReporting)
{
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    const std::string dir = test_support::scratch_dir("error_sink_threads");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    platform_set_message_box(recording_message_box);
    set_error_file_name("song.aac");
    select_error_sink(0);

    // The reporter starts once the switcher runs, and goes on until the sink
    // has changed often enough and each sink has had a message. On a loaded
    // machine the switcher may not run at all while the first MESSAGES go
    // out, so past those, while a sink is still unused, each message waits
    // for the next switch.
    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    int reported = 0;
    int to_log = 0, to_box = 0;
    std::thread reporter([&] {
        while (flips.load() == 0)
            std::this_thread::yield();
        for (; reported < MAX_MESSAGES &&
               (reported < MESSAGES || flips.load() < 200 || to_log == 0 || to_box == 0);
             reported++) {
            if (reported >= MESSAGES && (to_log == 0 || to_box == 0))
                for (int seen = flips.load(); flips.load() == seen;)
                    std::this_thread::yield();
            errno = carries_errno(reported) ? ENOENT : 0;
            ErrorSinkFn sink = current_error_sink();
            (sink == report_to_log_file ? to_log : to_box)++;
            sink("message %d\n", reported);
        }
        done.store(true);
    });
    std::thread switcher([&] {
        for (int flip = 1; !done.load(); flip++) {
            select_error_sink((flip & 1) * 8); // the menu toggle's 8 and 0
            flips.store(flip);
            std::this_thread::yield();
        }
    });
    reporter.join();
    switcher.join();

    platform_set_message_box(nullptr);
    select_error_sink(0);

    std::vector<int> seen(reported, 0);
    const std::string enoent = strerror(ENOENT);

    // The box: "song.aac: message N\n", then the suffix when errno was set.
    for (const std::string& text : box_texts) {
        int i = -1;
        ASSERT_EQ(sscanf(text.c_str(), "song.aac: message %d", &i), 1) << text;
        ASSERT_TRUE(i >= 0 && i < reported) << text;
        std::string want = "song.aac: message " + std::to_string(i) + "\n";
        if (carries_errno(i))
            want += " error is " + enoent + " (2)";
        EXPECT_EQ(text, want);
        seen[i]++;
    }

    // The log: the message line, then the suffix line or an empty line.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(test_support::read_file(config_log_path(), &bytes)) << to_log << " messages went to the log";
    std::istringstream log(std::string(bytes.begin(), bytes.end()));
    std::string line, next;
    size_t in_log = 0;
    while (std::getline(log, line)) {
        int i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "song.aac : message %d", &i), 1) << line;
        ASSERT_TRUE(i >= 0 && i < reported) << line;
        EXPECT_EQ(line, "song.aac : message " + std::to_string(i));
        ASSERT_TRUE(std::getline(log, next)) << line;
        EXPECT_EQ(next, carries_errno(i) ? " error is: " + enoent + " (2)" : "") << line;
        seen[i]++;
        in_log++;
    }

    for (int i = 0; i < reported; i++)
        EXPECT_EQ(seen[i], 1) << "message " << i;
    // Both sinks were in use during the run.
    EXPECT_GT(in_log, 0u);
    EXPECT_GT(box_texts.size(), 0u);
    // Each message reached the sink it was handed to.
    EXPECT_EQ(in_log, static_cast<size_t>(to_log));
    EXPECT_EQ(box_texts.size(), static_cast<size_t>(to_box));

    ASSERT_EQ(chdir(old_cwd), 0);
}

} // namespace
