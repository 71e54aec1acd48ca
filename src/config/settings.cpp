// The persisted settings: defaults, reading "Brindlewok.ini" line by line
// as scanf's "Key=%d" reads it (minus values that would not fit), writing
// it back whole or not at all; and the worker's JobSettings.
#include "config/settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_paths.h"
#include "platform/owned_links.h"
#include "platform/regular_file.h"
#include "platform/temp_file.h"

Settings settings{};
JobSettings job_settings{};

static const char SECTION_LINE[] = "[Brindlewok]";
enum { SECTION_LINE_LENGTH = 12 };

// A line is read in pieces of at most 255 characters, line end included.
enum { LINE_BUFFER_SIZE = 256 };

void settings_set_defaults(void)
{
    settings.Window_X = 64;
    settings.Window_Y = 64;
    settings.Always_on_top = 8;
    settings.Logerr = 0;
    settings.DecodeMode = 1;
    settings.OutputFormat = 1;
    settings.FileType = 1;
    settings.ObjectType = 1;
    settings.ExactLength = 0;
    settings.Tags = 0;
    settings.SplitChapters = 0;
}

// The number after a key, as scanf's %d reads it (blanks skipped, an
// optional sign, decimal digits, anything after them ignored), but only
// when it fits in 32 bits: a longer one would wrap to some other value.
// Returns 1 with `*value` set, or 0 for a malformed value.
static int parse_value(const char* text, int32_t* value)
{
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    int negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            return 0;
    }
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return 1;
}

// Tries the keys in the file's order; the first whose "Key=" starts the
// line and is followed by a value that fits takes it. A CR before the line
// end is harmless: the number stops at it.
static void apply_line(const char* line)
{
    struct Pattern {
        const char* key; // with its equals sign
        int32_t* value;
    };
    const Pattern patterns[] = {
        {"Window_X=", &settings.Window_X},           {"Window_Y=", &settings.Window_Y},
        {"Always_on_top=", &settings.Always_on_top}, {"Logerr=", &settings.Logerr},
        {"DecodeMode=", &settings.DecodeMode},       {"OutputFormat=", &settings.OutputFormat},
        {"FileType=", &settings.FileType},           {"ObjectType=", &settings.ObjectType},
        {"ExactLength=", &settings.ExactLength},     {"Tags=", &settings.Tags},
        {"SplitChapters=", &settings.SplitChapters},
    };
    for (const Pattern& p : patterns) {
        size_t length = strlen(p.key);
        int32_t v = 0;
        if (strncmp(line, p.key, length) == 0 && parse_value(line + length, &v)) {
            *p.value = v;
            return;
        }
    }
}

int settings_read(const char* name)
{
    // A FIFO would block the start for ever; a folder or device holds no settings.
    int fd = -1;
    int opened = open_regular_file(name, &fd);
    if (opened == REGULAR_FILE_NOT_REGULAR)
        return SETTINGS_NOT_REGULAR;
    if (opened != REGULAR_FILE_OK)
        return SETTINGS_NOT_OPENED;
    FILE* f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return SETTINGS_NOT_OPENED;
    }
    fseek(f, 0, SEEK_SET);

    char line[LINE_BUFFER_SIZE];
    // Only the first 12 characters of the first line count; trailing text
    // (or the CR of a Windows line end) is not looked at.
    if (!fgets(line, sizeof line, f) || strncmp(line, SECTION_LINE, SECTION_LINE_LENGTH) != 0) {
        fclose(f);
        return 0;
    }
    while (fgets(line, sizeof line, f))
        apply_line(line);
    fclose(f);
    return 0;
}

void settings_load(void)
{
    settings_set_defaults();
    // Only a missing (unopenable) file is created; something that is no
    // regular file is left alone.
    if (settings_read(config_settings_path()) == SETTINGS_NOT_OPENED)
        settings_save(config_settings_path());
}

int settings_save(const char* name)
{
    // The values go to a temporary file beside the settings file, which is
    // renamed over it only once written, flushed to the disk and closed: a
    // crash or a full disk mid-save leaves the old settings whole. The
    // user's own link keeps pointing at the settings (its target is
    // replaced); a link of another user's is not followed, and a file the
    // user may not write, or something that is no regular file, is never
    // replaced.
    if (!name[0])
        return -1; // no settings file (config_paths.h)
    char destination[PATH_MAX];
    if (resolve_owned_links(name, destination, sizeof destination) != OWNED_LINKS_OK)
        return -1;
    struct stat existing;
    int had_file = lstat(destination, &existing) == 0;
    if (had_file && !S_ISREG(existing.st_mode))
        return -1;
    if (had_file && faccessat(AT_FDCWD, destination, W_OK, AT_EACCESS) != 0)
        return -1;

    char* temporary = nullptr;
    int fd = temp_file_create(destination, &temporary);
    if (fd < 0)
        return -1;
    if (had_file)
        (void)fchmod(fd, existing.st_mode & 07777);
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        temp_file_discard(temporary);
        return -1;
    }
    fprintf(f, "[Brindlewok]\n");
    fprintf(f, "Window_X=%i\n", settings.Window_X);
    fprintf(f, "Window_Y=%i\n", settings.Window_Y);
    fprintf(f, "Always_on_top=%i\n", settings.Always_on_top);
    fprintf(f, "Logerr=%i\n", settings.Logerr);
    fprintf(f, "DecodeMode=%i\n", settings.DecodeMode);
    fprintf(f, "OutputFormat=%i\n", settings.OutputFormat);
    fprintf(f, "FileType=%i\n", settings.FileType);
    fprintf(f, "ObjectType=%i\n", settings.ObjectType);
    fprintf(f, "ExactLength=%i\n", settings.ExactLength);
    fprintf(f, "Tags=%i\n", settings.Tags);
    fprintf(f, "SplitChapters=%i\n", settings.SplitChapters);
    // A write that failed before the close (the stream's error flag) is a
    // failure too, even when the close itself succeeds.
    int write_failed = fflush(f) != 0 || ferror(f) || fsync(fd) != 0;
    int closed = fclose(f);
    if (closed != 0 || write_failed) {
        temp_file_discard(temporary);
        return closed != 0 ? closed : EOF;
    }
    return temp_file_commit(temporary, destination);
}

void set_job_decode_mode(int32_t value) { job_settings.decode_mode.store(value); }
void set_job_output_format(int32_t value) { job_settings.output_format.store(value); }
void set_job_file_type(int32_t value) { job_settings.file_type.store(value); }
void set_job_object_type(int32_t value) { job_settings.object_type.store(value); }
void set_job_exact_length(int32_t value) { job_settings.exact_length.store(value); }
void set_job_tags(int32_t value) { job_settings.tags.store(value); }
void set_job_split_chapters(int32_t value) { job_settings.split_chapters.store(value); }
void set_job_output_dir(const char* dir) { job_settings.output_dir.store(dir); }
void set_job_output_fd(int32_t fd) { job_settings.output_fd.store(fd); }
