// Where "Brindlewok.ini" and "tarnwel.log" live: the current directory when
// it already holds "Brindlewok.ini" (a portable install), otherwise
// $XDG_CONFIG_HOME/brindlewok/ (default ~/.config/brindlewok/).
#pragma once

#include <cstddef>

// The two files' names, wherever they live.
inline constexpr char CONFIG_SETTINGS_NAME[] = "Brindlewok.ini";
inline constexpr char CONFIG_LOG_NAME[] = "tarnwel.log";

enum {
    CONFIG_PATH_BYTES = 4096,
    CONFIG_FOLDER_CURRENT = 0, // the current directory
    CONFIG_FOLDER_USER = 1,    // the per-user folder
};

// Works out the folder once, on the UI thread before the worker starts;
// with `create`, a missing per-user folder is made (mode 0700, parents
// too). Returns CONFIG_FOLDER_CURRENT or CONFIG_FOLDER_USER. When neither
// HOME nor an absolute XDG_CONFIG_HOME is set, or the path would not fit,
// the current directory is used.
int config_paths_resolve(int create);

// Paths of the two files; plain "Brindlewok.ini" and "tarnwel.log" (the
// current directory) until config_paths_resolve has run.
const char* config_settings_path(void);
const char* config_log_path(void);

// The folder rule alone, without touching any state: the folder (with a
// trailing "/", or "" for the current directory) into `out`. Returns the
// CONFIG_FOLDER_* kind.
int config_folder_for(const char* xdg_config_home, const char* home, char* out, size_t size);
