// One file per chapter: the files are named for their chapters, split where
// ffprobe says each chapter starts, and put end to end they hold the very
// bytes of the whole file's audio, in every sample format and file type.
#include "decode/chapter_plan.h"
#include "decode/file_names.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "mp4_test_support.h"

#include <climits>
#include <cmath>
#include <sstream>

using namespace mp4_test;

namespace {

std::string length_fixture(const std::string& name) { return test_support::fixture_path("length/" + name); }

// The file's audio as sox reads it, in its own encoding.
std::vector<uint8_t> raw_audio(const std::string& path)
{
    // `-t raw` writes the samples with no header, so the bytes of several files can be put end to
    // end and compared. The scratch file sits beside its source and is removed again, which keeps
    // it out of any later listing of the folder.
    std::string raw = path + ".raw";
    EXPECT_EQ(run_command("sox -V1 '" + path + "' -t raw '" + raw + "' 2>&1"), 0) << path;
    std::vector<uint8_t> bytes;
    test_support::read_file(raw, &bytes);
    std::remove(raw.c_str());
    return bytes;
}

uint64_t frames_in(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run_command("soxi -s '" + path + "'", &out), 0) << path;
    // A failed command is recorded but does not stop here; if it printed no number, `stoull`
    // throws and the test fails on that as well.
    return std::stoull(out);
}

// The chapters' start times in seconds, as ffprobe reads them.
std::vector<double> chapter_starts(const std::string& path)
{
    std::string out;
    // `csv=p=0` drops the section name, leaving one bare number on each line for the loop below.
    EXPECT_EQ(
        run_command("ffprobe -v error -show_entries chapter=start_time -of csv=p=0 '" + path + "'", &out), 0);
    std::vector<double> starts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            starts.push_back(std::stod(line));
    return starts;
}

// One decode to split. `exact` goes into `exact_length` of both the split job and the whole one,
// so the two stay comparable.
struct SplitCase {
    const char* fixture;
    int32_t format;
    int32_t file_type;
    int exact;
};

class Chapters : public Mp4Test, public ::testing::WithParamInterface<SplitCase> { };

const char* extension(int32_t file_type)
{
    return file_type == FILE_TYPE_WAV ? ".wav" : file_type == FILE_TYPE_AIFF ? ".aif" : ".au";
}

} // namespace

