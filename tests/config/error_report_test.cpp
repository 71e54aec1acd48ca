// The two error sinks: what lands in "tarnwel.log" and in the message box,
// checked against the runtime's own errno texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config/error_report.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace {

// One call to the message box, kept as owned strings so a test can check it after the sink has
// returned.
struct BoxCall {
    std::string caption;
    std::string text;
    int icon;
};

// Shared by the whole executable and added to by recording_message_box. SetUp empties it, and a
// test that reports more than once clears it again before counting calls.
std::vector<BoxCall> box_calls;

int recording_message_box(const char* caption, const char* text, int icon)
{
    box_calls.push_back({caption, text, icon});
    return 7; // anything but the default's result, to see it passed through
}

// A file that can't be read yields "<missing>", so a comparison with the expected text fails and
// shows why.
std::string read_bytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!test_support::read_file(path, &bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

// getline drops the final newline, so "a\n" and "a" both give one line, while "a\n\n" gives "a"
// and "". An empty last element in an expected list therefore stands for a blank line in the log.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The ASSERT leaves only this helper when the file can't be opened; the calling test goes on.
void write_bytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The runtime's text for an error number: the reference for every suffix.
std::string runtime_text(int number) { return strerror(number); }

// Runs each test in its own scratch directory, because the log is opened by the relative name
// "tarnwel.log". The sink, the file name and the message box are process-wide, so TearDown puts
// them back for the next test.
class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the chdir, or TearDown would have no way back.
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        dir_ = test_support::scratch_dir("error_report");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        box_calls.clear();
        platform_set_message_box(recording_message_box);
    }
    void TearDown() override
    {
        platform_set_message_box(nullptr);
        select_error_sink(0);
        set_error_file_name(nullptr);
        ASSERT_EQ(chdir(old_cwd_), 0);
    }

    char old_cwd_[4096];
    std::string dir_;
};

// SetUp selects no sink, so the first check sees the startup value. Run after another test, it
// would see the result of TearDown's select_error_sink(0) instead.
TEST_F(ErrorReport, SinkStartsAsMessageBoxAndFollowsTheSelection)
{
    // First test in this executable: nothing has selected a sink yet.
    EXPECT_EQ(error_sink.load(), &report_to_message_box);
    select_error_sink(8);
    EXPECT_EQ(current_error_sink(), &report_to_log_file);
    select_error_sink(1);
    EXPECT_EQ(current_error_sink(), &report_to_log_file);
    select_error_sink(0);
    EXPECT_EQ(current_error_sink(), &report_to_message_box);
}

TEST_F(ErrorReport, MissingInputFileInTheLog)
{
    const std::string path = dir_ + "/missing.aac";
    set_error_file_name(path.c_str());
    select_error_sink(8);

    // As the raw stream decoder does it: open, and report the failure at once.
    FILE* f = fopen(path.c_str(), "rb");
    // The sink takes its suffix from the errno fopen left, so nothing that could change errno may
    // come between the two.
    if (!f)
        current_error_sink()("Error opening file: %s\n", path.c_str());
    ASSERT_EQ(f, nullptr);
    // The report clears errno once it has used it, so the next report doesn't repeat the same
    // error.
    EXPECT_EQ(errno, 0);

    // The newline ending the message puts the suffix on a line of its own.
    const std::vector<std::string> want = {
        path + " : Error opening file: " + path,
        " error is: " + runtime_text(ENOENT) + " (2)",
    };
    const std::string log = read_bytes("tarnwel.log");
    EXPECT_EQ(lines_of(log), want);
    EXPECT_EQ(log.back(), '\n'); // and nothing after the suffix line
    EXPECT_TRUE(box_calls.empty());
}

