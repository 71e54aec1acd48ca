// Dropped folders: the decodable files under a folder in name order, and the
// walk thread that queues a drop's files and folders so that the window
// never waits for a big folder. Which dropped paths are folders is decided
// in main_window.cpp; the queue itself is the worker's (worker/worker.h).
#pragma once

#include <string>
#include <vector>

// The dropped folder is the first level; folders deeper than this are not entered.
enum { FOLDER_WALK_MAX_LEVELS = 16 };

enum {
    FOLDER_WALK_OK = 0,
    FOLDER_WALK_STOPPED = 1,       // `found` asked to stop
    FOLDER_WALK_NOT_A_FOLDER = -1, // `folder` cannot be opened as a folder
};

// What a walk calls back.
struct FolderWalk {
    int (*found)(const char* path, void* context); // each file; non-zero: stop
    int (*cancelled)(void* context);               // before each entry (null: never); non-zero: stop
    void* context;
};

// Calls `walk.found` with the path of each decodable regular file under
// `folder` (is_decodable_path on its name), depth-first: each folder's
// entries in byte order of their names, a subfolder's files at the
// subfolder's place. Symbolic links inside are not followed (one into the
// folder is walked where it points anyway, one out of it is no part of it),
// hidden entries (a name beginning with ".") are skipped, and a subfolder
// that cannot be read is passed over. Only the names of the folder levels
// being walked are held, one list a level. Returns one of the codes above.
int folder_walk(const char* folder, const FolderWalk* walk);

// Hands one drop to the walk thread: `files` are queued first, in order,
// then the decodable files of each of `folders` in turn; drops are taken in
// the order posted. Runs on the UI thread. When no thread can be started the drop
// is handled on the calling thread instead.
void drop_walk_post(std::vector<std::string> files, std::vector<std::string> folders);

// 1 while a posted drop is not yet wholly queued (a later drop's files then
// go through drop_walk_post, to keep their place after it).
int drop_walk_busy(void);

// For Stop Decoding and the end: drops not yet taken are forgotten, and the
// walk under way queues nothing more once this returns.
void drop_walk_cancel(void);

// Waits up to `milliseconds` for the walk thread to end. 1 when it has
// (or none ran), 0 when it is still running.
int drop_walk_wait(int milliseconds);

// Test hook, called on the walk thread before each path it queues (null: none).
void drop_walk_set_hook(void (*hook)(const char* path));
