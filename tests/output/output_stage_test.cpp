// Decoding to a file hands the frames to an output thread of the job: every
// frame arrives, in order, also when the hand-over wraps round many times;
// a full disk ends the job with the writer's one message, made on the job's
// own thread, and leaves a valid file holding the frames that reached it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "decode/decode_support.h"
#include "job/job_report.h"
#include "output/frame_handover.h"

using namespace decode_test;
using test_support::run_command;
using test_support::scratch_dir;

namespace {

// `count` copies of a fixture: ADTS frames stand alone, so the copies make
// one longer stream.
std::string repeated(const std::string& dir, const std::string& name, int count)
{
    std::vector<uint8_t> one, all;
    EXPECT_TRUE(test_support::read_file(test_support::fixture_path("aac/" + name + ".aac"), &one));
    for (int i = 0; i < count; i++)
        all.insert(all.end(), one.begin(), one.end());
    std::string path = dir + "/" + name + "_x" + std::to_string(count) + ".aac";
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        fwrite(all.data(), 1, all.size(), f);
        fclose(f);
    }
    return path;
}

struct Report {
    std::string text;
    int error;
    std::thread::id thread;
};
std::vector<Report> reports;
int progress_calls = 0;

// An ErrorSink that keeps each report with errno and the reporting thread.
int record_report(const char* format, ...)
{
    int error = errno;
    va_list args;
    va_start(args, format);
    std::string text = test_support::format_report(format, args);
    va_end(args);
    reports.push_back({text, error, std::this_thread::get_id()});
    return 0;
}

void count_progress(int32_t, int32_t) { progress_calls++; }

// Runs the job on this thread under a job report, as the worker does.
JobReport run_job(const std::string& input, int32_t format)
{
    reports.clear();
    progress_calls = 0;
    error_sink.store(record_report);
    DecodeJob job{count_progress, DECODE_MODE_FILE, format, FILE_TYPE_WAV,
                  OBJECT_TYPE_LC, input.c_str(),    nullptr};
    JobReport report;
    job_report_begin(&report);
    run_decode_job(&job);
    job_report_end(&report);
    return report;
}

// What a stereo 16-bit job that filled the disk leaves: the writer's one
// report, on the job's thread and with the system's reason; decoding ended
// soon after; the file is in place, its header matches its data, and the
// data is the start of `full`.
void expect_full_disk_end(const JobReport& report, const std::string& out, const Wav& full)
{
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Error writing file: " + out + "\n");
    EXPECT_EQ(reports[0].error, ENOSPC) << strerror(reports[0].error);
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
    // The writer's 1 MiB buffer and the hand-over's frames lie between
    // the failing write and the decoder: about 500 frames of 1720.
    EXPECT_LT(progress_calls, 1000) << "decoding went on after the failure";

    Wav w;
    ASSERT_TRUE(read_wav(out, &w));
    EXPECT_EQ(w.data_size, w.data.size());
    EXPECT_EQ(w.file_size, 44 + w.data.size());
    ASSERT_GT(w.data.size(), 0u);
    ASSERT_LT(w.data.size(), full.data.size());
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), full.data.begin()));
    EXPECT_EQ(report.frames_out, w.data.size() / 4);
}

} // namespace

// More frames than the hand-over holds, stereo and 5.1 (whose channels are
// reordered on the output thread): the file equals faad's.
TEST(OutputStage, LongStreamsEqualFaad)
{
    std::string dir = scratch_dir("stage-long");
    for (const char* name : {"stereo_44100", "surround51_48000"}) {
        SCOPED_TRACE(name);
        std::string input = repeated(dir, name, 10);
        std::string out = input.substr(0, input.size() - 4) + ".wav";
        JobReport report = run_job(input, OUTPUT_FORMAT_16BIT);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(report.outcome, JOB_DECODED);
        EXPECT_GT(progress_calls, HANDOVER_SLOTS + 100);
        Wav ours, ref;
        ASSERT_TRUE(read_wav(out, &ours));
        ASSERT_TRUE(faad_reference(input, dir + "/" + name + ".faad.wav", &ref));
        ASSERT_EQ(ours.data.size(), ref.data.size());
        EXPECT_TRUE(ours.data == ref.data);
        EXPECT_EQ(report.frames_out, ours.data.size() / 2 / ours.channels);
    }
}

