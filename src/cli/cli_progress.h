// The progress line brindlewok-cli redraws on a terminal: the current file's
// name and two bars, one for the file and one for the whole queue, worked out
// from SharedStatus as the window's bars are. Pure functions.
#pragma once

#include <cstdint>

// The part of `path` after its last "/" (all of it when there is none).
const char* cli_base_name(const char* path);

// The queue bar's fraction: (total - remaining + fraction) / total, 0 when
// total is 0 or less, limited to 0 .. 1.
double cli_queue_fraction(int32_t total, int32_t remaining, double fraction);

// Writes the line for `name` (may be null), the file fraction and the
// counters of one SharedStatus reading into `out` (NUL-terminated, no line
// end), at most `columns - 1` characters wide so that the cursor never
// wraps. A name too long for the room left is cut, at a character boundary,
// and ends in "...". The count shows the current file's place in the queue.
void cli_progress_line(char* out, int size, const char* name, double fraction, int32_t total,
                       int32_t remaining, int columns);

// The same line from its parts: the queue bar's fraction, and the count
// " number/total" (left out when total is 0 or less).
void cli_progress_line_at(char* out, int size, const char* name, double fraction, double queue_fraction,
                          int64_t number, int32_t total, int columns);
