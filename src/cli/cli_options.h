// The command line of brindlewok-cli: options over the four decoding values,
// the number of files decoded at once, the file arguments, and which paths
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
    const char** files; // points into argv, in the order given
};

enum {
    CLI_PARSE_OK = 0,
    CLI_PARSE_USAGE = 2, // the exit status of a usage error
};

// The most files decoded at once that -j takes.
enum { CLI_MAX_JOBS = 256 };

// Parses argv[1..argc-1]. `files` must have room for argc entries. On a usage
// error, writes a one-line reason (no newline) into `error` and returns
// CLI_PARSE_USAGE. Options may stand anywhere; "--" ends them.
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
