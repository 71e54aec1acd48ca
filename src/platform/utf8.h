// Cutting text that may or may not be UTF-8 (file names are bytes) without
// splitting a character: the window's label and the CLI's progress line
// both shorten names this way.
#pragma once

#include <cstddef>

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes, left > 0),
// or 0 when the bytes there are not one (overlong forms, surrogates and
// values past U+10FFFF included).
int utf8_sequence_length(const unsigned char* p, size_t left);

// The characters of s[0, size): each valid sequence is one, and so is each
// byte that starts none.
size_t utf8_count(const char* s, size_t size);

// The length in bytes of the longest start of s[0, size) that holds at
// most `max_chars` characters and `max_bytes` bytes; it never ends inside
// a valid sequence.
size_t utf8_cut(const char* s, size_t size, size_t max_chars, size_t max_bytes);
