// Reading and splitting the --files-from list.
#include "cli/cli_name_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Turns a block of bytes, given by the caller or read whole from a file or standard input, into an
// array of names that point into that same block. The reader grows its buffer with one byte always
// spare, because the splitter writes a separator just past the end. Ownership of the block passes
// to the list on entry to the splitter, and each failure path releases it, so a caller frees only
// a list it got with success.
int cli_split_names(char* data, size_t size, char separator, CliNameList* list, size_t* bad_line)
{
    *list = CliNameList{data, nullptr, 0};
    // The list already owns `data` here, so a non-null block of size 0 is still released by
    // cli_free_name_list.
    if (!data || size == 0)
        return CLI_LIST_OK;
    if (separator != '\0') {
        // The line of the first NUL byte, if there is one.
        const char* nul = static_cast<const char*>(std::memchr(data, '\0', size));
        if (nul) {
            size_t line = 1;
            for (const char* p = data; p < nul; p++)
                line += *p == separator;
            if (bad_line)
                *bad_line = line;
            cli_free_name_list(list);
            return CLI_LIST_NUL_IN_LINE;
        }
    }
    data[size] = separator; // ends the last entry like the others
    size_t entries = 0;
    // Counts a separator only when a name ends there, so "a\n\nb" gives 2 entries; this must agree
    // with the filling loop's i > start, or the array would overflow.
    for (size_t i = 0; i <= size; i++)
        entries += data[i] == separator && i > 0 && data[i - 1] != separator;
    // At least one slot, since malloc(0) may return null and would look like a lack of memory.
    list->names = static_cast<const char**>(std::malloc((entries > 0 ? entries : 1) * sizeof(const char*)));
    if (!list->names) {
        cli_free_name_list(list);
        return CLI_LIST_NO_MEMORY;
    }
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (data[i] != separator)
            continue;
        data[i] = '\0';
        if (i > start)
            list->names[list->count++] = data + start;
        start = i + 1;
    }
    return CLI_LIST_OK;
}

int cli_read_name_list(const char* path, char separator, CliNameList* list, size_t* bad_line)
{
    *list = CliNameList{nullptr, nullptr, 0};
    int from_stdin = std::strcmp(path, "-") == 0;
    int fd = from_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CLI_LIST_READ_FAILED;
    size_t capacity = 1 << 16;
    size_t size = 0;
    char* data = static_cast<char*>(std::malloc(capacity));
    int status = data ? CLI_LIST_OK : CLI_LIST_NO_MEMORY;
    while (status == CLI_LIST_OK) {
        // One byte stays free for the terminator of the last entry.
        if (capacity - size < 2) {
            char* bigger =
                capacity <= SIZE_MAX / 2 ? static_cast<char*>(std::realloc(data, capacity * 2)) : nullptr;
            // A failed realloc leaves the old block allocated, so `data` still holds it for the
            // release below.
            if (!bigger) {
                status = CLI_LIST_NO_MEMORY;
                break;
            }
            data = bigger;
            capacity *= 2;
        }
        // The room is at least one byte here, so a result of 0 means the end of the input and not
        // a full buffer.
        ssize_t n = read(fd, data + size, capacity - size - 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            status = CLI_LIST_READ_FAILED;
        else if (n == 0)
            break;
        else
            size += static_cast<size_t>(n);
    }
    // close and free may change errno, which the caller reads for the reason.
    int error = errno;
    if (!from_stdin)
        close(fd);
    if (status != CLI_LIST_OK) {
        std::free(data);
        errno = error;
        return status;
    }
    return cli_split_names(data, size, separator, list, bad_line);
}

void cli_free_name_list(CliNameList* list)
{
    std::free(list->names);
    std::free(list->data);
    *list = CliNameList{nullptr, nullptr, 0};
}
