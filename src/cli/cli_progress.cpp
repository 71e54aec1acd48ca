// Composition of the progress line.
#include "cli/cli_progress.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

// Composes one fixed-layout text line: name, file bar, percentage, queue bar and count. Queue
// counters become a clamped fraction and a file number, which are handed to the routine that lays
// the line out; callers with their own figures enter there directly. Nothing is shared between
// calls, and widths are measured in bytes.
const char* cli_base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static double unit(double x)
{
    // The negated test matters: NaN fails every comparison, so it lands here instead of reaching
    // the integer casts.
    if (!(x > 0.0)) // also NaN
        return 0.0;
    return x > 1.0 ? 1.0 : x;
}

double cli_queue_fraction(int32_t total, int32_t remaining, double fraction)
{
    if (total <= 0)
        return 0.0;
    // Widened first so the subtraction cannot overflow. With total 4, remaining 3 and fraction
    // 0.5, the result is (1 + 0.5) / 4 = 0.375.
    int64_t done = static_cast<int64_t>(total) - remaining;
    return unit((static_cast<double>(done) + unit(fraction)) / total);
}

static int put_bar(char* at, int cells, double fraction)
{
    // Rounding down keeps the last cell empty until the fraction reaches 1: 0.99 of 20 cells fills
    // 19.
    int filled = static_cast<int>(std::floor(unit(fraction) * cells));
    at[0] = '[';
    for (int i = 0; i < cells; i++)
        at[1 + i] = i < filled ? '#' : '.';
    at[cells + 1] = ']';
    return cells + 2;
}

void cli_progress_line(char* out, int size, const char* name, double fraction, int32_t total,
                       int32_t remaining, int columns)
{
    // The running file still counts as remaining: 5 of 5 left gives 1. With none left this gives
    // 6, hence the upper clamp.
    int64_t current = static_cast<int64_t>(total) - remaining + 1;
    if (current < 1)
        current = 1;
    if (current > total)
        current = total;
    cli_progress_line_at(out, size, name, fraction, cli_queue_fraction(total, remaining, fraction), current,
                         total, columns);
}

void cli_progress_line_at(char* out, int size, const char* name, double fraction, double queue_fraction,
                          int64_t number, int32_t total, int columns)
{
    if (size <= 0)
        return;
    char count[48] = "";
    if (total > 0)
        snprintf(count, sizeof count, " %lld/%d", static_cast<long long>(number), total);
    int count_len = static_cast<int>(strlen(count));
    int width = columns - 1;
    // " [bar] 100% [bar]" plus the count, with the name taking the rest:
    // bars of 20 cells when there is room, down to 4.
    int cells = 20;
    const int fixed = 1 + 2 + 1 + 4 + 1 + 2 + count_len;
    // Bars shrink until the name has 12 bytes. At 60 columns with " 3/10", fixed is 16, so cells
    // stops at 15 and the name gets 13.
    while (cells > 4 && width - fixed - 2 * cells < 12)
        cells--;
    int name_room = width - fixed - 2 * cells;

    char line[1024];
    int at = 0;
    if (!name)
        name = "";
    int name_len = static_cast<int>(strlen(name));
    if (name_room < 0)
        name_room = 0;
    // Keeps name, bars and count within line's 1024 bytes.
    if (name_room > 600)
        name_room = 600;
    if (name_len <= name_room) {
        memcpy(line, name, name_len);
        // A longer name with under 4 bytes of room is left out entirely, since "..." takes 3.
        at = name_len;
    } else if (name_room >= 4) {
        int keep = static_cast<int>(
            utf8_cut(name, static_cast<size_t>(name_len), SIZE_MAX, static_cast<size_t>(name_room - 3)));
        memcpy(line, name, keep);
        memcpy(line + keep, "...", 3);
        at = keep + 3;
    }
    line[at++] = ' ';
    at += put_bar(line + at, cells, fraction);
    at += snprintf(line + at, sizeof line - at, " %3d%% ",
                   static_cast<int>(std::floor(unit(fraction) * 100.0)));
    at += put_bar(line + at, cells, queue_fraction);
    memcpy(line + at, count, count_len);
    at += count_len;
    line[at] = '\0';
    // A terminal too narrow even for the bars gets the line cut.
    if (width < 0)
        width = 0;
    // Only reached when no name fitted, so the cut falls in ASCII and splits no character.
    if (at > width)
        line[width] = '\0';
    snprintf(out, size, "%s", line);
}
