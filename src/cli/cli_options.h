// The command line of brindlewok-cli: options over the four decoding values,
// the number of files decoded at once, where the outputs and the messages
// go, the file arguments (and the list file naming more), and which paths
// are taken. Pure functions, no I/O.
#pragma once

#include <cstdint>

// A value of -1 means "not given on the command line".
struct CliOptions {
    int help;
    int version;
    int32_t decode_mode;    // --play gives DECODE_MODE_PLAYBACK, --write DECODE_MODE_FILE
    int32_t output_format;  // --format
    int32_t file_type;      // --type
    int32_t object_type;    // --object-type
    int32_t jobs;           // -j, --jobs: files at once; 0 one per core
    int32_t exact_length;   // --exact-length: 1, else 0
    int32_t split_chapters; // --split-chapters: 1, else 0
    int file_count;
    const char** files;     // points into argv, in the order given
    const char* output_dir; // -o, --output-dir: null beside the inputs; "-" standard output
    const char* files_from; // --files-from: a file naming more inputs ("-" standard input), or null
    int null_separated;     // -0, --null: its names end in NUL bytes, not in newlines
    int quiet;              // -q, --quiet: no line per file and no summary
    int32_t progress;       // --progress: a CliProgressWhen
    int32_t tags;           // --tags: the input's tags and cover go into each file
};

// When the progress line is drawn.
enum CliProgressWhen : int32_t {
    CLI_PROGRESS_NEVER = 0,
    CLI_PROGRESS_AUTO = 1, // when its stream is a terminal; never with --quiet
    CLI_PROGRESS_ALWAYS = 2,
    CLI_PROGRESS_UNSET = -1,
};

// The name that -o takes for standard output.
inline constexpr char CLI_STDOUT_NAME[] = "-";

enum {
    CLI_PARSE_OK = 0,
    CLI_PARSE_USAGE = 2, // the exit status of a usage error
};

// The most files decoded at once that -j takes.
enum { CLI_MAX_JOBS = 256 };

// Parses argv[1..argc-1]. `files` must have room for argc entries. On a usage
// error, writes a one-line reason (no newline) into `error` and returns
// CLI_PARSE_USAGE. Options may stand anywhere; "--" ends them. Of an option
// given twice the last counts, except --files-from, which may be given once.
int cli_parse_options(int argc, char** argv, const char** files, CliOptions* options, char* error,
                      int error_size);

// The --help text.
extern const char CLI_USAGE[];

enum {
    CLI_PATH_ACCEPTED = 0,
    CLI_PATH_NO_EXTENSION = 1,    // no "." at all
    CLI_PATH_WRONG_EXTENSION = 2, // the text from the last "." is none of the four
};

// The window's drop filter: .aac, .mp4 and the usual names of AAC in MP4,
// .m4a and .m4b, in any letter case. Any length: the system, not a buffer of
// ours, decides which paths exist.
int cli_check_path(const char* path);

// Why a path was skipped, for the message on stderr.
const char* cli_path_reason(int check);
