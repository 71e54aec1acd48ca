// A file written under a hidden temporary name beside its final name
// (".NAME.XXXXXX") and renamed over that name only once it is complete, so
// that a reader never sees half a file and a link, a FIFO or an older file
// at the name is replaced, never written through. The audio files and the
// settings file are written this way.
#pragma once

// Creates the temporary file beside `path`, exclusively (never through a
// link someone left there), for reading and writing, with the permissions
// any new file gets. Returns the descriptor and, in `*temp_path`, its
// malloc'd name; -1 with errno.
int temp_file_create(const char* path, char** temp_path);

// Renames `temp_path` over `path`; on failure the temporary file is removed.
// Frees `temp_path` either way. 0, or -1 with errno.
int temp_file_commit(char* temp_path, const char* path);

// Removes the temporary file and frees its name; null is let be. errno is kept.
void temp_file_discard(char* temp_path);
