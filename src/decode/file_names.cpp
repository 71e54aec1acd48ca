// Drop filter and output-name rule.
#include "decode/file_names.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

// Indexed by FileType; codes 1 to 4 only.
static const char* const output_extension_table[] = {nullptr, ".wav", ".aif", ".au", ".au"};

// ASCII-only, whatever the locale: names are UTF-8 bytes.
static int equals_ignoring_ascii_case(const char* a, const char* b)
{
    // Strings of different length need no extra test: the shorter one's NUL differs from the
    // other's byte, so neither is read past its end.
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

int is_decodable_path(const char* path)
{
    return has_extension(path, ".aac") || has_extension(path, ".mp4") || has_extension(path, ".m4a") ||
           has_extension(path, ".m4b");
}

// Fails before the first write, so `out` is untouched unless the result is OUTPUT_NAME_OK. For
// "/a/b.m4a" and type 1 the stem is 4 bytes and ".wav" adds 4, so `size` must be at least 9.
int output_path_for(const char* input, int32_t file_type, char* out, size_t size)
{
    const char* name = strrchr(input, '/');
    name = name ? name + 1 : input;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return OUTPUT_NAME_NO_EXTENSION;
    // Must come before the table lookup: entry 0 is null and nothing lies past entry 4.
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

// The file name is written first, at its final offset, and the folder in front of it only once
// that has succeeded.
int output_path_in_dir(const char* input, int32_t file_type, const char* dir, char* out, size_t size)
{
    const char* name = strrchr(input, '/');
    name = name ? name + 1 : input;
    size_t dir_length = strlen(dir);
    // An empty `dir` gets no slash, which would turn the result into a path from the root.
    int slash = dir_length > 0 && dir[dir_length - 1] != '/';
    size_t prefix = dir_length + slash;
    // Keeps `size - prefix` below from wrapping around to a huge value.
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

size_t safe_file_title(const char* title, char* out, size_t size)
{
    // Nothing hidden, nothing blank at the start.
    while (*title == '.' || *title == ' ' || (*title > 0 && *title < 0x20) || *title == 0x7F)
        title++;
    // Cut in the source, where a character the room would split is whole:
    // only ASCII bytes change below.
    size_t n = utf8_cut(title, strlen(title), SIZE_MAX, size - 1);
    // Each byte is replaced by one byte, so the cut length still holds.
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(title[i]);
        out[i] = c == '/' ? '-' : (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    // Runs after the replacement, so control characters at the end, now spaces, go too. The length
    // can drop to 0.
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = '\0';
    return n;
}

int chapter_output_path(const char* output_path, uint32_t number, uint32_t count, const char* title,
                        char* out, size_t size)
{
    const char* name = strrchr(output_path, '/');
    name = name ? name + 1 : output_path;
    const char* dot = strrchr(name, '.');
    if (!dot)
        return OUTPUT_NAME_NO_EXTENSION;
    // Two digits up to a count of 99, three from 100, four from 1000.
    int width = 2;
    for (uint32_t c = count; c >= 100; c /= 10)
        width++;
    char label[32];
    int label_length = snprintf(label, sizeof label, " - %0*u", width, static_cast<unsigned>(number));
    size_t stem = static_cast<size_t>(dot - output_path);
    size_t name_stem = static_cast<size_t>(dot - name);
    size_t extension = strlen(dot);
    // NAME_MAX limits only the last path component, hence `name_stem` here, while `size` is
    // checked against the whole path.
    size_t fixed = name_stem + static_cast<size_t>(label_length) + extension;
    if (fixed > NAME_MAX)
        return OUTPUT_NAME_TOO_LONG;
    // The title's room: what NAME_MAX leaves after the rest and a space.
    char safe[NAME_MAX + 1];
    size_t room = NAME_MAX - fixed;
    // With a room of 0, `size - 1` in safe_file_title would wrap; a room of 1 holds only the NUL.
    // The byte kept for the NUL pays for the space before the title: a room of 242 gives at most
    // 241 title bytes plus that space.
    size_t title_length = room > 1 ? safe_file_title(title, safe, room) : 0;
    size_t total =
        stem + static_cast<size_t>(label_length) + (title_length ? 1 + title_length : 0) + extension;
    if (total >= size)
        return OUTPUT_NAME_TOO_LONG;
    char* at = out;
    memcpy(at, output_path, stem);
    at += stem;
    memcpy(at, label, static_cast<size_t>(label_length));
    at += label_length;
    if (title_length) {
        *at++ = ' ';
        memcpy(at, safe, title_length);
        at += title_length;
    }
    // The extra byte is the NUL that ends the path.
    memcpy(at, dot, extension + 1);
    return OUTPUT_NAME_OK;
}
