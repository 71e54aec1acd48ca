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
#include <sys/statvfs.h>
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

// When it can, the process takes a mount namespace of its own before its
// first mount, so that no mount outlives it even after a crash.
inline void private_mounts(void)
{
    static const bool own_namespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own_namespace;
}

// A tmpfs mounted at `dir` (created if missing) for the object's life, with
// `options` such as "size=200k" and `flags` such as MS_RDONLY. `mounted` is
// false where mounting is not allowed (not root, or a container without the
// right): tests then skip.
struct TmpfsMount {
    std::string dir;
    bool mounted = false;

    TmpfsMount(const std::string& at, const char* options, unsigned long flags = 0) : dir(at)
    {
        private_mounts();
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

// An ext2 filesystem of `mib` MiB, in a sparse image beside `dir`, mounted
// at `dir` through a loop device for the object's life: a filesystem that
// cannot insert a block into a file (no FALLOC_FL_INSERT_RANGE, no
// fallocate at all), and one a test can fill. The image takes real disk
// space only as it is written, up to its whole size, so the folder must
// have that much free. `mounted` is false, with `why`, where that space,
// mkfs.ext2, loop devices or the right to mount are missing: tests then skip.
struct Ext2Mount {
    std::string dir, image, why;
    bool mounted = false;

    Ext2Mount(const std::string& at, uint64_t mib) : dir(at), image(at + ".ext2")
    {
        private_mounts();
        if (std::system(("mkdir -p '" + dir + "' && rm -f '" + image + "'").c_str()) != 0) {
            why = "cannot make " + dir;
            return;
        }
        struct statvfs vfs;
        uint64_t free_bytes = statvfs(image.substr(0, image.rfind('/')).c_str(), &vfs) == 0
                                  ? static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize
                                  : 0;
        if (free_bytes < (mib + 256) << 20) {
            why = "needs " + std::to_string(mib + 256) + " MiB free for an ext2 image, has " +
                  std::to_string(free_bytes >> 20) + " MiB";
            return;
        }
        // No reserved blocks, few inodes: the whole size holds data.
        std::string make = "truncate -s " + std::to_string(mib) + "M '" + image +
                           "' && mkfs.ext2 -q -F -m 0 -T largefile4 '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why = "cannot make an ext2 image (mkfs.ext2 from e2fsprogs)";
            unlink(image.c_str());
            return;
        }
        mounted = std::system(("mount -o loop '" + image + "' '" + dir + "' 2>/dev/null").c_str()) == 0;
        if (!mounted) {
            why = "cannot mount an ext2 image through a loop device (needs root and loop devices)";
            unlink(image.c_str());
        }
    }
    ~Ext2Mount()
    {
        // The loop device goes with the mount; the image's blocks with it.
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
        unlink(image.c_str());
    }
    Ext2Mount(const Ext2Mount&) = delete;
    Ext2Mount& operator=(const Ext2Mount&) = delete;
};

} // namespace test_support