TEST_F(ErrorReport, MissingInputFileInAMessageBox)
{
    const std::string path = dir_ + "/missing.aac";
    set_error_file_name(path.c_str());
    select_error_sink(0);

    int result = 0;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        result = current_error_sink()("Error opening file: %s\n", path.c_str());
    ASSERT_EQ(f, nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(result, 7);

    ASSERT_EQ(box_calls.size(), 1u);
    EXPECT_EQ(box_calls[0].caption, "Error");
    EXPECT_EQ(box_calls[0].icon, MESSAGE_BOX_NO_ICON);
    // The box has its own separator and suffix wording, and unlike the log it gets no newline at
    // the end.
    EXPECT_EQ(box_calls[0].text,
              path + ": Error opening file: " + path + "\n error is " + runtime_text(ENOENT) + " (2)");
    EXPECT_FALSE(test_support::file_exists("tarnwel.log"));
}

// The literals that tell the two sinks apart.
struct SinkForm {
    const char* separator;
    const char* suffix;
};
const SinkForm LOG_FORM = {" : ", " error is: "};
const SinkForm BOX_FORM = {": ", " error is "};

// One row serves both sinks: message builds the expected text from the sink's SinkForm, without
// the newline the log adds.
struct ComposeCase {
    const char* what;
    std::string name; // empty: no error file name
    int errno_before;
    std::string format;
    std::string value;
    std::function<std::string(const SinkForm&)> message;
    int errno_after;
};

TEST_F(ErrorReport, CompositionTable)
{
    const std::string song = "/music/song.aac";
    // The leading slash counts, so these names are 254 and 255 characters long, either side of the
    // longest name used as a prefix.
    const std::string name254 = "/" + std::string(253, 'n');
    const std::string name255 = "/" + std::string(254, 'n');
    const std::string enoent = runtime_text(ENOENT) + " (2)";
    // "%s" counts as two characters: 2 + 748 = 750. The limit applies to the format before
    // expansion, whatever the value's length.
    const std::string format750 = "%s" + std::string(748, 'f');
    const std::string format751 = "%s" + std::string(749, 'f');
    const std::string format1100 = "%s" + std::string(1098, 'f');
    const std::string marker = "<buffer overflow>  ";
    const std::string v2000(2000, 'v');

    const ComposeCase cases[] = {
        {"decoder error, errno 0", song, 0, "Error: %s\n", "Syncword not found",
         [&](const SinkForm& s) { return song + s.separator + "Error: Syncword not found\n"; }, 0},
        {"no file name yet", "", 0, "Error initializing decoder library.\n", "",
         [&](const SinkForm&) { return std::string("Error initializing decoder library.\n"); }, 0},
        {"device failure", song, 0, "\nCan't access %s\n", "WAVE OUT",
         [&](const SinkForm& s) { return song + s.separator + "\nCan't access WAVE OUT\n"; }, 0},
        {"254-character name is the prefix", name254, 0, "Error: %s\n", "x",
         [&](const SinkForm& s) { return name254 + s.separator + "Error: x\n"; }, 0},
        {"255-character name is left out", name255, ENOENT, "Error: %s\n", "x",
         [&](const SinkForm& s) { return "Error: x\n" + std::string(s.suffix) + enoent; }, 0},
        {"750-character format is expanded", song, ENOENT, format750, "V",
         [&](const SinkForm& s) {
             // "%s" becomes "V", and as this format has no newline the suffix follows on the same
             // line.
             return song + s.separator + "V" + std::string(748, 'f') + s.suffix + enoent;
         },
         0},
        {"751-character format: marker and raw format, errno kept", song, ENOENT, format751, "V",
         [&](const SinkForm&) { return marker + format751; }, ENOENT},
        {"overflow form cut at the buffer's end", song, 0, format1100, "V",
         [&](const SinkForm&) { return (marker + format1100).substr(0, 1023); }, 0},
        {"expansion cut at the buffer's end, errno still cleared", song, ENOENT, "%s", v2000,
         [&](const SinkForm& s) { return (song + s.separator + v2000).substr(0, 1023); }, 0},
        {"suffix cut at the buffer's end", song, ENOENT, "%s", std::string(1000 - song.size(), 'v'),
         [&](const SinkForm& s) {
             // In the log form, 15 characters of name, 3 of separator and 985 of value make 1003.
             // That leaves 20 of the 1023 for the suffix, which is cut inside the errno text.
             return (song + s.separator + std::string(1000 - song.size(), 'v') + s.suffix + enoent)
                 .substr(0, 1023);
         },
         0},
    };

    for (const ComposeCase& c : cases) {
        set_error_file_name(c.name.empty() ? nullptr : c.name.c_str());

        // The log is appended to, so the previous row's text would spoil the exact comparison
        // below.
        remove("tarnwel.log");
        // Set after remove, which fails and sets errno when there is no log yet.
        errno = c.errno_before;
        int result = report_to_log_file(c.format.c_str(), c.value.c_str());
        EXPECT_EQ(errno, c.errno_after) << c.what;
        EXPECT_EQ(result, 0) << c.what;
        // The added newline comes after the cut, so a full log entry is 1023 characters plus one.
        EXPECT_EQ(read_bytes("tarnwel.log"), c.message(LOG_FORM) + "\n") << c.what;

        box_calls.clear();
        // The log report may have cleared errno, so the box needs it set afresh.
        errno = c.errno_before;
        result = report_to_message_box(c.format.c_str(), c.value.c_str());
        EXPECT_EQ(errno, c.errno_after) << c.what;
        EXPECT_EQ(result, 7) << c.what;
        ASSERT_EQ(box_calls.size(), 1u) << c.what;
        EXPECT_EQ(box_calls[0].text, c.message(BOX_FORM)) << c.what;
        EXPECT_LE(box_calls[0].text.size(), 1023u) << c.what;
    }
}

TEST_F(ErrorReport, LogIsAppendedAndErrnoClearedByTheReport)
{
    set_error_file_name("a.aac");
    write_bytes("tarnwel.log", "earlier\n");
    // Set after write_bytes, whose file calls could change errno.
    errno = ENOENT;
    report_to_log_file("Error opening file: %s\n", "a.aac");
    report_to_log_file("Error: %s\n", "second");
    // The second report has no suffix because the first cleared errno. Its message's own newline
    // and the log's then leave a blank line.
    const std::vector<std::string> want = {
        "earlier",
        "a.aac : Error opening file: a.aac",
        " error is: " + runtime_text(ENOENT) + " (2)",
        "a.aac : Error: second",
        "",
    };
    EXPECT_EQ(lines_of(read_bytes("tarnwel.log")), want);
}

// A notice about the program itself, made on a thread of its own while a
// job may have named its file: no prefix in either sink, and the thread's
// next reports are prefixed again once it gives the name back.
TEST_F(ErrorReport, AThreadThatNamesNoFileHasNoPrefix)
{
    set_error_file_name("/music/song.aac");
    set_thread_error_file_name(NO_ERROR_FILE_NAME);
    errno = 0;
    report_to_log_file("%s", "A notice.\n");
    box_calls.clear();
    report_to_message_box("%s", "A notice.\n");
    // Null returns this thread to the shared name set at the top. TearDown doesn't reset the
    // thread's name, so this also protects later tests.
    set_thread_error_file_name(nullptr);
    report_to_log_file("Error: %s\n", "x");
    ASSERT_EQ(box_calls.size(), 1u);
    EXPECT_EQ(box_calls[0].text, "A notice.\n");
    const std::vector<std::string> want = {"A notice.", "", "/music/song.aac : Error: x", ""};
    EXPECT_EQ(lines_of(read_bytes("tarnwel.log")), want);
}

TEST_F(ErrorReport, FailedLogOpeningIsCarriedByTheNextReport)
{
    set_error_file_name(nullptr);
    // A directory in the log's place makes opening it fail with EISDIR, even for root.
    ASSERT_EQ(mkdir("tarnwel.log", 0755), 0);

    errno = 0;
    // The results are kept and checked after the second report, so that no check runs in between
    // and disturbs the errno being carried over.
    int dropped = report_to_log_file("Error: %s\n", "first");
    int removed = rmdir("tarnwel.log");
    int written = report_to_log_file("Error: %s\n", "second");

    EXPECT_EQ(dropped, 0);
    ASSERT_EQ(removed, 0);
    EXPECT_EQ(written, 0);
    // The first message is lost, but the errno from its failed opening appears as the suffix of
    // the second.
    const std::vector<std::string> want = {
        "Error: second",
        " error is: " + runtime_text(EISDIR) + " (" + std::to_string(EISDIR) + ")",
    };
    EXPECT_EQ(lines_of(read_bytes("tarnwel.log")), want);
}

} // namespace
