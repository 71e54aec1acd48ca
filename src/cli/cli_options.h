// The command line of brindlewok-cli: options over the four decoding values,
// the file arguments, and the filter that accepts a path as the window's
// drop filter does. Pure functions, no I/O.
#pragma once

#include <cstdint>

// A value of -1 means "not given on the command line".
struct CliOptions {
    int help;
    int version;
    int32_t decode_mode;   // --play gives DECODE_MODE_PLAYBACK
    int32_t output_format; // --format
    int32_t file_type;     // --type
    int32_t object_type;   // --object-type
    int file_count;
    const char** files;    // points into argv, in the order given
};

enum {
    CLI_PARSE_OK = 0,
    CLI_PARSE_USAGE = 2,   // the exit status of a usage error
};

// Parses argv[1..argc-1]. `files` must have room for argc entries. On a usage
// error, writes a one-line reason (no newline) into `error` and returns
// CLI_PARSE_USAGE. Options may stand anywhere; "--" ends them.
int cli_parse_options(int argc, char** argv, const char** files, CliOptions* options,
                      char* error, int error_size);

// The --help text.
extern const char CLI_USAGE[];

enum {
    CLI_PATH_ACCEPTED = 0,
    CLI_PATH_NO_EXTENSION = 1,    // no "." at all
    CLI_PATH_WRONG_EXTENSION = 2, // the text from the last "." is not .aac or .mp4
    CLI_PATH_TOO_LONG = 3,        // more than 259 characters
};

// The drop filter: accepted when the text from the last "." to the end is
// ".aac" or ".mp4" in any letter case, and the path fits a job's 259 characters.
int cli_check_path(const char* path);

// Why a path was skipped, for the message on stderr.
const char* cli_path_reason(int check);

// The name of the file a job writes for `path` and `file_type`: everything
// from the last "." replaced by the type's extension. 0 when it fits
// `size`, -1 for a type without an extension or a path without a dot.
int cli_output_path(const char* path, int32_t file_type, char* out, int size);
