// The local file paths of a drop: a text/uri-list as file managers send it
// (one URI a line, LF or CR LF, '#' comment lines, percent-encoded bytes).
// Plain bytes in and out, so any file name survives, UTF-8 or not.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Appends to `paths`, in order, the path of every file: URI that names this
// machine (no host, "localhost" or `hostname`, which may be null). Other
// schemes, other hosts, relative paths and paths with an encoded NUL are
// skipped. Returns the number of paths appended.
int uri_list_local_paths(const char* data, size_t size, const char* hostname,
                         std::vector<std::string>* paths);
