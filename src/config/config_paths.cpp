// The settings and log folder rule, and the two paths it gives.
#include "config/config_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>


static char settings_path[CONFIG_PATH_BYTES] = "";
static char log_path[CONFIG_PATH_BYTES] = "";
// Set once the two buffers hold the resolved paths; the worker's log sink
// reads them after that.
static std::atomic<int> resolved{0};

static int is_regular_file(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int config_folder_for(const char* xdg_config_home, const char* home, char* out, size_t size)
{
    out[0] = '\0';
    if (is_regular_file(CONFIG_SETTINGS_NAME))
        return CONFIG_FOLDER_CURRENT;
    int n;
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    if (xdg_config_home && xdg_config_home[0] == '/')
        n = snprintf(out, size, "%s/brindlewok/", xdg_config_home);
    else if (home && home[0] != '\0')
        n = snprintf(out, size, "%s/.config/brindlewok/", home);
    else
        return CONFIG_FOLDER_CURRENT;
    // Room is left for the longer of the two file names.
    if (n < 0 || static_cast<size_t>(n) + sizeof CONFIG_SETTINGS_NAME > size) {
        out[0] = '\0';
        return CONFIG_FOLDER_CURRENT;
    }
    return CONFIG_FOLDER_USER;
}

// mkdir -p for `folder` (which ends in "/"); existing parts are fine.
static void make_folders(char* folder)
{
    for (char* p = folder + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
            *p = '/';
            break;
        }
        *p = '/';
    }
    // A failure here shows later as a settings file that cannot be written;
    // the errno it leaves must not reach the next error report.
    errno = 0;
}

int config_paths_resolve(int create)
{
    char folder[CONFIG_PATH_BYTES];
    int kind = config_folder_for(getenv("XDG_CONFIG_HOME"), getenv("HOME"), folder, sizeof folder);
    if (kind == CONFIG_FOLDER_USER && create)
        make_folders(folder);
    // The folder rule left room for either name.
    int a = snprintf(settings_path, sizeof settings_path, "%s%s", folder, CONFIG_SETTINGS_NAME);
    int b = snprintf(log_path, sizeof log_path, "%s%s", folder, CONFIG_LOG_NAME);
    if (a < 0 || b < 0 || a >= CONFIG_PATH_BYTES || b >= CONFIG_PATH_BYTES) {
        snprintf(settings_path, sizeof settings_path, "%s", CONFIG_SETTINGS_NAME);
        snprintf(log_path, sizeof log_path, "%s", CONFIG_LOG_NAME);
        kind = CONFIG_FOLDER_CURRENT;
    }
    resolved.store(1);
    return kind;
}

const char* config_settings_path(void) { return resolved.load() ? settings_path : CONFIG_SETTINGS_NAME; }

const char* config_log_path(void) { return resolved.load() ? log_path : CONFIG_LOG_NAME; }
