// Walking a dropped folder in name order, and the walk thread that queues
// posted drops one after another.
#include "ui/folder_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/file_names.h"
#include "worker/worker.h"

namespace {

struct Entry {
    std::string name;
    unsigned char type; // DT_REG, DT_DIR or DT_UNKNOWN (then looked up)
};

// The entry's type without following a link: DT_REG, DT_DIR or anything else.
unsigned char entry_type(int dir_fd, const Entry& e)
{
    if (e.type != DT_UNKNOWN)
        return e.type;
    struct stat st;
    if (fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    return DT_UNKNOWN;
}

// One folder level: `path` names the folder open as `dir_fd` (taken over
// and closed here) and is put back as it was on return.
int walk_level(int dir_fd, std::string* path, int level, const FolderWalk& walk)
{
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return FOLDER_WALK_OK;
    }
    // Only what can lead to a file is kept: decodable names, folders, and
    // entries whose type the folder does not tell.
    std::vector<Entry> entries;
    while (struct dirent* d = readdir(dir)) {
        if (walk.cancelled && walk.cancelled(walk.context)) {
            closedir(dir);
            return FOLDER_WALK_STOPPED;
        }
        if (d->d_name[0] == '.')
            continue; // ".", ".." and hidden entries
        unsigned char t = d->d_type;
        if ((t == DT_REG && is_decodable_path(d->d_name)) || t == DT_DIR || t == DT_UNKNOWN)
            entries.push_back(Entry{d->d_name, t});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });

    int result = FOLDER_WALK_OK;
    const size_t base = path->size();
    for (const Entry& e : entries) {
        if (walk.cancelled && walk.cancelled(walk.context)) {
            result = FOLDER_WALK_STOPPED;
            break;
        }
        if (path->empty() || path->back() != '/')
            path->push_back('/');
        path->append(e.name);
        unsigned char t = entry_type(dirfd(dir), e);
        if (t == DT_REG && is_decodable_path(e.name.c_str())) {
            if (walk.found(path->c_str(), walk.context))
                result = FOLDER_WALK_STOPPED;
        } else if (t == DT_DIR && level < FOLDER_WALK_MAX_LEVELS) {
            // O_NOFOLLOW: an entry swapped for a link since it was read is
            // not followed either.
            int fd = openat(dirfd(dir), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                result = walk_level(fd, path, level + 1, walk);
        }
        path->resize(base);
        if (result == FOLDER_WALK_STOPPED)
            break;
    }
    closedir(dir);
    return result;
}

} // namespace

int folder_walk(const char* folder, const FolderWalk* walk)
{
    if (!folder || !walk || !walk->found)
        return FOLDER_WALK_NOT_A_FOLDER;
    // The dropped folder itself may be a link: the user chose it.
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FOLDER_WALK_NOT_A_FOLDER;
    std::string path = folder;
    return walk_level(fd, &path, 1, *walk);
}

namespace {

struct Drop {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    uint64_t generation;
};

// Made once and never released: a walk thread still running when the
// program ends finds it intact.
struct WalkState {
    std::mutex lock; // guards everything below, and each path's queueing against a cancel
    std::condition_variable ended;
    std::deque<Drop> drops;
    int running;                      // the walk thread exists
    std::atomic<uint64_t> generation; // raised by drop_walk_cancel, also read without the lock
};

WalkState& walk_state(void)
{
    static WalkState* state = new WalkState{};
    return *state;
}

std::atomic<void (*)(const char*)> walk_hook{nullptr};

// Queues one path unless the drop it belongs to has been cancelled; 1 to
// stop the walk then.
int queue_from_drop(const char* path, void* context)
{
    const uint64_t generation = *static_cast<const uint64_t*>(context);
    if (void (*hook)(const char*) = walk_hook.load())
        hook(path);
    WalkState& s = walk_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.generation.load() != generation)
        return 1;
    queue_add_path(path);
    return 0;
}

// A cancelled walk stops before the next entry, so a big folder without a
// single file to queue is not read to its end.
int drop_cancelled(void* context)
{
    return walk_state().generation.load() != *static_cast<const uint64_t*>(context);
}

void queue_drop(Drop* drop)
{
    for (const std::string& f : drop->files)
        if (queue_from_drop(f.c_str(), &drop->generation))
            return;
    const FolderWalk walk{queue_from_drop, drop_cancelled, &drop->generation};
    for (const std::string& folder : drop->folders)
        if (folder_walk(folder.c_str(), &walk) == FOLDER_WALK_STOPPED)
            return;
}

void walk_thread(void)
{
    WalkState& s = walk_state();
    for (;;) {
        Drop drop;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.drops.empty()) {
                s.running = 0;
                s.ended.notify_all();
                return;
            }
            drop = std::move(s.drops.front());
            s.drops.pop_front();
        }
        queue_drop(&drop);
    }
}

} // namespace

void drop_walk_post(std::vector<std::string> files, std::vector<std::string> folders)
{
    WalkState& s = walk_state();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.drops.push_back(Drop{std::move(files), std::move(folders), s.generation.load()});
        if (s.running)
            return;
        s.running = 1;
    }
    // std::thread reports a failure to start only by throwing.
    try {
        std::thread(walk_thread).detach();
    } catch (const std::system_error&) {
        walk_thread();
    }
}

int drop_walk_busy(void)
{
    WalkState& s = walk_state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.running || !s.drops.empty();
}

void drop_walk_cancel(void)
{
    WalkState& s = walk_state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.generation++;
    s.drops.clear();
}

int drop_walk_wait(int milliseconds)
{
    WalkState& s = walk_state();
    std::unique_lock<std::mutex> hold(s.lock);
    return s.ended.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return !s.running; }) ? 1
                                                                                                       : 0;
}

void drop_walk_set_hook(void (*hook)(const char* path)) { walk_hook.store(hook); }