// Integer output comes from the library's float samples, converted on the
// output thread: at full scale too, where the library limits (16, 24 bits)
// or wraps (32 bits) them, it equals faad's, byte for byte. Square waves at
// full scale overshoot after encoding.
TEST(OutputStage, IntegerFormatsAtFullScaleEqualFaad)
{
    std::string dir = scratch_dir("stage-loud");
    std::string input = dir + "/loud.aac";
    ASSERT_EQ(run_command("ffmpeg -nostdin -v error -y -f lavfi -i "
                          "'aevalsrc=if(lt(mod(t*200\\,1)\\,0.5)\\,1\\,-1)|0.99*sin(2*PI*330*t):s=44100:d=3' "
                          "-c:a aac -b:a 256k -f adts '" +
                          input + "'"),
              0);
    struct Case {
        int32_t format;
        int faad_bits; // faad's -b
        int bits;
    };
    for (Case c : {Case{OUTPUT_FORMAT_16BIT, 1, 16}, Case{OUTPUT_FORMAT_24BIT, 2, 24},
                   Case{OUTPUT_FORMAT_32BIT, 3, 32}}) {
        SCOPED_TRACE(c.bits);
        JobReport report = run_job(input, c.format);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(report.outcome, JOB_DECODED);
        Wav ours, ref;
        ASSERT_TRUE(read_wav(dir + "/loud.wav", &ours));
        ASSERT_TRUE(faad_reference(input, dir + "/loud.faad.wav", &ref, c.faad_bits));
        ASSERT_EQ(ref.bits, c.bits);
        EXPECT_EQ(ours.bits, c.bits);
        // Samples at the limits (16, 24 bits) or wrapped to the lowest value
        // (32 bits): the overloads the conversion must get right.
        double top = std::ldexp(1.0, c.bits - 1);
        size_t at_limit = 0;
        for (double v : as_double(ref.data, c.bits, 1))
            at_limit += v == top - 1 || v == -top;
        EXPECT_GT(at_limit, 1000u) << "the input does not reach full scale";
        ASSERT_EQ(ours.data.size(), ref.data.size());
        EXPECT_TRUE(ours.data == ref.data);
    }
}

// A disk that fills mid-file, for a raw stream and the same audio in MP4:
// one report, on the job's thread and with the system's reason; decoding
// ends soon after; the file is in place, its header matches its data, and
// the data is the start of the full decode.
TEST(OutputStage, FullDiskEndsTheJobWithOneMessageAndAValidFile)
{
    std::string dir = scratch_dir("stage-full");
    std::string raw = repeated(dir, "stereo_44100", 20);
    std::string mp4 = dir + "/stereo.mp4";
    ASSERT_EQ(run_command("ffmpeg -nostdin -v error -y -i '" + raw + "' -c:a copy '" + mp4 + "'"), 0);
    Wav full;
    ASSERT_TRUE(faad_reference(raw, dir + "/full.wav", &full));

    test_support::TmpfsMount disk(dir + "/disk", "size=1m");
    SKIP_UNLESS_MOUNTED(disk);
    for (const std::string& input : {raw, mp4}) {
        SCOPED_TRACE(input);
        std::string name = input.substr(input.rfind('/') + 1);
        std::string on_disk = disk.dir + "/" + name;
        ASSERT_EQ(run_command("cp '" + input + "' '" + on_disk + "'"), 0);
        std::string out = on_disk.substr(0, on_disk.size() - 4) + ".wav";
        // The input takes most of the room; what is left holds two seconds
        // or so of 16-bit stereo, of the forty-four.
        JobReport report = run_job(on_disk, OUTPUT_FORMAT_16BIT);

        expect_full_disk_end(report, out, full);
        unlink(out.c_str());
        unlink(on_disk.c_str());
    }
}

// The same with noise-shaped dither, whose channels are shaped on threads
// of their own: one report on the job's thread, and a valid file holding the
// start of the whole file's dithered decode.
TEST(OutputStage, FullDiskWithShapedDitherKeepsAValidStart)
{
    std::string dir = scratch_dir("stage-full-shaped");
    std::string raw = repeated(dir, "stereo_44100", 20);
    ASSERT_EQ(run_job(raw, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY).output_written, 1);
    Wav full;
    ASSERT_TRUE(read_wav(raw.substr(0, raw.size() - 4) + ".wav", &full));

    test_support::TmpfsMount disk(dir + "/disk", "size=1m");
    SKIP_UNLESS_MOUNTED(disk);
    std::string on_disk = disk.dir + "/stereo.aac";
    ASSERT_EQ(run_command("cp '" + raw + "' '" + on_disk + "'"), 0);
    JobReport report = run_job(on_disk, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY);
    expect_full_disk_end(report, disk.dir + "/stereo.wav", full);
}
