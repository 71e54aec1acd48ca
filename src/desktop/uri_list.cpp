// Reading a text/uri-list into local paths.
#include "desktop/uri_list.h"

#include <cstring>
#include <strings.h>

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of one URI line, or 0 when it is not a local file.
static int local_path(const char* line, size_t n, const char* hostname, std::string* out)
{
    if (n < 5 || strncasecmp(line, "file:", 5) != 0)
        return 0;
    size_t i = 5;
    if (n - i >= 2 && line[i] == '/' && line[i + 1] == '/') {
        // An authority: the host runs to the next '/'.
        size_t host = i + 2, end = host;
        while (end < n && line[end] != '/')
            end++;
        size_t host_len = end - host;
        bool ours = host_len == 0 || (host_len == 9 && strncasecmp(line + host, "localhost", 9) == 0) ||
                    (hostname && *hostname && strlen(hostname) == host_len &&
                     strncasecmp(line + host, hostname, host_len) == 0);
        if (!ours)
            return 0;
        i = end;
    }
    if (i >= n || line[i] != '/')
        return 0;
    out->clear();
    for (; i < n; i++) {
        char c = line[i];
        if (c == '?' || c == '#')
            break; // a query or fragment is no part of a file's path
        if (c == '%' && i + 2 < n && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2]));
            i += 2;
        }
        if (c == '\0')
            return 0;
        out->push_back(c);
    }
    return 1;
}

int uri_list_local_paths(const char* data, size_t size, const char* hostname, std::vector<std::string>* paths)
{
    int added = 0;
    size_t start = 0;
    // Some senders end the list with a NUL.
    if (data) {
        const void* nul = memchr(data, '\0', size);
        if (nul)
            size = static_cast<size_t>(static_cast<const char*>(nul) - data);
    }
    std::string path;
    while (data && start < size) {
        const char* nl = static_cast<const char*>(memchr(data + start, '\n', size - start));
        size_t end = nl ? static_cast<size_t>(nl - data) : size;
        size_t len = end - start;
        const char* line = data + start;
        // Surrounding blanks and the CR of CR LF are no part of a URI.
        while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t'))
            len--;
        while (len > 0 && (*line == ' ' || *line == '\t')) {
            line++;
            len--;
        }
        if (len > 0 && line[0] != '#' && local_path(line, len, hostname, &path)) {
            paths->push_back(path);
            added++;
        }
        start = end + 1;
    }
    return added;
}
