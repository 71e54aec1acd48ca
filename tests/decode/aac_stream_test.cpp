// Raw AAC stream decoding to files: against the `faad` command and ffmpeg's
// decoder, the sample formats, progress, tags, ADIF, stop, bad inputs.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "decode_support.h"

using namespace decode_test;
using test_support::file_exists;
using test_support::fixture_path;
using test_support::read_file;
using test_support::scratch_dir;

static std::string aac(const std::string& name) { return fixture_path("aac/" + name + ".aac"); }

static const char* const kValidFixtures[] = {
    "mono_8000",        "mono_32000",  "stereo_22050", "stereo_44100", "stereo_96000",
    "surround51_48000", "short_44100", "tag267",       "tag138",       "adif_44100",
};

TEST(Id3v2TagLength, SizeBytesTakenUnmasked)
{
    struct Case {
        const char* head; // first 10 bytes
        int32_t length;
    } cases[] = {
        {"ID3\x03\x00\x00\x00\x00\x02\x01", 2 * 128 + 1 + 10},
        {"ID3\x03\x00\x00\x00\x00\x00\x80", 128 + 10},
        {"ID3\x04\xff\xff\x00\x00\x00\x00", 10}, // version and flags not examined
        {"ID3\x03\x00\x00\x01\x00\x00\x00", (1 << 21) + 10},
        {"ID3\x03\x00\x00\xff\xff\xff\xff",
         static_cast<int32_t>((0xFFu << 21 | 0xFFu << 14 | 0xFFu << 7 | 0xFFu) + 10)},
        {"id3\x03\x00\x00\x00\x00\x02\x01", 0}, // case-sensitive
        {"TAG\x03\x00\x00\x00\x00\x02\x01", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(id3v2_tag_length(reinterpret_cast<const unsigned char*>(c.head)), c.length) << c.head;
}

// 16-bit output is the very file that `faad` (same library) writes, header
// included: for 5.1 both are in WAV channel order under a
// WAVE_FORMAT_EXTENSIBLE header naming the six speakers; the others are
// plain.
TEST(AacStream, SixteenBitMatchesFaad)
{
    std::string dir = scratch_dir("faad16");
    for (const char* name : kValidFixtures) {
        SCOPED_TRACE(name);
        std::string out = dir + "/" + name + ".wav";
        EXPECT_EQ(run_aac(aac(name), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
        EXPECT_TRUE(captured.messages.empty());
        Wav ours, ref;
        ASSERT_TRUE(read_wav(out, &ours));
        std::string faad_out = dir + "/" + name + ".faad.wav";
        ASSERT_TRUE(faad_reference(aac(name), faad_out, &ref));
        EXPECT_EQ(ours.format_tag, ours.channels > 2 ? 0xFFFE : 1);
        EXPECT_EQ(ours.format_tag, ref.format_tag);
        EXPECT_EQ(ours.channel_mask, ref.channel_mask);
        EXPECT_EQ(ours.encoding, 1);
        EXPECT_EQ(ours.bits, 16);
        EXPECT_EQ(ours.channels, ref.channels);
        EXPECT_EQ(ours.sample_rate, ref.sample_rate);
        EXPECT_EQ(ours.data_offset, ref.data_offset); // 44, or 68 with the mask
        EXPECT_EQ(ours.data_size, ours.data.size());
        EXPECT_EQ(ours.file_size, ours.data_offset + ours.data.size());
        ASSERT_GT(ref.data.size(), 0u);
        ASSERT_EQ(ours.data.size(), ref.data.size());
        EXPECT_TRUE(ours.data == ref.data);
        std::vector<uint8_t> our_bytes, faad_bytes;
        ASSERT_TRUE(test_support::read_file(out, &our_bytes));
        ASSERT_TRUE(test_support::read_file(faad_out, &faad_bytes));
        EXPECT_TRUE(our_bytes == faad_bytes) << "byte for byte";
    }
}

// 24-bit, 32-bit and float are the same decode at a finer scale: each value,
// brought back to the 16-bit scale, lies within half an LSB of the 16-bit one.
TEST(AacStream, WiderFormatsAgreeWithSixteenBit)
{
    std::string dir = scratch_dir("wide");
    struct Format {
        int32_t code;
        uint16_t bits;
        uint16_t tag;
        double to_16bit;
    } formats[] = {
        {OUTPUT_FORMAT_24BIT, 24, 1, 1.0 / 256},
        {OUTPUT_FORMAT_32BIT, 32, 1, 1.0 / 65536},
        {OUTPUT_FORMAT_FLOAT, 32, 3, 32768.0},
    };
    for (const char* name : {"stereo_44100", "surround51_48000", "mono_8000"}) {
        std::string out16 = dir + "/" + name + ".16.wav";
        ASSERT_EQ(run_aac(aac(name), out16, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
        Wav w16;
        ASSERT_TRUE(read_wav(out16, &w16));
        std::vector<int16_t> s16 = as_s16(w16.data);
        for (const Format& f : formats) {
            SCOPED_TRACE(std::string(name) + " format " + std::to_string(f.code));
            std::string out = dir + "/" + name + "." + std::to_string(f.code) + ".wav";
            ASSERT_EQ(run_aac(aac(name), out, DECODE_MODE_FILE, f.code), 0);
            Wav w;
            ASSERT_TRUE(read_wav(out, &w));
            EXPECT_EQ(w.bits, f.bits);
            EXPECT_EQ(w.encoding, f.tag);
            EXPECT_EQ(w.format_tag, w.channels > 2 ? 0xFFFE : f.tag);
            EXPECT_EQ(w.channel_mask, w16.channel_mask);
            EXPECT_EQ(w.channels, w16.channels);
            std::vector<double> v = as_double(w.data, w.bits, w.encoding);
            ASSERT_EQ(v.size(), s16.size());
            double worst = 0;
            for (size_t i = 0; i < v.size(); i++)
                worst = std::max(worst, std::fabs(v[i] * f.to_16bit - s16[i]));
            EXPECT_LE(worst, 0.5 + 1e-6);
        }
    }
}

// More than two channels name their speakers (WAVE_FORMAT_EXTENSIBLE's
// mask) as ffmpeg's own decode of the same stream does, where the library
// names a speaker for every channel. Where it does not (for channel
// configuration 7, 7.1, it names only the first two), the header stays
// plain and readers guess, as before; mono and stereo stay plain.
TEST(AacStream, ChannelLayoutAsFfmpegReadsIt)
{
    std::string dir = scratch_dir("layouts");
    struct Case {
        const char* layout; // of the encoded stream
        const char* ours;   // ffprobe's name for the channels of our file ("unknown": none named)
        uint16_t tag;
    };
    const Case cases[] = {
        {"3.0", "3.0", 0xFFFE}, {"quad", "quad", 0xFFFE}, {"4.0", "4.0", 0xFFFE},   {"5.0", "5.0", 0xFFFE},
        {"5.1", "5.1", 0xFFFE}, {"7.1", "unknown", 1},    {"stereo", "unknown", 1}, {"mono", "unknown", 1},
    };
    auto layout_of = [](const std::string& path) {
        std::string out;
        test_support::run_command(
            "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" + path + "' 2>&1", &out);
        return out.substr(0, out.find('\n'));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        std::string in = dir + "/" + c.layout + ".aac";
        ASSERT_EQ(
            test_support::run_command("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:"
                                      "duration=0.3 -af aformat=channel_layouts=" +
                                      std::string(c.layout) + " -c:a aac -b:a 256k -f adts '" + in + "'"),
            0);
        std::string out = dir + "/" + c.layout + ".wav";
        ASSERT_EQ(run_aac(in, out, DECODE_MODE_FILE, OUTPUT_FORMAT_24BIT), 0);
        Wav ours;
        ASSERT_TRUE(read_wav(out, &ours));
        EXPECT_EQ(ours.format_tag, c.tag);
        EXPECT_EQ(ours.encoding, 1);
        EXPECT_EQ(layout_of(out), c.ours);
        std::string theirs = dir + "/" + c.layout + ".ffmpeg.wav";
        ASSERT_EQ(test_support::run_command("ffmpeg -v error -y -i '" + in + "' '" + theirs + "'"), 0);
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(layout_of(out), layout_of(theirs));
        }
        std::string channels;
        test_support::run_command("sox --i -c '" + out + "' 2>&1", &channels);
        EXPECT_EQ(channels, std::to_string(ours.channels) + "\n") << "sox reads the header";
    }
}

// Against ffmpeg's own AAC decoder: libfaad gives no samples for the first
// frame, ffmpeg does, so ours start one frame (1024 per channel) later. Only
// rates above 24 kHz: below, libfaad (like `faad`) upsamples by two for a
// possible implicit SBR layer, ffmpeg does not. ffmpeg reads no ADIF.
TEST(AacStream, FloatWithinNinetyDbOfFfmpeg)
{
    std::string dir = scratch_dir("ffmpeg");
    for (const char* name : {"stereo_44100", "stereo_96000", "surround51_48000"}) {
        SCOPED_TRACE(name);
        std::string out = dir + "/" + name + ".wav";
        ASSERT_EQ(run_aac(aac(name), out, DECODE_MODE_FILE, OUTPUT_FORMAT_FLOAT), 0);
        Wav ours;
        ASSERT_TRUE(read_wav(out, &ours));
        std::vector<double> v = as_double(ours.data, 32, 3);
        std::vector<float> ref;
        ASSERT_TRUE(ffmpeg_reference(aac(name), dir + "/" + name + ".raw", &ref));
        size_t offset = 1024u * ours.channels;
        ASSERT_GT(ref.size(), offset);
        size_t n = std::min(v.size(), ref.size() - offset);
        ASSERT_GT(n, v.size() * 9 / 10);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < n; i++) {
            signal += double(ref[i + offset]) * ref[i + offset];
            double e = v[i] - ref[i + offset];
            noise += e * e;
        }
        ASSERT_GT(signal, 0);
        double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        RecordProperty(std::string(name) + "_snr_db", std::to_string(snr));
        std::printf("%s: %.1f dB\n", name, snr);
        EXPECT_GE(snr, 90.0);
    }
}

// First progress values: the tag, the bytes initialisation skipped and the
// first frame are all counted; total is the file size.
TEST(AacStream, FirstProgressCountsTagHeaderAndFirstFrame)
{
    std::string dir = scratch_dir("progress");
    std::vector<uint8_t> plain, adif, adts;
    ASSERT_TRUE(read_file(aac("short_44100"), &plain));
    ASSERT_TRUE(read_file(aac("adif_44100"), &adif));
    ASSERT_TRUE(read_file(aac("stereo_44100"), &adts));
    uint32_t first = adts_frame_length(plain.data());
    // The ADIF file holds the ADTS frames without their 7-byte headers
    // behind its own header: that tells the header length.
    size_t frames = 0;
    for (size_t pos = 0; pos < adts.size(); pos += adts_frame_length(&adts[pos]))
        frames++;
    int64_t adif_header = static_cast<int64_t>(adif.size()) - static_cast<int64_t>(adts.size() - 7 * frames);
    ASSERT_GT(adif_header, 0);
    int64_t adif_first = adif_header + adts_frame_length(adts.data()) - 7;

    struct Case {
        const char* name;
        int64_t first_done;
    } cases[] = {
        {"short_44100", first},
        {"tag267", 267 + first},
        {"tag138", 138 + first},
        {"adif_44100", adif_first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file(aac(c.name), &bytes));
        ASSERT_EQ(run_aac(aac(c.name), dir + "/" + c.name + ".wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT),
                  0);
        ASSERT_FALSE(captured.progress.empty());
        EXPECT_EQ(captured.progress[0].first, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(captured.progress[0].second, c.first_done);
        EXPECT_EQ(captured.progress.back().second, captured.progress.back().first);
        for (size_t i = 1; i < captured.progress.size(); i++)
            EXPECT_GT(captured.progress[i].second, captured.progress[i - 1].second);
    }
}

// A stream of one ADTS frame: the first error-free frame carries no samples
// yet opens the output; with no audio to keep, nothing replaces the file
// already at the output name.
TEST(AacStream, FirstFrameWithoutSamplesLeavesTheOldFile)
{
    std::string dir = scratch_dir("oneframe");
    std::string out = dir + "/one.wav";
    {
        FILE* old = fopen(out.c_str(), "wb");
        ASSERT_NE(old, nullptr);
        fputs("an older file", old);
        fclose(old);
    }
    EXPECT_EQ(run_aac(aac("one_frame"), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    EXPECT_TRUE(captured.messages.empty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file(out, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "an older file");
    std::string listing;
    test_support::run_command("ls -A '" + dir + "'", &listing);
    EXPECT_EQ(listing, "one.wav\n");
}

// The stop request raised during a frame: that frame is still written, then
// the file is closed with correct sizes.
TEST(AacStream, StopRequestWritesThatFrameThenCloses)
{
    std::string dir = scratch_dir("stop");
    Wav full;
    ASSERT_EQ(run_aac(aac("stereo_44100"), dir + "/full.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    ASSERT_TRUE(read_wav(dir + "/full.wav", &full));
    captured.stop_after = 5; // decode calls 1..5; the first has no samples
    ASSERT_EQ(run_aac(aac("stereo_44100"), dir + "/stopped.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    EXPECT_EQ(captured.progress.size(), 5u);
    Wav w;
    ASSERT_TRUE(read_wav(dir + "/stopped.wav", &w));
    ASSERT_EQ(w.data.size(), 4u * 2048 * 2);
    EXPECT_EQ(w.data_size, w.data.size());
    EXPECT_EQ(w.riff_size, w.data.size() + 36);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), full.data.begin()));
}

// Bad inputs end with the right message and result, and leave no file where
// no good frame came. Initialisation refuses a window without valid bytes,
// so an empty file and a tag that covers the whole file end there.
TEST(AacStream, BadInputs)
{
    std::string dir = scratch_dir("bad");
    const char* init_failed = "Error initializing decoder library.\n";
    struct Case {
        const char* name;
        const char* message; // prefix of the only message
        int result;          // -1: some non-zero decoder error code
        bool file;           // an output file results
        int progress_calls;  // -1: any number
    } cases[] = {
        {"empty", init_failed, 1, false, 0},          {"tag_past_end", init_failed, 1, false, 0},
        {"short_id3", init_failed, 1, false, 0},      {"garbage", "Error: ", -1, false, 1},
        {"bad_first_frame", "Error: ", -1, false, 1}, {"truncated", "Error: ", -1, true, -1},
        {"damaged", "Error: ", -1, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir + "/" + c.name + ".wav";
        int result = run_aac(aac(c.name), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT);
        ASSERT_EQ(captured.messages.size(), 1u);
        EXPECT_EQ(captured.messages[0].rfind(c.message, 0), 0u) << captured.messages[0];
        if (c.result == -1) {
            EXPECT_GT(result, 1);
        } else {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(file_exists(out), c.file);
        if (c.progress_calls >= 0) {
            EXPECT_EQ(static_cast<int>(captured.progress.size()), c.progress_calls);
        }
        if (c.file) {
            Wav w;
            ASSERT_TRUE(read_wav(out, &w));
            EXPECT_EQ(w.data_size, w.data.size());
            EXPECT_GT(w.data.size(), 0u);
        }
    }
}

TEST(AacStream, MissingInputReportsOpenError)
{
    std::string dir = scratch_dir("missing");
    std::string in = dir + "/nothing.aac";
    EXPECT_EQ(run_aac(in, dir + "/nothing.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 1);
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0], "Error opening file: " + in + "\n");
    EXPECT_TRUE(captured.progress.empty());
}

// A headerless one-byte stream decoded as Low Delay: the library reports a
// good frame that used more bytes than the file had, so the final progress
// call has done above total (not clamped).
TEST(AacStream, LastProgressMayExceedTotal)
{
    std::string out = scratch_dir("overrun") + "/ld.wav";
    EXPECT_EQ(run_aac(aac("ld_one_byte"), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV,
                      OBJECT_TYPE_LD),
              0);
    ASSERT_EQ(captured.progress.size(), 1u);
    EXPECT_EQ(captured.progress[0].first, 1);
    EXPECT_GT(captured.progress[0].second, 1);
    EXPECT_TRUE(file_exists(out));
}

// A file that cannot be created, or a format the writer refuses, ends the
// job at its first frame with the writer's message and result 0.
TEST(AacStream, UnwritableOutputIsReported)
{
    std::string dir = scratch_dir("unwritable");
    std::string out = dir + "/no/such/dir/x.wav";
    EXPECT_EQ(run_aac(aac("short_44100"), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0], "Error creating file: " + out + "\n");
    EXPECT_EQ(captured.progress.size(), 1u);
    EXPECT_EQ(run_aac(aac("short_44100"), dir + "/double.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_DOUBLE), 0);
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0], "Unsupported output format 5.\n");
    EXPECT_FALSE(file_exists(dir + "/double.wav"));
}

// Files of 2 GiB and more: the pair handed to the callback is scaled down
// together until it fits 32 bits. A sparse file: the stream, then zeros.
TEST(AacStream, ProgressOfHugeFileStaysProportional)
{
    std::string dir = scratch_dir("huge");
    std::string path = dir + "/huge.aac";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file(aac("short_44100"), &bytes));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    const int64_t size = int64_t(3) << 30;
    ASSERT_EQ(truncate(path.c_str(), size), 0);

    run_aac(path, dir + "/huge.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT);
    unlink(path.c_str());
    ASSERT_GE(captured.progress.size(), 2u);
    const int32_t total = static_cast<int32_t>(size >> 1);
    int64_t consumed = 0;
    for (size_t i = 0; i < captured.progress.size() && consumed + 7 <= int64_t(bytes.size()); i++) {
        consumed += adts_frame_length(&bytes[consumed]);
        EXPECT_EQ(captured.progress[i].first, total);
        EXPECT_EQ(captured.progress[i].second, static_cast<int32_t>(consumed >> 1)) << i;
    }
    Wav w;
    ASSERT_TRUE(read_wav(dir + "/huge.wav", &w));
    EXPECT_GT(w.data.size(), 0u);
}

// Tags that taggers append after the audio end the stream as its end does:
// no message, result 0, progress to the end of the file, and the audio is
// exactly `faad`'s decoding of the stream without them.
TEST(AacStream, TrailingTagsEndTheStreamCleanly)
{
    std::string dir = scratch_dir("trailing");
    Wav ref;
    ASSERT_TRUE(faad_reference(aac("short_44100"), dir + "/untagged.faad.wav", &ref));
    ASSERT_GT(ref.data.size(), 0u);
    for (const char* name : {"tail_id3v1", "tail_id3v2", "tail_ape_id3v1"}) {
        SCOPED_TRACE(name);
        std::string out = dir + "/" + name + ".wav";
        EXPECT_EQ(run_aac(aac(name), out, DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
        EXPECT_TRUE(captured.messages.empty()) << captured.messages[0];
        struct stat st;
        ASSERT_EQ(stat(aac(name).c_str(), &st), 0);
        ASSERT_FALSE(captured.progress.empty());
        EXPECT_EQ(captured.progress.back(), std::make_pair(int32_t(st.st_size), int32_t(st.st_size)));
        Wav ours;
        ASSERT_TRUE(read_wav(out, &ours));
        EXPECT_EQ(ours.channels, ref.channels);
        EXPECT_TRUE(ours.data == ref.data);
    }
}

// A frame whose channel count differs from the output's (a damaged 16-channel
// stream whose fifth frame decodes to 13) cannot go into the file: the decode
// ends there with one message, the frames before it intact, and the
// libraries print nothing of their own, with or without dither.
TEST(AacStream, ChannelCountChangeEndsTheStream)
{
    std::string dir = scratch_dir("channels");
    Wav ref;
    ASSERT_TRUE(faad_reference(aac("channels_16_to_13"), dir + "/ref.wav", &ref));
    ASSERT_EQ(ref.channels, 16);
    const size_t good_frames = 3; // the first frame gives no samples
    for (int32_t format : {OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_16BIT_DITHER}) {
        SCOPED_TRACE(format);
        std::string out = dir + "/out" + std::to_string(format) + ".wav";
        std::string err = dir + "/stderr" + std::to_string(format);
        fflush(stderr);
        int saved = dup(STDERR_FILENO);
        FILE* capture = fopen(err.c_str(), "w");
        ASSERT_NE(capture, nullptr);
        dup2(fileno(capture), STDERR_FILENO);
        int result = run_aac(aac("channels_16_to_13"), out, DECODE_MODE_FILE, format);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        fclose(capture);

        EXPECT_EQ(result, 1);
        ASSERT_EQ(captured.messages.size(), 1u);
        EXPECT_EQ(captured.messages[0], "Error: The number of channels changed from 16 to 13.\n");
        std::vector<uint8_t> printed;
        ASSERT_TRUE(read_file(err, &printed));
        EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
        Wav ours;
        ASSERT_TRUE(read_wav(out, &ours));
        EXPECT_EQ(ours.channels, 16);
        ASSERT_EQ(ours.data.size(), good_frames * 1024 * 16 * 2);
        if (format != OUTPUT_FORMAT_16BIT)
            continue;
        // `faad` orders sixteen channels its own way: each instant must hold
        // the same values.
        std::vector<int16_t> a = as_s16(ours.data), b = as_s16(ref.data);
        ASSERT_GE(b.size(), a.size());
        for (size_t at = 0; at < a.size(); at += 16) {
            std::sort(a.begin() + long(at), a.begin() + long(at) + 16);
            std::sort(b.begin() + long(at), b.begin() + long(at) + 16);
        }
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin()));
    }
}
