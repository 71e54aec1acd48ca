// The --files-from list: names split at newlines or NUL bytes whatever they
// hold, empty entries left out, a last name without its terminator, a NUL
// in a list of lines refused with its line, and whole lists read from a
// file, a FIFO and standard input, however long.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_name_list.h"
#include "test_support.h"

namespace {

struct Split {
    int status;
    std::vector<std::string> names;
    size_t bad_line;
};

std::vector<std::string> names_of(const CliNameList& list)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < list.count; i++)
        names.push_back(list.names[i]);
    return names;
}

// Splits a copy of `bytes` in a buffer of exactly the room the contract
// asks for, so that ASan sees any byte read or written past it.
Split split(const std::string& bytes, char separator)
{
    char* data = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(data, bytes.data(), bytes.size());
    CliNameList list;
    Split s{0, {}, 0};
    s.status = cli_split_names(data, bytes.size(), separator, &list, &s.bad_line);
    s.names = names_of(list);
    cli_free_name_list(&list);
    return s;
}

using Names = std::vector<std::string>;

TEST(CliNameList, SplitsAtTheSeparatorWhateverTheNamesHold)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        char separator;
        Names names;
    };
    const Case cases[] = {
        {"", '\n', {}},
        {"\n\n\n", '\n', {}},
        {"a.aac\n", '\n', {"a.aac"}},
        {"a.aac", '\n', {"a.aac"}}, // no terminator after the last
        {"a b.aac\n\nc.aac\n\n", '\n', {"a b.aac", "c.aac"}},
        {" lead.aac\t\nx.aac\r\n", '\n', {" lead.aac\t", "x.aac\r"}}, // blanks are part of names
        {"\xff\xfe.aac\n\xc3(.mp4\n", '\n', {"\xff\xfe.aac", "\xc3(.mp4"}},
        {"new\nline.aac\0b.aac\0"s, '\0', {"new\nline.aac", "b.aac"}},
        {"a\0b"s, '\0', {"a", "b"}},
        {"\0\0a\0\0"s, '\0', {"a"}},
        {"\0"s, '\0', {}},
        {"\n\0"s, '\0', {"\n"}},
    };
    for (const Case& c : cases) {
        Split s = split(c.bytes, c.separator);
        EXPECT_EQ(s.status, CLI_LIST_OK) << testing::PrintToString(c.bytes);
        EXPECT_EQ(s.names, c.names) << testing::PrintToString(c.bytes);
    }
}

TEST(CliNameList, ANulByteInAListOfLinesIsRefusedWithItsLine)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        size_t line;
    };
    const Case cases[] = {{"\0"s, 1}, {"a.aac\nb\0c.aac\n"s, 2}, {"a\0b\0c\0"s, 1}, {"a\n\n\nb\0"s, 4}};
    for (const Case& c : cases) {
        Split s = split(c.bytes, '\n');
        EXPECT_EQ(s.status, CLI_LIST_NUL_IN_LINE) << testing::PrintToString(c.bytes);
        EXPECT_EQ(s.bad_line, c.line) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(s.names.empty());
    }
}

// A long list with names of every length, the bytes the list holds.
std::string long_list(char separator, Names* names)
{
    std::string bytes;
    for (int i = 0; i < 300000; i++) {
        std::string name =
            "/music/" + std::string(static_cast<size_t>(i % 97), 'x') + std::to_string(i) + ".aac";
        if (i == 1234)
            name = std::string(3000, 'y') + ".mp4";
        names->push_back(name);
        bytes += name;
        bytes += separator;
    }
    return bytes;
}

void write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

TEST(CliNameList, WholeListsFromAFileAFifoAndStandardInput)
{
    std::string dir = test_support::scratch_dir("name-list");
    Names names;
    std::string bytes = long_list('\0', &names);
    CliNameList list;

    std::string file = dir + "/list";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    write_all(fd, bytes);
    close(fd);
    ASSERT_EQ(cli_read_name_list(file.c_str(), '\0', &list, nullptr), CLI_LIST_OK);
    EXPECT_TRUE(names_of(list) == names);
    cli_free_name_list(&list);

    // A FIFO, written in pieces by another process's end.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int w = open(fifo.c_str(), O_WRONLY);
        write_all(w, bytes);
        close(w);
    });
    int read = cli_read_name_list(fifo.c_str(), '\0', &list, nullptr);
    writer.join();
    ASSERT_EQ(read, CLI_LIST_OK);
    EXPECT_TRUE(names_of(list) == names);
    cli_free_name_list(&list);

    // Standard input, a pipe here, with lines and no final newline.
    Names lines;
    std::string text = long_list('\n', &lines);
    text.pop_back();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int saved = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    std::thread feeder([&] {
        write_all(p[1], text);
        close(p[1]);
    });
    read = cli_read_name_list("-", '\n', &list, nullptr);
    feeder.join();
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_EQ(read, CLI_LIST_OK);
    EXPECT_TRUE(names_of(list) == lines);
    cli_free_name_list(&list);
}

TEST(CliNameList, AListThatCannotBeReadSaysWhy)
{
    std::string dir = test_support::scratch_dir("name-list-missing");
    CliNameList list;
    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{dir + "/none", ENOENT}, Case{dir, EISDIR}}) {
        errno = 0;
        EXPECT_EQ(cli_read_name_list(c.path.c_str(), '\n', &list, nullptr), CLI_LIST_READ_FAILED) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(list.count, 0u);
    }
}

} // namespace
