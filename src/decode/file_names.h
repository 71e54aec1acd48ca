// The two rules about file names that both front ends share: which paths are
// taken for decoding (the drop filter), and the name of the file a job writes
// (beside its input, or in a folder of the user's).
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the text from the path's last "." to its end is ".aac" or ".mp4",
// in any ASCII letter case; 0 otherwise (no dot, another extension, or a dot
// that only a folder name holds, since the tail then runs past a "/").
int is_decodable_path(const char* path);

// 1 when the text from the last "." of `path` to its end equals `extension`
// (".m4a", say) in any ASCII letter case; 0 otherwise, or without a dot.
int has_extension(const char* path, const char* extension);

enum {
    OUTPUT_NAME_OK = 0,
    OUTPUT_NAME_NO_EXTENSION = -1, // the file name (after the last "/") has no "."
    OUTPUT_NAME_BAD_TYPE = -2,     // a FileType outside 1 to 4
    OUTPUT_NAME_TOO_LONG = -3,     // the result does not fit `size` bytes
};

// The file a job writes for `input`: everything from the file name's last "."
// replaced by the FileType's extension (".wav", ".aif", ".au", ".au"), written
// NUL-terminated into `out`. A dot in a folder name never counts.
int output_path_for(const char* input, int32_t file_type, char* out, size_t size);

// The same name in the folder `dir` instead of beside the input: `dir`, a "/"
// unless it ends in one, and the input's file name with its last extension
// replaced. Results as for output_path_for.
int output_path_in_dir(const char* input, int32_t file_type, const char* dir, char* out, size_t size);
