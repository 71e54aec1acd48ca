// The settings and log folder rule, the two paths it gives, and the notice
// when a settings file in the current directory was passed over.
#include "config/config_paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/owned_links.h"

static char settings_path[CONFIG_PATH_BYTES] = "";
static char log_path[CONFIG_PATH_BYTES] = "";
static char notice[CONFIG_PATH_BYTES + 256] = "";
// Set once the two buffers hold the resolved paths; the worker's log sink
// reads them after that.
static std::atomic<int> resolved{0};

int config_file_verdict(const char* path)
{
    char name[CONFIG_PATH_BYTES];
    int followed = resolve_owned_links(path, name, sizeof name);
    if (followed == OWNED_LINKS_FOREIGN)
        return CONFIG_FILE_FOREIGN_LINK;
    // lstat: a link put at the resolved name since then is no regular file.
    struct stat st;
    if (followed != OWNED_LINKS_OK || lstat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return CONFIG_FILE_ABSENT;
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return CONFIG_FILE_FOREIGN_OWNER;
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return CONFIG_FILE_OTHERS_WRITE;
    return CONFIG_FILE_OWN;
}

int config_folder_for(int verdict, const char* xdg_config_home, const char* home, char* out, size_t size)
{
    out[0] = '\0';
    if (verdict == CONFIG_FILE_OWN)
        return CONFIG_FOLDER_CURRENT;
    // With no per-user folder, a refused file must not be used all the same.
    int fallback = verdict == CONFIG_FILE_ABSENT ? CONFIG_FOLDER_CURRENT : CONFIG_FOLDER_NONE;
    int n;
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    if (xdg_config_home && xdg_config_home[0] == '/')
        n = snprintf(out, size, "%s/brindlewok/", xdg_config_home);
    else if (home && home[0] != '\0')
        n = snprintf(out, size, "%s/.config/brindlewok/", home);
    else
        return fallback;
    // Room is left for the longer of the two file names.
    if (n < 0 || static_cast<size_t>(n) + sizeof CONFIG_SETTINGS_NAME > size) {
        out[0] = '\0';
        return fallback;
    }
    return CONFIG_FOLDER_USER;
}

static const char* refusal_reason(int verdict)
{
    switch (verdict) {
    case CONFIG_FILE_FOREIGN_LINK:
        return "it is a link that belongs to another user";
    case CONFIG_FILE_FOREIGN_OWNER:
        return "it belongs to another user";
    case CONFIG_FILE_OTHERS_WRITE:
        return "other users may change it";
    default:
        return nullptr;
    }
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
    int verdict = config_file_verdict(CONFIG_SETTINGS_NAME);
    int kind = config_folder_for(verdict, getenv("XDG_CONFIG_HOME"), getenv("HOME"), folder, sizeof folder);
    if (kind == CONFIG_FOLDER_USER && create)
        make_folders(folder);
    // The folder rule left room for either name.
    int a = snprintf(settings_path, sizeof settings_path, "%s%s", folder, CONFIG_SETTINGS_NAME);
    int b = snprintf(log_path, sizeof log_path, "%s%s", folder, CONFIG_LOG_NAME);
    if (a < 0 || b < 0 || a >= CONFIG_PATH_BYTES || b >= CONFIG_PATH_BYTES) {
        snprintf(settings_path, sizeof settings_path, "%s", CONFIG_SETTINGS_NAME);
        snprintf(log_path, sizeof log_path, "%s", CONFIG_LOG_NAME);
        kind = refusal_reason(verdict) ? CONFIG_FOLDER_NONE : CONFIG_FOLDER_CURRENT;
    }
    if (kind == CONFIG_FOLDER_NONE)
        settings_path[0] = '\0';

    notice[0] = '\0';
    if (const char* reason = refusal_reason(verdict)) {
        if (kind == CONFIG_FOLDER_USER)
            snprintf(notice, sizeof notice,
                     "%s in the current folder is not used: %s. The settings are kept in %s instead.\n",
                     CONFIG_SETTINGS_NAME, reason, folder);
        else
            snprintf(notice, sizeof notice,
                     "%s in the current folder is not used: %s. The defaults are used and not saved.\n",
                     CONFIG_SETTINGS_NAME, reason);
    }
    // The checks leave errno set; it must not reach the next error report.
    errno = 0;
    resolved.store(1);
    return kind;
}

const char* config_settings_path(void) { return resolved.load() ? settings_path : CONFIG_SETTINGS_NAME; }

const char* config_log_path(void) { return resolved.load() ? log_path : CONFIG_LOG_NAME; }

const char* config_paths_notice(void) { return resolved.load() && notice[0] ? notice : nullptr; }
