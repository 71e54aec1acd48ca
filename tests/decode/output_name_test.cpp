// What decoding does to the output name and the disk around it: links and
// FIFOs at the name are replaced, never written through; a folder there is
// reported; an old file survives a job that yields no audio; and on a full
// disk every job of a batch is reported, keeps what reached the disk, and
// the batch goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config/error_report.h"
#include "decode/decode.h"
#include "decode_support.h"
#include "job/job_report.h"
#include "test_support.h"

using namespace decode_test;
using test_support::fixture_path;
using test_support::read_file;
using test_support::run_command;
using test_support::scratch_dir;

namespace {

std::string aac(const std::string& name) { return fixture_path("aac/" + name + ".aac"); }

std::vector<uint8_t> bytes_of(const std::string& path)
{
    std::vector<uint8_t> b;
    EXPECT_TRUE(read_file(path, &b)) << path;
    return b;
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string listing(const std::string& dir)
{
    std::string out;
    run_command("ls -A '" + dir + "'", &out);
    return out;
}

} // namespace

// A symbolic link or a hard link to the input, or a FIFO, at the output
// name: the input stays byte for byte, the decode does not wait on the FIFO,
// and the name ends up as a regular file holding the normal decode.
TEST(OutputName, LinksAndFifosAreReplacedNotWrittenThrough)
{
    std::string dir = scratch_dir("links");
    std::vector<uint8_t> source = bytes_of(aac("short_44100"));
    ASSERT_EQ(run_aac(aac("short_44100"), dir + "/plain.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    std::vector<uint8_t> plain = bytes_of(dir + "/plain.wav");
    ASSERT_GT(plain.size(), 44u);

    enum Kind { SYMLINK, HARD_LINK, FIFO };
    for (Kind kind : {SYMLINK, HARD_LINK, FIFO}) {
        SCOPED_TRACE(kind);
        std::string input = dir + "/song.aac", out = dir + "/song.wav";
        put_file(input, source);
        unlink(out.c_str());
        int made = kind == SYMLINK     ? symlink("song.aac", out.c_str())
                   : kind == HARD_LINK ? link(input.c_str(), out.c_str())
                                       : mkfifo(out.c_str(), 0644);
        ASSERT_EQ(made, 0);
        alarm(60); // a decode that waits on the FIFO fails here instead of hanging
        EXPECT_EQ(run_aac(input, out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
        alarm(0);
        EXPECT_TRUE(captured.messages.empty()) << captured.messages[0];
        EXPECT_TRUE(bytes_of(input) == source) << "the input is intact";
        struct stat st;
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_TRUE(bytes_of(out) == plain);
        EXPECT_EQ(listing(dir), "plain.wav\nsong.aac\nsong.wav\n");
    }
}

// An input that fails before its first frame, or yields no audio: the old
// file of the output's name is left exactly as it was.
TEST(OutputName, OldFileSurvivesAJobWithoutAudio)
{
    std::string dir = scratch_dir("old-file");
    std::string out = dir + "/old.wav";
    ASSERT_EQ(run_aac(aac("short_44100"), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    std::vector<uint8_t> old = bytes_of(out);
    for (const char* name : {"bad_first_frame", "garbage", "one_frame"}) {
        SCOPED_TRACE(name);
        run_aac(aac(name), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT);
        EXPECT_TRUE(bytes_of(out) == old);
        EXPECT_EQ(listing(dir), "old.wav\n");
    }
}

// A folder at the output name: reported with the system's reason; the folder
// and what it holds are untouched, and nothing else appears.
TEST(OutputName, FolderAtTheNameIsReported)
{
    std::string dir = scratch_dir("folder");
    std::string out = dir + "/song.wav";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    put_file(out + "/inside", {1, 2, 3});
    std::string log;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    select_error_sink(1);
    set_error_file_name("song.aac");
    captured.progress.clear();
    DecodeJob job{capture_progress, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                  nullptr,          nullptr};
    std::string input = aac("short_44100");
    job.input_path = input.c_str();
    JobReport report;
    job_report_begin(&report);
    EXPECT_EQ(decode_aac_stream(out.c_str(), &job), 0);
    job_report_end(&report);
    std::vector<uint8_t> text = bytes_of(dir + "/tarnwel.log");
    log.assign(text.begin(), text.end());
    ASSERT_EQ(chdir(BRINDLEWOK_SCRATCH), 0);
    EXPECT_EQ(log, "song.aac : Error creating file: " + out + "\n error is: Is a directory (21)\n");
    EXPECT_EQ(report.outcome, JOB_FAILED);
    EXPECT_EQ(report.output_written, 0);
    EXPECT_EQ(listing(dir), "song.wav\ntarnwel.log\n");
    EXPECT_EQ(listing(out), "inside\n");
}

// A 200 KB disk, several jobs in a row through the real log sink: every job
// is reported with the system's reason and counts as failed; a file that
// holds audio is a valid WAV of the stream's beginning; and once there is
// room again the next job decodes completely.
TEST(OutputName, FullDiskEveryJobReportedAndTheBatchGoesOn)
{
    std::string dir = scratch_dir("full-disk-batch");
    test_support::TmpfsMount disk(dir + "/disk", "size=200k");
    SKIP_UNLESS_MOUNTED(disk);
    struct Job {
        std::string input;
        const char* output;
        bool mp4;
    };
    const Job jobs[] = {
        {aac("stereo_44100"), "a.wav", false},
        {fixture_path("mp4/aac.mp4"), "b.wav", true},
        {aac("surround51_48000"), "c.wav", false},
        {aac("short_44100"), "d.wav", false},
    };
    ASSERT_EQ(chdir(dir.c_str()), 0);
    select_error_sink(1);
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.output);
        unlink((dir + "/tarnwel.log").c_str());
        std::string out = disk.dir + "/" + j.output;
        set_error_file_name(j.output);
        DecodeJob job{nullptr,         DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                      j.input.c_str(), nullptr};
        JobReport report;
        job_report_begin(&report);
        if (j.mp4)
            decode_mp4_file(out.c_str(), &job);
        else
            decode_aac_stream(out.c_str(), &job);
        job_report_end(&report);
        std::vector<uint8_t> text = bytes_of(dir + "/tarnwel.log");
        EXPECT_EQ(std::string(text.begin(), text.end()), std::string(j.output) +
                                                             " : Error writing file: " + out +
                                                             "\n error is: No space left on device (28)\n");
        EXPECT_EQ(report.outcome, JOB_FAILED);
        Wav w;
        if (!test_support::file_exists(out)) {
            EXPECT_EQ(report.output_written, 0);
            continue;
        }
        EXPECT_EQ(report.output_written, 1);
        ASSERT_TRUE(read_wav(out, &w));
        EXPECT_EQ(w.data_size, w.data.size());
        EXPECT_EQ(w.file_size, 44 + w.data.size());
        std::string frames;
        run_command("sox --i -s '" + out + "'", &frames);
        EXPECT_EQ(frames, std::to_string(report.frames_out) + "\n");
        EXPECT_EQ(report.frames_out, w.data.size() / (2u * w.channels));
        if (!j.mp4) {
            Wav ref;
            ASSERT_TRUE(faad_reference(j.input, dir + "/ref.wav", &ref));
            ASSERT_LT(w.data.size(), ref.data.size());
            EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), ref.data.begin())) << "the beginning";
        }
    }
    EXPECT_TRUE(test_support::file_exists(disk.dir + "/a.wav")) << "the first job kept what fitted";
    std::string left = listing(disk.dir);
    EXPECT_EQ(left.find(".wav."), std::string::npos) << "no temporary file left: " << left;

    // Room again: the batch goes on as normal.
    for (const Job& j : jobs)
        unlink((disk.dir + "/" + j.output).c_str());
    unlink((dir + "/tarnwel.log").c_str());
    DecodeJob job{nullptr,       DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT,
                  FILE_TYPE_WAV, OBJECT_TYPE_LC,   jobs[3].input.c_str(),
                  nullptr};
    JobReport report;
    job_report_begin(&report);
    decode_aac_stream((disk.dir + "/d.wav").c_str(), &job);
    job_report_end(&report);
    EXPECT_EQ(report.outcome, JOB_DECODED);
    EXPECT_EQ(report.output_written, 1);
    EXPECT_FALSE(test_support::file_exists(dir + "/tarnwel.log"));
    Wav ref, w;
    ASSERT_TRUE(faad_reference(jobs[3].input, dir + "/ref.wav", &ref));
    ASSERT_TRUE(read_wav(disk.dir + "/d.wav", &w));
    EXPECT_TRUE(w.data == ref.data);
    ASSERT_EQ(chdir(BRINDLEWOK_SCRATCH), 0);
}
