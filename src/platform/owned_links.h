// Following symbolic links only when they belong to the user running the
// program (or to root): a link that another user left in a folder both can
// write is never followed, so it cannot point a write at the user's files.
#pragma once

#include <cstddef>

#include <sys/types.h>

enum {
    OWNED_LINKS_OK = 0,
    OWNED_LINKS_FAILED = -1,  // the system refused; errno says why
    OWNED_LINKS_FOREIGN = -2, // a link on the way belongs to another user; errno is EACCES
};

// Follows the links at the last part of `path` while each belongs to the
// user or to root (the folders on the way are taken as they are) and puts
// the first name that is no link into `out`; that name need not exist.
// errno is kept on success.
int resolve_owned_links(const char* path, char* out, size_t size);

// open(2) of `path` with `flags` and `mode`, through owned links only. The
// name they lead to is opened with O_NOFOLLOW, so a link put there in the
// meantime is not followed either, and nothing is ever created through a
// link of another user's. With OWNED_LINKS_OK, `*fd` is open (close-on-exec)
// and errno as it was.
int open_owned_links(const char* path, int flags, mode_t mode, int* fd);
