// Inputs and the settings file are opened without blocking, checked on the
// descriptor itself and only then made blocking: opening a FIFO for reading
// would otherwise wait for a writer for ever.
#include "platform/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_regular_file(const char* path, int* fd)
{
    errno = 0;
    int opened = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0)
        return REGULAR_FILE_OPEN_FAILED;
    struct stat info;
    if (fstat(opened, &info) != 0) {
        int reason = errno;
        close(opened);
        errno = reason;
        return REGULAR_FILE_OPEN_FAILED;
    }
    if (!S_ISREG(info.st_mode)) {
        close(opened);
        errno = 0;
        return REGULAR_FILE_NOT_REGULAR;
    }
    int flags = fcntl(opened, F_GETFL);
    if (flags < 0 || fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int reason = errno;
        close(opened);
        errno = reason;
        return REGULAR_FILE_OPEN_FAILED;
    }
    *fd = opened;
    return REGULAR_FILE_OK;
}
