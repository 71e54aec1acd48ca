// The rules about file names that both front ends share: which paths are
// taken for decoding (the drop filter), the name of the file a job writes
// (beside its input, or in a folder of the user's), and the names of a
// chapter's file.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the text from the path's last "." to its end is ".aac" or ".mp4",
// or ".m4a" or ".m4b" (the usual names of AAC in MP4), in any ASCII letter
// case; 0 otherwise (no dot, another extension, or a dot that only a folder
// name holds, since the tail then runs past a "/").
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

// A chapter's title made fit for a file name into `out` (`size` > 0 bytes,
// NUL-terminated, at most `size` - 1 bytes kept, never cutting a UTF-8
// character): '/' becomes '-', control characters become spaces, leading
// dots and spaces go, and spaces at either end. Returns its length.
size_t safe_file_title(const char* title, char* out, size_t size);

// The file of chapter `number` (from 1) of `count` beside `output_path`
// (a job's output, from output_path_for): "STEM - NN TITLE.EXT", NN
// zero-padded to the width of `count` (at least two digits), the title made
// safe and cut so that the file's name stays within NAME_MAX bytes;
// "STEM - NN.EXT" when the title is empty. OUTPUT_NAME_TOO_LONG when even
// that does not fit NAME_MAX or `size`.
int chapter_output_path(const char* output_path, uint32_t number, uint32_t count, const char* title,
                        char* out, size_t size);