TEST_P(Chapters, FilesJoinedAreTheWholeAudio)
{
    const SplitCase& c = GetParam();
    std::string dir = test_support::scratch_dir("chapters");
    // The stem ends at the first dot: "chapters_qt.m4b" gives "chapters_qt", which begins each
    // expected chapter name.
    std::string stem = std::string(c.fixture).substr(0, std::string(c.fixture).find('.'));
    std::string ext = extension(c.file_type);
    std::string input = dir + "/" + c.fixture;
    // The input is copied so that the folder holds known names only; the listing below is compared
    // in full.
    std::filesystem::copy_file(length_fixture(c.fixture), input);
    std::string whole_dir = dir + "/whole";
    std::filesystem::create_directories(whole_dir);

    DecodeJob job = make_job(input, DECODE_MODE_FILE, c.format, c.file_type);
    job.exact_length = c.exact;
    job.split_chapters = 1;
    JobReport report;
    job_report_begin(&report);
    // The path handed over is the unsplit name. Chapter names are built from it, and no file of
    // that name itself may appear in the listing.
    decode_mp4_file((dir + "/" + stem + ext).c_str(), &job);
    job_report_end(&report);
    // Same settings apart from the split, so a byte that differs later can only come from
    // splitting. Anything the decoder or the sample conversion carries from one sample to the next
    // must therefore run on across a chapter's start.
    DecodeJob whole_job = make_job(input, DECODE_MODE_FILE, c.format, c.file_type);
    whole_job.exact_length = c.exact;
    decode_mp4_file((whole_dir + "/whole" + ext).c_str(), &whole_job);
    EXPECT_TRUE(messages().empty()) << messages()[0];

    const std::string names[] = {stem + " - 01 Opening" + ext, stem + " - 02 Side A-B: \"live\"" + ext,
                                 stem + " - 03 hidden tab" + ext};
    EXPECT_EQ(files_below(dir),
              (std::set<std::string>{c.fixture, names[0], names[1], names[2], "whole/whole" + ext}));
    EXPECT_EQ(report.outcome, JOB_DECODED);
    EXPECT_EQ(report.chapter_files, 3u);
    EXPECT_EQ(std::string(report.output_path), dir + "/" + names[0]);

    // Split where the chapters start; nothing lost or doubled.
    std::vector<double> starts = chapter_starts(input);
    ASSERT_EQ(starts.size(), 3u);
    uint64_t total = frames_in(whole_dir + "/whole" + ext);
    // Seconds become frames at 44100 a second, so a start of 1.5 gives 66150. Rounding matters: a
    // decimal time may multiply out to just under the whole number, and truncating would lose a
    // frame.
    uint64_t second = static_cast<uint64_t>(std::llround(starts[1] * 44100));
    uint64_t third = static_cast<uint64_t>(std::llround(starts[2] * 44100));
    // The first file is measured from frame 0, not from `starts[0]`, and the last runs to the end
    // of the audio, so the three lengths add up to `total`.
    EXPECT_EQ(frames_in(dir + "/" + names[0]), second);
    EXPECT_EQ(frames_in(dir + "/" + names[1]), third - second);
    EXPECT_EQ(frames_in(dir + "/" + names[2]), total - third);
    EXPECT_EQ(report.frames_out, total);
    std::vector<uint8_t> joined;
    for (const std::string& name : names) {
        std::vector<uint8_t> part = raw_audio(dir + "/" + name);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    std::vector<uint8_t> whole = raw_audio(whole_dir + "/whole" + ext);
    EXPECT_EQ(joined.size(), whole.size());
    EXPECT_TRUE(joined == whole);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Chapters,
    ::testing::Values(SplitCase{"chapters.m4b", OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, 0},
                      SplitCase{"chapters_qt.m4b", OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, 1},
                      SplitCase{"chapters_nero.m4b", OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, 0},
                      SplitCase{"chapters.m4b", OUTPUT_FORMAT_24BIT, FILE_TYPE_AIFF, 1},
                      SplitCase{"chapters.m4b", OUTPUT_FORMAT_FLOAT, FILE_TYPE_SUN_AU, 0},
                      SplitCase{"chapters.m4b", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY, FILE_TYPE_WAV, 1}));

// A chapter's file that cannot be created ends the job there; the files
// before it stand, and the report says so.
TEST_F(Mp4Test, ChapterFileThatCannotBeMadeEndsTheJob)
{
    std::string dir = test_support::scratch_dir("chapters-blocked");
    std::string input = dir + "/chapters.m4b";
    std::filesystem::copy_file(length_fixture("chapters.m4b"), input);
    // A folder already holding the second chapter's name makes creating that file fail, whatever
    // rights the test runs with.
    std::filesystem::create_directories(dir + "/chapters - 02 Side A-B: \"live\".wav");
    DecodeJob job = make_job(input);
    job.split_chapters = 1;
    JobReport report;
    job_report_begin(&report);
    decode_mp4_file((dir + "/chapters.wav").c_str(), &job);
    job_report_end(&report);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("chapters - 02"), std::string::npos) << messages()[0];
    EXPECT_EQ(report.chapter_files, 1u);
    // Only frames that reached the first file are counted, none for the chapter that failed.
    EXPECT_EQ(report.frames_out, frames_in(dir + "/chapters - 01 Opening.wav"));
    EXPECT_FALSE(test_support::file_exists(dir + "/chapters - 03 hidden tab.wav"));
}

