// Where "Brindlewok.ini" and "tarnwel.log" live: the current directory when
// it already holds a "Brindlewok.ini" that is the user's own (a portable
// install), otherwise $XDG_CONFIG_HOME/brindlewok/ (default
// ~/.config/brindlewok/).
#pragma once

#include <cstddef>

// The two files' names, wherever they live.
inline constexpr char CONFIG_SETTINGS_NAME[] = "Brindlewok.ini";
inline constexpr char CONFIG_LOG_NAME[] = "tarnwel.log";

enum {
    CONFIG_PATH_BYTES = 4096,
    CONFIG_FOLDER_CURRENT = 0, // the current directory
    CONFIG_FOLDER_USER = 1,    // the per-user folder
    CONFIG_FOLDER_NONE = 2,    // no settings file at all: the defaults, never saved
};

// What the current directory's "Brindlewok.ini" is to the folder rule. A
// file that another user can write, or reach through a link, could make the
// program write the user's files (a link to ~/.profile saved over on Exit)
// or pick where the log goes; like ssh, only the user's own file counts.
enum {
    CONFIG_FILE_OWN = 0,           // used
    CONFIG_FILE_ABSENT = 1,        // nothing there, or no regular file: passed over quietly
    CONFIG_FILE_FOREIGN_LINK = 2,  // a link that belongs to another user
    CONFIG_FILE_FOREIGN_OWNER = 3, // a regular file that belongs to another user
    CONFIG_FILE_OTHERS_WRITE = 4,  // the user's, but group or others may write it
};

// The verdict on `path`: a regular file, reached through links owned by the
// user (or root) only, owned by the user (or root), with no write permission
// for group or others.
int config_file_verdict(const char* path);

// Works out the folder once, on the UI thread before the worker starts;
// with `create`, a missing per-user folder is made (mode 0700, parents
// too). Returns a CONFIG_FOLDER_* kind. When neither HOME nor an absolute
// XDG_CONFIG_HOME is set, or the path would not fit, the current directory
// is used (or, when its settings file was refused, no settings file).
int config_paths_resolve(int create);

// Paths of the two files; plain "Brindlewok.ini" and "tarnwel.log" (the
// current directory) until config_paths_resolve has run. The settings path
// is "" with CONFIG_FOLDER_NONE.
const char* config_settings_path(void);
const char* config_log_path(void);

// Null, or (when the last config_paths_resolve passed over a settings file
// in the current directory that is not the user's own) a line, ending in a
// newline, that says so and why, for the front end to show once.
const char* config_paths_notice(void);

// The folder rule alone, without touching any state: given the verdict on
// the current directory's settings file, the folder (with a trailing "/",
// or "" for the current directory) into `out`. Returns the kind.
int config_folder_for(int verdict, const char* xdg_config_home, const char* home, char* out, size_t size);
