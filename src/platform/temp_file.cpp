// Hidden temporary files beside the file they will replace.
#include "platform/temp_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

// Builds a hidden name in the target's own folder and opens it; the caller writes there, then ends
// with either commit or discard. Both free the name, so the pointer is dead afterwards. Sharing
// the folder keeps the rename within one file system, where it replaces the target in a single
// step. Each cleanup path saves errno, since unlink or free may change it.
int temp_file_create(const char* path, char** temp_path)
{
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const char* slash = std::strrchr(path, '/');
    size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    size_t name = std::strlen(path + folder);
    if (name > NAME_MAX - 8)
        name = NAME_MAX - 8; // "." and ".XXXXXX" must fit a file name too
    // Nine more bytes hold two dots, six letters and the NUL: "out/a.wav" gives folder 4, name 5
    // and size 18, with letters at 11 to 16 and the NUL at 17.
    size_t size = folder + name + 9;
    char* temp = static_cast<char*>(std::malloc(size));
    if (!temp)
        return -1;
    for (int attempt = 0; attempt < 100; attempt++) {
        uint8_t random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            break;
        std::snprintf(temp, size, "%.*s.%.*s.", static_cast<int>(folder), path, static_cast<int>(name),
                      path + folder);
        for (size_t i = 0; i < sizeof random; i++)
            temp[folder + name + 2 + i] = LETTERS[random[i] % (sizeof LETTERS - 1)];
        // The first letter overwrote the NUL that snprintf wrote.
        temp[size - 1] = '\0';
        int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // read back for RF64
        if (fd >= 0) {
            *temp_path = temp;
            return fd;
        }
        // Only a name already taken is worth another draw.
        if (errno != EEXIST)
            break;
    }
    int error = errno;
    std::free(temp);
    errno = error;
    return -1;
}

int temp_file_commit(char* temp_path, const char* path)
{
    int status = rename(temp_path, path);
    if (status != 0) {
        int error = errno;
        unlink(temp_path);
        errno = error;
    }
    std::free(temp_path);
    return status;
}

void temp_file_discard(char* temp_path)
{
    if (!temp_path)
        return;
    int error = errno;
    unlink(temp_path);
    std::free(temp_path);
    errno = error;
}
