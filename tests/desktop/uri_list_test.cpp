// A drop's text/uri-list as file managers send it, read into local paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/uri_list.h"

namespace {

// Feeds raw list bytes to uri_list_local_paths and compares the paths it yields, in order,
// together with the count it returns. The first test walks a table of lists with a fixed host
// name; the second covers null and empty input.
struct Case {
    const char* what;
    // A std::string with its own length, since one list has a NUL in the middle and must reach the
    // parser whole.
    std::string list;
    std::vector<std::string> paths;
};

TEST(UriList, ReadsWhatFileManagersSend)
{
    // Built by count: a "\0" literal appended as a C string would add nothing.
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"one file, CR LF", "file:///home/a/song.aac\r\n", {"/home/a/song.aac"}},
        {"no line end", "file:///home/a/song.aac", {"/home/a/song.aac"}},
        {"LF only, in order",
         "file:///a/1.aac\nfile:///a/2.mp4\nfile:///a/3.txt\n",
         {"/a/1.aac", "/a/2.mp4", "/a/3.txt"}},
        {"percent-encoded space and UTF-8",
         "file:///m/my%20song%20%C3%BC.aac\r\n",
         {"/m/my song \xC3\xBC.aac"}},
        {"lower-case escapes, raw UTF-8", "file:///m/%c3%a9t\xC3\xA9.aac", {"/m/\xC3\xA9t\xC3\xA9.aac"}},
        {"bytes that are not UTF-8 survive", "file:///m/%FF%FE.aac", {"/m/\xFF\xFE.aac"}},
        {"localhost and our host",
         "file://localhost/a.aac\r\nfile://box/b.aac\r\nfile://other/c.aac\r\n",
         {"/a.aac", "/b.aac"}},
        {"single-slash form", "file:/a/b.aac", {"/a/b.aac"}},
        {"comments and blank lines", "# from a file manager\r\n\r\nfile:///x.aac\r\n", {"/x.aac"}},
        {"other schemes are no files",
         "http://example.com/a.aac\r\nsmb://s/a.aac\r\nfile:///ok.aac",
         {"/ok.aac"}},
        {"relative and empty file URIs", "file:a.aac\nfile://\nfile:///\n", {"/"}},
        {"an encoded NUL spoils the path", "file:///a%00b.aac\nfile:///c.aac\n", {"/c.aac"}},
        {"a trailing NUL ends the list", "file:///a.aac\r\n" + nul + "file:///b.aac", {"/a.aac"}},
        {"query and fragment are no part of it", "file:///a.aac?x#y", {"/a.aac"}},
        {"broken escapes stay as they are",
         "file:///a%2.aac\nfile:///b%zz.aac\nfile:///c%",
         {"/a%2.aac", "/b%zz.aac", "/c%"}},
        {"upper-case scheme", "FILE:///A.AAC", {"/A.AAC"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        // The host name "box" decides the host case: localhost and box count as local, other does
        // not, so three lines give two paths and n is 2.
        int n = uri_list_local_paths(c.list.data(), c.list.size(), "box", &paths);
        EXPECT_EQ(paths, c.paths) << c.what;
        EXPECT_EQ(n, static_cast<int>(c.paths.size())) << c.what;
    }
}

TEST(UriList, NothingFromNothing)
{
    std::vector<std::string> paths;
    // The length of 10 is deliberate: a null list must give 0 even when the size claims there are
    // bytes. The host name is null in both calls too.
    EXPECT_EQ(uri_list_local_paths(nullptr, 10, nullptr, &paths), 0);
    EXPECT_EQ(uri_list_local_paths("", 0, nullptr, &paths), 0);
    EXPECT_TRUE(paths.empty());
}

} // namespace
