// The list of input names that --files-from reads: one name per line, or per
// NUL byte with -0 (so that any name a system allows, a newline in it
// included, can be given), read whole from a file or from standard input.
#pragma once

#include <cstddef>

struct CliNameList {
    char* data;         // the list's bytes, each name NUL-terminated in place
    const char** names; // into data, in the list's order; empty entries are left out
    size_t count;
};

enum {
    CLI_LIST_OK = 0,
    CLI_LIST_READ_FAILED = -1, // the system refused; errno says why
    CLI_LIST_NO_MEMORY = -2,
    CLI_LIST_NUL_IN_LINE = -3, // a newline-separated list holds a NUL byte
};

// Splits the `size` bytes at `data`, which must have one more byte of room
// after them, at every `separator` ('\n' or '\0'), in place; the last entry
// needs no separator after it. The list takes `data` over (null and 0 give
// an empty list). A NUL byte in a list of lines is refused, with `*bad_line`
// its line, from 1: no name holds one, and such a list was most likely
// meant for -0. On failure `data` is released and the list is empty.
int cli_split_names(char* data, size_t size, char separator, CliNameList* list, size_t* bad_line);

// Reads `path` ("-": standard input) to its end and splits it as above.
// Any kind of file that can be read is taken: a pipe, a FIFO, a terminal.
int cli_read_name_list(const char* path, char separator, CliNameList* list, size_t* bad_line);

void cli_free_name_list(CliNameList* list);