TEST(ChapterNames, TitlesAreMadeSafe)
{
    struct Case {
        const char* title;
        uint32_t number, count;
        const char* name;
    };
    // The number is padded to the digits of the count, with at least two: 4 of 9 gives "04", 12 of
    // 120 gives "012". A slash becomes a hyphen and a tab a space, while leading dots and trailing
    // blanks go. A title with nothing left, such as " . ", also drops the space after the number.
    const Case cases[] = {
        {"Opening", 1, 3, "/m/Book - 01 Opening.wav"},
        {"Side A/B", 2, 3, "/m/Book - 02 Side A-B.wav"},
        {"..hidden\ttab \x7f", 3, 3, "/m/Book - 03 hidden tab.wav"},
        {" . ", 4, 9, "/m/Book - 04.wav"},
        {"", 12, 120, "/m/Book - 012.wav"},
        {"Ünïcode", 7, 1000, "/m/Book - 0007 Ünïcode.wav"},
    };
    for (const Case& c : cases) {
        char out[PATH_MAX];
        ASSERT_EQ(chapter_output_path("/m/Book.wav", c.number, c.count, c.title, out, sizeof out),
                  OUTPUT_NAME_OK);
        EXPECT_STREQ(out, c.name);
    }
}

// A long title is cut to keep the name within NAME_MAX bytes, never inside
// a character; a stem that leaves no room at all is refused.
TEST(ChapterNames, LongTitlesAreCutWithinNameMax)
{
    std::string title;
    for (int i = 0; i < 200; i++)
        title += "é"; // two bytes each
    char out[PATH_MAX];
    ASSERT_EQ(chapter_output_path("/m/Book.wav", 1, 2, title.c_str(), out, sizeof out), OUTPUT_NAME_OK);
    std::string name = std::string(out).substr(3);
    EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
    // "Book - 01 " and ".wav" take 14 bytes. With a NAME_MAX of 255 that leaves 241 for the title,
    // but two-byte characters fill only 240, so the name may fall one byte short.
    EXPECT_GE(name.size(), static_cast<size_t>(NAME_MAX) - 1);
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    std::string body = name.substr(std::string("Book - 01 ").size(), name.size() - 14);
    EXPECT_EQ(body.size() % 2, 0u); // whole characters only
    // The stem alone fits, but " - 01" and ".wav" add 9 bytes to NAME_MAX - 6, three too many even
    // without a title.
    std::string long_stem = "/m/" + std::string(NAME_MAX - 6, 'x') + ".wav";
    EXPECT_EQ(chapter_output_path(long_stem.c_str(), 1, 2, "t", out, sizeof out), OUTPUT_NAME_TOO_LONG);
}

// Chapters in any order, two starting together: the files follow the
// starts, and the chapter that holds nothing gets none.
TEST(ChapterPlan, FollowsTheStarts)
{
    Mp4Chapter chapters[] = {
        {2000, 1, 1000, "third"}, {0, 1, 1000, "first"}, {1000, 1, 1000, "empty"}, {1000, 1, 1000, "second"}};
    ChapterOutputs plan;
    // Starts are scaled to 8000 frames a second and moved by 100: 1000/1000 s gives 8000 + 100 =
    // 8100, and 2000/1000 s gives 16100. The first output still starts at 0, so the 100 frames
    // ahead of it are kept.
    ASSERT_EQ(plan_chapter_outputs(chapters, 4, "/m/a.wav", 8000, 100, &plan), CHAPTERS_OK);
    ASSERT_EQ(plan.count, 3u);
    EXPECT_EQ(plan.outputs[0].start, 0u);
    EXPECT_STREQ(plan.outputs[0].path, "/m/a - 01 first.wav");
    EXPECT_EQ(plan.outputs[1].start, 8100u);
    // Numbers count chapters in order of start, including the one without a file, so 02 is
    // skipped. Of the two that start together, the later in the list gets the audio.
    EXPECT_STREQ(plan.outputs[1].path, "/m/a - 03 second.wav");
    EXPECT_STREQ(plan.outputs[1].title, "second");
    EXPECT_EQ(plan.outputs[2].start, 16100u);
    EXPECT_STREQ(plan.outputs[2].path, "/m/a - 04 third.wav");
    // Comes last, after the final look at the paths and titles in `plan`.
    release_chapter_outputs(&plan);
}
