// Option parsing and the path filter of brindlewok-cli.
#include "cli/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/file_names.h"
#include "job/decode_job.h"

// Turns the command line into a CliOptions and tells which paths are worth decoding. The parser
// walks the arguments once: file names are collected, plain switches are compared one by one, and
// options with a value are found through tables that name the field to set. Rules between options
// are checked after the walk, so their order on the command line does not matter. Parsing stops at
// the first error, with a message in the caller's buffer; text values and file names stay pointers
// into argv, which must outlive the options.
const char CLI_USAGE[] =
    "usage: brindlewok-cli [OPTION]... FILE...\n"
    "Decodes .aac, .mp4, .m4a and .m4b files to audio files beside them (or in a\n"
    "folder, or to standard output), or plays them. The four decoding values come\n"
    "from Brindlewok.ini (in the current directory when it is there, else in\n"
    "$XDG_CONFIG_HOME/brindlewok/, by default ~/.config/brindlewok/); it is never\n"
    "created or changed. Options override it.\n"
    "\n"
    "  --play                 play on the default sound device instead of writing files\n"
    "  --write                write files, whatever the settings file's DecodeMode\n"
    "  --format FORMAT        16, 24, 32, float, dither, dither-light, dither-medium\n"
    "                         or dither-heavy\n"
    "  --type TYPE            wav, aiff, au or dec-au\n"
    "  --object-type TYPE     main, lc, ltp or ld (for raw streams without a header)\n"
    "  -j, --jobs N           decode up to N files at once (0: one per processor;\n"
    "                         default 1); playback takes one file at a time\n"
    "  --exact-length         cut the encoder's priming and padding where an MP4 file\n"
    "                         says how long its audio is (edit list or iTunSMPB)\n"
    "  --split-chapters       write an MP4 file with chapters as one file per chapter,\n"
    "                         named \"NAME - NN TITLE\"\n"
    "  -o, --output-dir DIR   write the files into DIR (which must exist), under the\n"
    "                         names they get beside their inputs; two inputs that\n"
    "                         would give one name: the later one fails\n"
    "  -o -                   send the audio of the one FILE to standard output as a\n"
    "                         stream, and every message to standard error\n"
    "  --files-from LIST      decode the files LIST names too, one per line, after\n"
    "                         those on the command line (-: standard input)\n"
    "  -0, --null             LIST's names end in a NUL byte, not a newline, as\n"
    "                         find -print0 writes them\n"
    "  -q, --quiet            no line per file and no summary; errors and skipped\n"
    "                         names still go to standard error\n"
    "  --progress WHEN        draw the progress line never, always, or auto: when\n"
    "                         it goes to a terminal (the default, unless --quiet)\n"
    "  --tags                 copy the input's tags (title, artist, album, ...) and\n"
    "                         front cover into each file written\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 when every file decoded, 1 when any failed or was skipped,\n"
    "2 for a usage error, 130, 143 or 129 when stopped by SIGINT (Ctrl-C), SIGTERM\n"
    "or SIGHUP.\n";

// One word accepted as an option's value and the code stored for it.
struct NamedCode {
    const char* name;
    int32_t code;
};

// The words must match exactly, case included, and are repeated in CLI_USAGE, which has to be kept
// in step by hand.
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

static const NamedCode progress_names[] = {
    {"never", CLI_PROGRESS_NEVER},
    {"auto", CLI_PROGRESS_AUTO},
    {"always", CLI_PROGRESS_ALWAYS},
};

static const NamedCode object_names[] = {
    {"main", OBJECT_TYPE_MAIN},
    {"lc", OBJECT_TYPE_LC},
    {"ltp", OBJECT_TYPE_LTP},
    {"ld", OBJECT_TYPE_LD},
};

// An option that takes one word out of a fixed set. The field is a pointer to member, so one piece
// of code in cli_parse_options serves every row, and a new option of this kind needs only a word
// table and a row.
struct ValueOption {
    const char* name;
    const NamedCode* values;
    size_t value_count;
    int32_t CliOptions::*field;
};

static const ValueOption value_options[] = {
    {"--format", format_names, sizeof format_names / sizeof *format_names, &CliOptions::output_format},
    {"--type", type_names, sizeof type_names / sizeof *type_names, &CliOptions::file_type},
    {"--object-type", object_names, sizeof object_names / sizeof *object_names, &CliOptions::object_type},
    {"--progress", progress_names, sizeof progress_names / sizeof *progress_names, &CliOptions::progress},
};

// Options whose value is any text: "-x VALUE", "-xVALUE", "--name VALUE" and
// "--name=VALUE". `short_name` may be null.
struct TextOption {
    const char* short_name;
    const char* long_name;
    const char* CliOptions::*field;
};

// Tried in this order, before -j and the fixed-word options; the first match wins.
static const TextOption text_options[] = {
    {"-o", "--output-dir", &CliOptions::output_dir},
    {nullptr, "--files-from", &CliOptions::files_from},
};

