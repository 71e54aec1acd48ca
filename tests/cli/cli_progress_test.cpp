// The terminal's progress line: bars as the window works them out, and a
// line that always fits the terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli/cli_progress.h"

namespace {

std::string line(const char* name, double fraction, int32_t total, int32_t remaining, int columns)
{
    char out[1024];
    cli_progress_line(out, sizeof out, name, fraction, total, remaining, columns);
    return out;
}

TEST(CliProgress, QueueFractionAsTheWindowComputesIt)
{
    EXPECT_DOUBLE_EQ(cli_queue_fraction(5, 2, 0.5), 0.7); // fourth of five, half done
    EXPECT_DOUBLE_EQ(cli_queue_fraction(3, 3, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(cli_queue_fraction(0, 0, 0.4), 0.0);  // idle: empty bar
    EXPECT_DOUBLE_EQ(cli_queue_fraction(0, -1, 0.4), 0.0); // an uncounted file
    EXPECT_DOUBLE_EQ(cli_queue_fraction(2, -1, 0.5), 1.0); // below 0 remaining: full, not past it
    EXPECT_DOUBLE_EQ(cli_queue_fraction(1, 1, 1.025), 1.0);
}

TEST(CliProgress, LineShowsNameBothBarsAndTheCount)
{
    EXPECT_EQ(line("song.aac", 0.5, 4, 3, 80),
              "song.aac [##########..........]  50% [#######.............] 2/4");
    // Fraction above 1 (the raw path's last report) fills the bar and no more.
    EXPECT_EQ(line("a.aac", 1.025, 1, 1, 80), "a.aac [####################] 100% [####################] 1/1");
    // Idle or uncounted: no count, empty queue bar; a NaN draws nothing.
    EXPECT_EQ(line("a.aac", NAN, 0, 0, 80), "a.aac [....................]   0% [....................]");
    EXPECT_EQ(line(nullptr, 0.0, 2, 2, 80), " [....................]   0% [....................] 1/2");
}

TEST(CliProgress, LineFitsEveryWidth)
{
    std::string long_name(300, 'n');
    for (int columns : {1, 2, 10, 20, 30, 40, 60, 80, 132, 400}) {
        std::string l = line(long_name.c_str(), 0.3, 12, 5, columns);
        EXPECT_LE(static_cast<int>(l.size()), columns - 1 > 0 ? columns - 1 : 0) << columns;
    }
    std::string narrow = line(long_name.c_str(), 0.3, 12, 5, 60);
    EXPECT_EQ(narrow.size(), 59u);
    EXPECT_EQ(narrow.substr(0, 4), "nnnn");
    EXPECT_NE(narrow.find("... ["), std::string::npos);
}

TEST(CliProgress, LongNamesAreCutAtACharacterBoundary)
{
    // "é" is two bytes; no cut may leave half of one.
    std::string name;
    for (int i = 0; i < 100; i++)
        name += "\xc3\xa9";
    for (int columns = 30; columns < 80; columns++) {
        std::string l = line(name.c_str(), 0.0, 1, 1, columns);
        size_t dots = l.find("...");
        ASSERT_NE(dots, std::string::npos);
        EXPECT_EQ(dots % 2, 0u) << columns;
    }
}

TEST(CliProgress, BaseName)
{
    EXPECT_STREQ(cli_base_name("/m/x/song.aac"), "song.aac");
    EXPECT_STREQ(cli_base_name("song.aac"), "song.aac");
    EXPECT_STREQ(cli_base_name("/m/"), "");
}

} // namespace
