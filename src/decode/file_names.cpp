// Drop filter and output-name rule.
#include "decode/file_names.h"

#include <cstring>

// Indexed by FileType; codes 1 to 4 only.
static const char* const output_extension_table[] = {nullptr, ".wav", ".aif", ".au", ".au"};

// ASCII-only, whatever the locale: names are UTF-8 bytes.
static int equals_ignoring_ascii_case(const char* a, const char* b)
{
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return 0;
        if (x == '\0')
            return 1;
    }
}

int has_extension(const char* path, const char* extension)
{
    const char* dot = path ? strrchr(path, '.') : nullptr;
    return dot && equals_ignoring_ascii_case(dot, extension);
}

int is_decodable_path(const char* path) { return has_extension(path, ".aac") || has_extension(path, ".mp4"); }

int output_path_for(const char* input, int32_t file_type, char* out, size_t size)
{
    const char* name = strrchr(input, '/');
    name = name ? name + 1 : input;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return OUTPUT_NAME_NO_EXTENSION;
    if (file_type < 1 || file_type > 4)
        return OUTPUT_NAME_BAD_TYPE;
    const char* extension = output_extension_table[file_type];
    size_t stem = static_cast<size_t>(dot - input);
    size_t extension_length = strlen(extension);
    if (stem + extension_length >= size)
        return OUTPUT_NAME_TOO_LONG;
    memcpy(out, input, stem);
    memcpy(out + stem, extension, extension_length + 1);
    return OUTPUT_NAME_OK;
}

int output_path_in_dir(const char* input, int32_t file_type, const char* dir, char* out, size_t size)
{
    const char* name = strrchr(input, '/');
    name = name ? name + 1 : input;
    size_t dir_length = strlen(dir);
    int slash = dir_length > 0 && dir[dir_length - 1] != '/';
    size_t prefix = dir_length + slash;
    if (prefix >= size)
        return OUTPUT_NAME_TOO_LONG;
    int status = output_path_for(name, file_type, out + prefix, size - prefix);
    if (status != OUTPUT_NAME_OK)
        return status;
    memcpy(out, dir, dir_length);
    if (slash)
        out[dir_length] = '/';
    return OUTPUT_NAME_OK;
}
