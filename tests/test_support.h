// Small helpers shared by the test executables: where fixtures and scratch
// files live, running a reference tool, reading whole files.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "job/shared_status.h"
#include "worker/worker.h"

namespace test_support {

// Drops the paths a test left queued, so that the next test starts empty
// (path copies stay, as for the program's run).
inline void drop_queued_paths(void)
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    while (QueueNode* n = work_queue.head) {
        work_queue.head = n->next;
        delete n;
    }
    work_queue.tail = nullptr;
}

// Puts the shared status back to the program's start: all zero.
inline void reset_shared_status(void)
{
    shared_status.decoding.store(0);
    shared_status.stop_request.store(0);
    shared_status.quit_request.store(0);
    shared_status.files_total.store(0);
    shared_status.files_remaining.store(0);
    shared_status.fraction.store(0.0);
    shared_status.current_file_name.store(nullptr);
}

inline std::string fixture_path(const std::string& name)
{
    return std::string(BRINDLEWOK_FIXTURES) + "/" + name;
}

// A fresh directory under the build's scratch folder, unique per call.
inline std::string scratch_dir(const std::string& tag)
{
    static int counter = 0;
    std::string dir = std::string(BRINDLEWOK_SCRATCH) + "/" + tag + "-" +
                      std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(counter++);
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    return dir;
}

// Runs a shell command; returns its exit status and, when asked, its stdout.
inline int run_command(const std::string& cmd, std::string* out = nullptr)
{
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool read_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes->insert(bytes->end(), buf, buf + n);
    fclose(f);
    return true;
}

inline bool file_exists(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// What a printf-style report says, as the ErrorSink would show it.
inline std::string format_report(const char* format, va_list args)
{
    char text[8192];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// An ErrorSink that keeps each report, formatted, from any thread.
inline std::mutex reports_mutex;
inline std::vector<std::string> reports_kept;

inline int keep_report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_report(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(reports_mutex);
    reports_kept.push_back(text);
    return 0;
}

inline std::vector<std::string> kept_reports(void)
{
    std::lock_guard<std::mutex> hold(reports_mutex);
    return reports_kept;
}

inline void forget_reports(void)
{
    std::lock_guard<std::mutex> hold(reports_mutex);
    reports_kept.clear();
}

// A tmpfs mounted at `dir` (created if missing) for the object's life, with
// `options` such as "size=200k" and `flags` such as MS_RDONLY. When it can,
// the process first takes a mount namespace of its own, so that nothing
// outlives it even after a crash. `mounted` is false where mounting is not
// allowed (not root, or a container without the right): tests then skip.
struct TmpfsMount {
    std::string dir;
    bool mounted = false;

    TmpfsMount(const std::string& at, const char* options, unsigned long flags = 0) : dir(at)
    {
        static const bool own_namespace =
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)own_namespace;
        std::string cmd = "mkdir -p '" + dir + "'";
        if (std::system(cmd.c_str()) != 0)
            return;
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
    }
    ~TmpfsMount()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
};

#define SKIP_UNLESS_MOUNTED(m)                                                                               \
    if (!(m).mounted)                                                                                        \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount): " << (m).dir

} // namespace test_support
