// Opening a file for reading only when it is a regular file: a FIFO, a
// device or a directory is refused without ever blocking on it.
#pragma once

enum {
    REGULAR_FILE_OK = 0,
    REGULAR_FILE_OPEN_FAILED = -1, // the system refused; errno says why
    REGULAR_FILE_NOT_REGULAR = -2, // opened, but no regular file; errno is 0
};

// Opens `path` read-only. With REGULAR_FILE_OK, `*fd` is a blocking
// descriptor of the very file that was checked (the check is made on the
// open descriptor, so nothing can be swapped in between); otherwise nothing
// stays open.
int open_regular_file(const char* path, int* fd);
