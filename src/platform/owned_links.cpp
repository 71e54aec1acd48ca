// Links are judged by their own inode (opened with O_PATH | O_NOFOLLOW and
// read with readlinkat), so the link whose owner was checked is the link
// whose target is taken, whatever is renamed in between.
#include "platform/owned_links.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    MAX_LINK_HOPS = 40, // as the kernel's own limit
    OPEN_ATTEMPTS = 3,  // a link swapped in between resolving and opening
};

static int owned_by_user(uid_t owner) { return owner == geteuid() || owner == 0; }

static int copy_path(char* out, size_t size, const char* path)
{
    size_t length = strlen(path);
    if (length >= size) {
        errno = ENAMETOOLONG;
        return OWNED_LINKS_FAILED;
    }
    memcpy(out, path, length + 1);
    return OWNED_LINKS_OK;
}

int resolve_owned_links(const char* path, char* out, size_t size)
{
    int caller_errno = errno; // a success leaves it as it was, as open(2) does
    char current[PATH_MAX];
    if (copy_path(current, sizeof current, path) != OWNED_LINKS_OK)
        return OWNED_LINKS_FAILED;
    for (int hops = 0;; hops++) {
        int fd = open(current, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {
                errno = caller_errno;
                break; // nothing there yet: the name itself
            }
            return OWNED_LINKS_FAILED;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int reason = errno;
            close(fd);
            errno = reason;
            return OWNED_LINKS_FAILED;
        }
        if (!S_ISLNK(st.st_mode)) {
            close(fd);
            break;
        }
        if (!owned_by_user(st.st_uid)) {
            close(fd);
            errno = EACCES; // what the kernel says for a protected link
            return OWNED_LINKS_FOREIGN;
        }
        if (hops == MAX_LINK_HOPS) {
            close(fd);
            errno = ELOOP;
            return OWNED_LINKS_FAILED;
        }
        char target[PATH_MAX];
        ssize_t n = readlinkat(fd, "", target, sizeof target);
        int reason = errno;
        close(fd);
        if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
            errno = n < 0 ? reason : ENAMETOOLONG;
            return OWNED_LINKS_FAILED;
        }
        target[n] = '\0';
        // A relative target is taken from the link's own folder.
        const char* slash = target[0] == '/' ? nullptr : strrchr(current, '/');
        size_t folder = slash ? static_cast<size_t>(slash - current) + 1 : 0;
        if (folder + static_cast<size_t>(n) >= sizeof current) {
            errno = ENAMETOOLONG;
            return OWNED_LINKS_FAILED;
        }
        memcpy(current + folder, target, static_cast<size_t>(n) + 1);
    }
    return copy_path(out, size, current);
}

int open_owned_links(const char* path, int flags, mode_t mode, int* fd)
{
    int caller_errno = errno;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
        char name[PATH_MAX];
        int resolved = resolve_owned_links(path, name, sizeof name);
        if (resolved != OWNED_LINKS_OK)
            return resolved;
        int opened = open(name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (opened >= 0) {
            errno = caller_errno;
            *fd = opened;
            return OWNED_LINKS_OK;
        }
        if (errno != ELOOP)
            return OWNED_LINKS_FAILED;
    }
    return OWNED_LINKS_FAILED; // errno is ELOOP
}
