// Option parsing and the path filter of brindlewok-cli.
#include "cli/cli_options.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "brindlewok.h"

const char CLI_USAGE[] =
    "usage: brindlewok-cli [OPTION]... FILE...\n"
    "Decodes .aac and .mp4 files to audio files beside them, or plays them.\n"
    "The four decoding values come from Brindlewok.ini in the current directory,\n"
    "else in ~/.config/brindlewok/, when it exists (it is never created or\n"
    "changed); options override them.\n"
    "\n"
    "  --play                 play on the default sound device instead of writing files\n"
    "  --format FORMAT        16, 24, 32, float, dither, dither-light, dither-medium\n"
    "                         or dither-heavy\n"
    "  --type TYPE            wav, aiff, au or dec-au\n"
    "  --object-type TYPE     main, lc, ltp or ld (for raw streams without a header)\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 when every file decoded, 1 when any failed or was skipped,\n"
    "2 for a usage error, 130 when interrupted.\n";

struct NamedCode {
    const char* name;
    int32_t code;
};

static const NamedCode format_names[] = {
    {"16", OUTPUT_FORMAT_16BIT},
    {"24", OUTPUT_FORMAT_24BIT},
    {"32", OUTPUT_FORMAT_32BIT},
    {"float", OUTPUT_FORMAT_FLOAT},
    {"dither", OUTPUT_FORMAT_16BIT_DITHER},
    {"dither-light", OUTPUT_FORMAT_16BIT_SHAPED_LIGHT},
    {"dither-medium", OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM},
    {"dither-heavy", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY},
};

static const NamedCode type_names[] = {
    {"wav", FILE_TYPE_WAV},
    {"aiff", FILE_TYPE_AIFF},
    {"au", FILE_TYPE_SUN_AU},
    {"dec-au", FILE_TYPE_DEC_AU},
};

static const NamedCode object_names[] = {
    {"main", OBJECT_TYPE_MAIN},
    {"lc", OBJECT_TYPE_LC},
    {"ltp", OBJECT_TYPE_LTP},
    {"ld", OBJECT_TYPE_LD},
};

struct ValueOption {
    const char* name;
    const NamedCode* values;
    size_t value_count;
    int32_t CliOptions::*field;
};

static const ValueOption value_options[] = {
    {"--format", format_names, sizeof format_names / sizeof *format_names,
     &CliOptions::output_format},
    {"--type", type_names, sizeof type_names / sizeof *type_names, &CliOptions::file_type},
    {"--object-type", object_names, sizeof object_names / sizeof *object_names,
     &CliOptions::object_type},
};

static int usage_error(char* error, int error_size, const char* what, const char* arg)
{
    snprintf(error, error_size, "%s '%s' (try --help)", what, arg);
    return CLI_PARSE_USAGE;
}

int cli_parse_options(int argc, char** argv, const char** files, CliOptions* options,
                      char* error, int error_size)
{
    *options = CliOptions{0, 0, -1, -1, -1, -1, 0, files};
    if (error_size > 0)
        error[0] = '\0';
    int only_files = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (only_files || arg[0] != '-' || strcmp(arg, "-") == 0) {
            files[options->file_count++] = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            only_files = 1;
            continue;
        }
        if (strcmp(arg, "--help") == 0) {
            options->help = 1;
            continue;
        }
        if (strcmp(arg, "--version") == 0) {
            options->version = 1;
            continue;
        }
        if (strcmp(arg, "--play") == 0) {
            options->decode_mode = DECODE_MODE_PLAYBACK;
            continue;
        }
        const ValueOption* option = nullptr;
        const char* value = nullptr;
        for (const ValueOption& o : value_options) {
            size_t n = strlen(o.name);
            if (strncmp(arg, o.name, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) {
                option = &o;
                if (arg[n] == '=')
                    value = arg + n + 1;
                break;
            }
        }
        if (!option)
            return usage_error(error, error_size, "unknown option", arg);
        if (!value) {
            if (i + 1 >= argc)
                return usage_error(error, error_size, "missing value for", arg);
            value = argv[++i];
        }
        const NamedCode* match = nullptr;
        for (size_t k = 0; k < option->value_count; k++)
            if (strcmp(value, option->values[k].name) == 0)
                match = &option->values[k];
        if (!match) {
            snprintf(error, error_size, "invalid value '%s' for %s (try --help)", value,
                     option->name);
            return CLI_PARSE_USAGE;
        }
        options->*option->field = match->code;
    }
    return CLI_PARSE_OK;
}

// A job's input path holds at most 259 characters (the window's drop buffer).
static const size_t MAX_JOB_PATH = 259;

int cli_check_path(const char* path)
{
    const char* dot = strrchr(path, '.');
    if (!dot)
        return CLI_PATH_NO_EXTENSION;
    if (strcasecmp(dot, ".aac") != 0 && strcasecmp(dot, ".mp4") != 0)
        return CLI_PATH_WRONG_EXTENSION;
    if (strlen(path) > MAX_JOB_PATH)
        return CLI_PATH_TOO_LONG;
    return CLI_PATH_ACCEPTED;
}

const char* cli_path_reason(int check)
{
    switch (check) {
    case CLI_PATH_ACCEPTED: return "accepted";
    case CLI_PATH_NO_EXTENSION: return "no extension; only .aac and .mp4 files are decoded";
    case CLI_PATH_WRONG_EXTENSION: return "not an .aac or .mp4 file";
    case CLI_PATH_TOO_LONG: return "path longer than 259 characters";
    }
    return "unknown reason (a bug)";
}

int cli_output_path(const char* path, int32_t file_type, char* out, int size)
{
    static const char* const extensions[] = {nullptr, ".wav", ".aif", ".au", ".au"};
    if (file_type < 1 || file_type > 4)
        return -1;
    const char* dot = strrchr(path, '.');
    if (!dot)
        return -1;
    int n = snprintf(out, size, "%.*s%s", static_cast<int>(dot - path), path, extensions[file_type]);
    return (n >= 0 && n < size) ? 0 : -1;
}