// 1 when `arg` is `option`'s, with `*value` pointing at a value joined to
// it (null when the value is the next argument); 0 otherwise.
static int match_text_option(const char* arg, const TextOption& option, const char** value)
{
    size_t n = strlen(option.long_name);
    // The character after the name must end the argument or be '=', so "--output-dirs" is not
    // taken for "--output-dir". "--output-dir=x" yields "x", and "--output-dir=" yields an empty
    // text, which the caller refuses.
    if (strncmp(arg, option.long_name, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) {
        *value = arg[n] == '=' ? arg + n + 1 : nullptr;
        return 1;
    }
    // Compares two characters, so a short name must be a dash and one letter. "-oout" yields
    // "out", "-o-" yields "-", and a bare "-o" yields null.
    if (option.short_name && strncmp(arg, option.short_name, 2) == 0) {
        *value = arg[2] ? arg + 2 : nullptr;
        return 1;
    }
    return 0;
}

// Returns the parser's failure code so that a caller can write the message and leave in one
// statement. snprintf cuts a long argument to fit the buffer.
static int usage_error(char* error, int error_size, const char* what, const char* arg)
{
    snprintf(error, error_size, "%s '%s' (try --help)", what, arg);
    return CLI_PARSE_USAGE;
}

// A count for -j: digits only, 0 to CLI_MAX_JOBS.
static int parse_jobs(const char* value, int32_t* jobs)
{
    // strtol would skip leading blanks and accept a sign; demanding a digit first shuts out " 4",
    // "+4", "-1" and the empty string.
    if (value[0] < '0' || value[0] > '9')
        return -1;
    char* end = nullptr;
    errno = 0;
    long n = strtol(value, &end, 10);
    // errno catches a number too large for a long, and `end` catches trailing text as in "4x".
    // `jobs` is left untouched on failure.
    if (errno != 0 || *end != '\0' || n < 0 || n > CLI_MAX_JOBS)
        return -1;
    *jobs = static_cast<int32_t>(n);
    return 0;
}

// `files` must have room for argc - 1 entries, since every argument may be a file name; the
// options keep this array rather than copying it. The options are reset first, so after an error
// they hold whatever was parsed up to that point.
int cli_parse_options(int argc, char** argv, const char** files, CliOptions* options, char* error,
                      int error_size)
{
    *options =
        CliOptions{0, 0, -1, -1, -1, -1, 1, 0, 0, 0, files, nullptr, nullptr, 0, 0, CLI_PROGRESS_UNSET, 0};
    if (error_size > 0)
        error[0] = '\0';
    int only_files = 0;
    // These two keep the option as it was typed, for the messages about options that exclude each
    // other.
    const char* mode_option = nullptr;
    const char* dir_option = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // A lone "-" counts as a file name, and so does an empty argument. After "--" everything
        // does, even a second "--".
        if (only_files || arg[0] != '-' || strcmp(arg, "-") == 0) {
            files[options->file_count++] = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            only_files = 1;
            continue;
        }
        // Parsing goes on after --help and --version, so a bad argument later on the line is still
        // a usage error.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            options->help = 1;
            continue;
        }
        if (strcmp(arg, "--version") == 0) {
            options->version = 1;
            continue;
        }
        if (strcmp(arg, "--exact-length") == 0) {
            options->exact_length = 1;
            continue;
        }
        if (strcmp(arg, "--split-chapters") == 0) {
            options->split_chapters = 1;
            continue;
        }
        if (strcmp(arg, "--play") == 0 || strcmp(arg, "--write") == 0) {
            // The third character tells the two apart: 'p' in "--play", 'w' in "--write".
            int32_t mode = arg[2] == 'p' ? DECODE_MODE_PLAYBACK : DECODE_MODE_FILE;
            // Giving the same mode twice is harmless; only a change of mode is refused.
            if (mode_option && options->decode_mode != mode) {
                snprintf(error, error_size, "%s and %s exclude each other (try --help)", mode_option, arg);
                return CLI_PARSE_USAGE;
            }
            mode_option = arg;
            options->decode_mode = mode;
            continue;
        }
        if (strcmp(arg, "--tags") == 0) {
            options->tags = 1;
            continue;
        }
        if (strcmp(arg, "-q") == 0 || strcmp(arg, "--quiet") == 0) {
            options->quiet = 1;
            continue;
        }
        if (strcmp(arg, "-0") == 0 || strcmp(arg, "--null") == 0) {
            options->null_separated = 1;
            continue;
        }
        const TextOption* text_option = nullptr;
        const char* text = nullptr;
        for (const TextOption& o : text_options)
            if (match_text_option(arg, o, &text)) {
                text_option = &o;
                break;
            }
        if (text_option) {
            if (!text) {
                if (i + 1 >= argc)
                    return usage_error(error, error_size, "missing value for", arg);
                // The next argument is taken whatever it looks like, even with a leading dash;
                // that is what makes "-o -" work.
                text = argv[++i];
            }
            // Catches both "--output-dir=" and an empty argument after the option.
            if (text[0] == '\0') {
                snprintf(error, error_size, "invalid value '' for %s (try --help)", text_option->long_name);
                return CLI_PARSE_USAGE;
            }
            // A second list would silently replace the first and lose its names, so it is refused.
            // A repeated output directory is allowed, and the last one counts.
            if (text_option->field == &CliOptions::files_from && options->files_from) {
                snprintf(error, error_size, "--files-from may be given once (try --help)");
                return CLI_PARSE_USAGE;
            }
            if (text_option->field == &CliOptions::output_dir)
                dir_option = arg;
            options->*text_option->field = text;
            continue;
        }
        // -j N, -jN, --jobs N, --jobs=N
        const char* jobs_value = nullptr;
        int jobs_option = 0;
        // Everything that starts with "-j" is a job count, so "-jx" is reported as an invalid
        // value and not as an unknown option. "--jobs" does not match here, as its second
        // character is a dash.
        if (strncmp(arg, "-j", 2) == 0) {
            jobs_option = 1;
            jobs_value = arg[2] ? arg + 2 : nullptr;
        } else if (strcmp(arg, "--jobs") == 0) {
            jobs_option = 1;
        } else if (strncmp(arg, "--jobs=", 7) == 0) {
            jobs_option = 1;
            jobs_value = arg + 7;
        }
        if (jobs_option) {
            if (!jobs_value) {
                if (i + 1 >= argc)
                    return usage_error(error, error_size, "missing value for", arg);
                jobs_value = argv[++i];
            }
            // An empty value from "--jobs=" also ends here, because parse_jobs wants a digit
            // first.
            if (parse_jobs(jobs_value, &options->jobs) != 0) {
                snprintf(error, error_size, "invalid value '%s' for --jobs (0 to %d; try --help)", jobs_value,
                         CLI_MAX_JOBS);
                return CLI_PARSE_USAGE;
            }
            continue;
        }
        const ValueOption* option = nullptr;
        const char* value = nullptr;
        for (const ValueOption& o : value_options) {
            size_t n = strlen(o.name);
            // The same end-or-'=' test as for text options: "--type=wav" leaves "wav" as the
            // value, "--type" alone takes the next argument, and "--types" stays unknown.
            if (strncmp(arg, o.name, n) == 0 && (arg[n] == '\0' || arg[n] == '=')) {
                option = &o;
                if (arg[n] == '=')
                    value = arg + n + 1;
                break;
            }
        }
        // Last of the tests, so anything with a leading dash that no branch above claimed is
        // refused instead of being taken for a file. Joined switches such as "-q0" end here too.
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
            snprintf(error, error_size, "invalid value '%s' for %s (try --help)", value, option->name);
            return CLI_PARSE_USAGE;
        }
        // A repeated option overwrites the earlier value: "--format 16 --format 24" leaves 24
        // bits.
        options->*option->field = match->code;
    }
    // Only the command line is known here, so this does not see a playback mode that comes from
    // the settings file.
    if (dir_option && options->decode_mode == DECODE_MODE_PLAYBACK) {
        // The option may have been typed with its value joined, as in "-oout", so the message
        // names the option alone.
        snprintf(error, error_size, "%s and --play exclude each other (try --help)",
                 strncmp(dir_option, "--", 2) == 0 ? "--output-dir" : "-o");
        return CLI_PARSE_USAGE;
    }
    // Chapters become several files, which one output stream cannot keep apart.
    if (options->split_chapters && options->output_dir && strcmp(options->output_dir, CLI_STDOUT_NAME) == 0) {
        snprintf(error, error_size, "--split-chapters and -o - exclude each other (try --help)");
        return CLI_PARSE_USAGE;
    }
    // A stream's header is gone before the tags could follow the samples.
    if (options->tags && options->output_dir && strcmp(options->output_dir, CLI_STDOUT_NAME) == 0) {
        snprintf(error, error_size, "--tags and -o - exclude each other (try --help)");
        return CLI_PARSE_USAGE;
    }
    if (options->null_separated && !options->files_from) {
        snprintf(error, error_size, "-0 only says how --files-from's names end (try --help)");
        return CLI_PARSE_USAGE;
    }
    // Having no file name is no error at this point; file_count is then 0 and the caller decides
    // what that means.
    return CLI_PARSE_OK;
}

// Sorts a path by its name into accepted or one of two refusals, which cli_path_reason puts into
// words. "song" has no dot at all and is told apart first, so that its message can say the
// extension is missing and list the ones that are decoded.
int cli_check_path(const char* path)
{
    if (!strchr(path, '.'))
        return CLI_PATH_NO_EXTENSION;
    if (is_decodable_path(path))
        return CLI_PATH_ACCEPTED;
    return CLI_PATH_WRONG_EXTENSION;
}

// Gives the text for a result of cli_check_path as a string literal, never null and not to be
// freed. A new result code needs a case here.
const char* cli_path_reason(int check)
{
    switch (check) {
    case CLI_PATH_ACCEPTED:
        return "accepted";
    case CLI_PATH_NO_EXTENSION:
        return "no extension; only .aac, .mp4, .m4a and .m4b files are decoded";
    case CLI_PATH_WRONG_EXTENSION:
        return "not an .aac, .mp4, .m4a or .m4b file";
    }
    // Reached only with a value that is none of the three codes; returning a text keeps the
    // caller's message printable.
    return "unknown reason (a bug)";
}
