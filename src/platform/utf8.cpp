// UTF-8 sequence checks and character-safe cuts.
#include "platform/utf8.h"

int utf8_sequence_length(const unsigned char* p, size_t left)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < static_cast<size_t>(n))
        return 0;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

// Bytes of the character at `at`: its sequence, or the one stray byte.
static size_t char_bytes(const unsigned char* bytes, size_t at, size_t size)
{
    int len = utf8_sequence_length(bytes + at, size - at);
    return len ? static_cast<size_t>(len) : 1;
}

size_t utf8_count(const char* s, size_t size)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
    size_t n = 0;
    for (size_t at = 0; at < size; at += char_bytes(bytes, at, size))
        n++;
    return n;
}

size_t utf8_cut(const char* s, size_t size, size_t max_chars, size_t max_bytes)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(s);
    size_t at = 0;
    for (size_t n = 0; at < size && n < max_chars; n++) {
        size_t next = at + char_bytes(bytes, at, size);
        if (next > max_bytes)
            break;
        at = next;
    }
    return at;
}
