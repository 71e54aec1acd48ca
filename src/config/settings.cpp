// The eight persisted settings: defaults, reading "Brindlewok.ini" line by
// line with scanf patterns, writing it back; and the worker's JobSettings.
#include "config/settings.h"

#include <cstdio>
#include <cstring>

#include "config/config_paths.h"

Settings settings{};
JobSettings job_settings{};
const char SETTINGS_FILE_NAME[] = "Brindlewok.ini";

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
}

// Tries the key patterns in the file's order; the first that converts one
// integer takes it. A CR before the line end is harmless: %d stops at it.
static void apply_line(const char* line)
{
    struct Pattern {
        const char* format;
        int32_t* value;
    };
    const Pattern patterns[] = {
        {"Window_X=%d", &settings.Window_X},
        {"Window_Y=%d", &settings.Window_Y},
        {"Always_on_top=%d", &settings.Always_on_top},
        {"Logerr=%d", &settings.Logerr},
        {"DecodeMode=%d", &settings.DecodeMode},
        {"OutputFormat=%d", &settings.OutputFormat},
        {"FileType=%d", &settings.FileType},
        {"ObjectType=%d", &settings.ObjectType},
    };
    for (const Pattern& p : patterns) {
        int v = 0;
        if (sscanf(line, p.format, &v) == 1) {
            *p.value = v;
            return;
        }
    }
}

int settings_read(const char* name)
{
    FILE* f = fopen(name, "r");
    if (!f)
        return -1;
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
    if (settings_read(config_settings_path()) != 0)
        settings_save(config_settings_path());
}

int settings_save(const char* name)
{
    FILE* f = fopen(name, "w");
    if (!f)
        return -1;
    fprintf(f, "[Brindlewok]\n");
    fprintf(f, "Window_X=%i\n", settings.Window_X);
    fprintf(f, "Window_Y=%i\n", settings.Window_Y);
    fprintf(f, "Always_on_top=%i\n", settings.Always_on_top);
    fprintf(f, "Logerr=%i\n", settings.Logerr);
    fprintf(f, "DecodeMode=%i\n", settings.DecodeMode);
    fprintf(f, "OutputFormat=%i\n", settings.OutputFormat);
    fprintf(f, "FileType=%i\n", settings.FileType);
    fprintf(f, "ObjectType=%i\n", settings.ObjectType);
    // A write that failed before the close (the stream's error flag) is a
    // failure too, even when the close itself succeeds.
    int write_failed = ferror(f);
    int closed = fclose(f);
    if (closed != 0)
        return closed;
    return write_failed ? EOF : 0;
}

void set_job_decode_mode(int32_t value) { job_settings.decode_mode.store(value); }
void set_job_output_format(int32_t value) { job_settings.output_format.store(value); }
void set_job_file_type(int32_t value) { job_settings.file_type.store(value); }
void set_job_object_type(int32_t value) { job_settings.object_type.store(value); }
