// WAV files past 4 GiB written for real on ext2, a filesystem that cannot
// insert a block at a file's start: the switch to RF64 moves the samples
// within the file, and a disk that fills past 4 GiB leaves a file whose
// header counts exactly the whole frames in it. ffprobe and ffmpeg read the
// results; every sample is checked in place as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "job/decode_job.h"
#include "job/error_sink.h"
#include "output/output_file.h"
#include "test_support.h"

namespace {

constexpr uint64_t LIMIT = 4294967040u; // 0xFFFFFF00
constexpr uint64_t DISK_MIB = 4400;     // room for one such file, not for a second copy

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

std::vector<std::string> reports;

int capture_report(const char* format, ...)
{
    int error = errno;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reports.push_back(std::string(text) + "|" + strerror(error));
    return 0;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t file_length(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The stream handed to the writer: 16-bit samples in blocks of whole frames
// of about 1 MiB, each block one fixed noise-like run of bytes whose first
// eight carry the block's number. A sample moved by any amount, or a block
// put in another's place, shows.
struct Pattern {
    uint32_t frame_bytes;
    std::vector<uint8_t> block;

    explicit Pattern(uint32_t channels) : frame_bytes(2 * channels)
    {
        block.resize((1u << 20) / frame_bytes * frame_bytes);
        uint32_t seed = 2463534242u;
        for (uint8_t& b : block) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            b = static_cast<uint8_t>(seed >> 24);
        }
    }
    const uint8_t* numbered(uint64_t n)
    {
        std::memcpy(block.data(), &n, sizeof n);
        return block.data();
    }
    uint32_t samples() const { return static_cast<uint32_t>(block.size() / 2); }
};

// Compares the `data` bytes at `offset` of `path` with the pattern's stream;
// the first mismatch, or "" when all agree.
std::string check_data(const std::string& path, uint64_t offset, uint64_t data, Pattern& pattern)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "cannot open " + path;
    std::vector<uint8_t> got(pattern.block.size());
    std::string bad;
    for (uint64_t at = 0, n = 0; at < data && bad.empty(); at += got.size(), n++) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(got.size(), data - at));
        ssize_t r = pread(fd, got.data(), want, static_cast<off_t>(offset + at));
        if (r != static_cast<ssize_t>(want))
            bad = "short read at data byte " + std::to_string(at);
        else if (std::memcmp(got.data(), pattern.numbered(n), want) != 0)
            bad = "block " + std::to_string(n) + " (data byte " + std::to_string(at) + ") differs";
    }
    close(fd);
    return bad;
}

std::string probe(const std::string& path, const char* entries)
{
    std::string out;
    test_support::run_command(
        std::string("ffprobe -v error -show_entries ") + entries + " -of csv=p=0 '" + path + "' 2>&1", &out);
    return out;
}

// ffmpeg's reading of the last `frames` sample frames, as 16-bit samples.
std::vector<uint8_t> ffmpeg_tail(const std::string& path, uint64_t total_frames, uint64_t frames)
{
    std::string out;
    test_support::run_command("ffmpeg -v error -i '" + path + "' -af atrim=start_sample=" +
                                  std::to_string(total_frames - frames) + " -f s16le -",
                              &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

struct Rf64Header {
    std::string riff, ds64, fmt, data;
    uint64_t riff_size, data_size, frames;
    uint16_t tag, channels;
    uint32_t mask;
};

Rf64Header read_rf64(const std::string& path, uint32_t header)
{
    std::vector<uint8_t> h(header);
    int fd = open(path.c_str(), O_RDONLY);
    Rf64Header r{};
    if (fd < 0 || pread(fd, h.data(), header, 0) != static_cast<ssize_t>(header)) {
        if (fd >= 0)
            close(fd);
        return r;
    }
    close(fd);
    r.riff.assign(h.begin(), h.begin() + 4);
    r.ds64.assign(h.begin() + 12, h.begin() + 16);
    r.riff_size = le64(&h[20]);
    r.data_size = le64(&h[28]);
    r.frames = le64(&h[36]);
    r.fmt.assign(h.begin() + 48, h.begin() + 52);
    r.tag = le16(&h[56]);
    r.channels = le16(&h[58]);
    r.mask = r.tag == 0xFFFE ? le32(&h[76]) : 0;
    r.data.assign(h.end() - 8, h.end() - 4);
    return r;
}

} // namespace

// Past 4 GiB on ext2 the samples move RF64_ROOM bytes on within the file:
// the disk has room for the file but not for a copy of it.
TEST(OutputBigFile, Rf64SwitchMovesTheSamplesInPlace)
{
    reports.clear();
    error_sink.store(capture_report);
    test_support::Ext2Mount disk(std::string(BRINDLEWOK_SCRATCH) + "/ext2-rf64-switch", DISK_MIB);
    if (!disk.mounted)
        GTEST_SKIP() << "RF64 switch on ext2 skipped: " << disk.why;
    std::string path = disk.dir + "/big.wav";
    OutputFile* f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    ASSERT_NE(f, nullptr);
    Pattern pattern(2);
    const uint64_t blocks = (LIMIT + (16 << 20)) / pattern.block.size() + 1;
    for (uint64_t n = 0; n < blocks; n++)
        ASSERT_EQ(output_write(f, pattern.numbered(n), pattern.samples()), 2) << "block " << n;
    const uint64_t data = blocks * pattern.block.size();
    const uint64_t frames = data / 4;
    uint64_t kept = 0;
    EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
    EXPECT_TRUE(reports.empty()) << reports[0];
    EXPECT_EQ(kept, frames);
    EXPECT_EQ((std::vector<std::string>{"big.wav", "lost+found"}), entries(disk.dir))
        << "no hidden file left";

    EXPECT_EQ(file_length(path), RF64_HEADER_BYTES + data);
    Rf64Header h = read_rf64(path, RF64_HEADER_BYTES);
    EXPECT_EQ(h.riff + h.ds64 + h.fmt + h.data, "RF64ds64fmt data");
    EXPECT_EQ(h.riff_size, RF64_HEADER_BYTES + data - 8);
    EXPECT_EQ(h.data_size, data);
    EXPECT_EQ(h.frames, frames);
    EXPECT_EQ(h.tag, 1);
    EXPECT_EQ(probe(path, "stream=codec_name,channels,duration_ts"),
              "pcm_s16le,2," + std::to_string(frames) + "\n");
    EXPECT_EQ(check_data(path, RF64_HEADER_BYTES, data, pattern), "");
    std::vector<uint8_t> tail = ffmpeg_tail(path, frames, 1024);
    ASSERT_EQ(tail.size(), 4096u);
    const uint8_t* last = pattern.numbered(blocks - 1);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), last + pattern.block.size() - 4096))
        << "ffmpeg's last frames";
}

// The disk fills past 4 GiB: the failed write is reported once, the file is
// RF64 (its room made by the last frames, as the disk has none) and its
// header counts exactly the whole frames it holds, all of them intact. Six
// channels, so that the RF64 header carries the extensible format with the
// speakers, and frames of 12 bytes, which no block size divides.
TEST(OutputBigFile, FullDiskPastFourGiBKeepsWholeFramesUnderTheirHeader)
{
    reports.clear();
    error_sink.store(capture_report);
    test_support::Ext2Mount disk(std::string(BRINDLEWOK_SCRATCH) + "/ext2-rf64-full", DISK_MIB);
    if (!disk.mounted)
        GTEST_SKIP() << "full ext2 disk past 4 GiB skipped: " << disk.why;
    std::string path = disk.dir + "/full.wav";
    const uint32_t mask_51 = 0x3F; // FL FR FC LFE BL BR
    OutputFile* f = output_open(path.c_str(), 48000, 6, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, mask_51);
    ASSERT_NE(f, nullptr);
    Pattern pattern(6);
    uint64_t blocks = 0;
    int r = 2;
    while (r == 2 && blocks < (DISK_MIB << 20) / pattern.block.size() + 16)
        r = output_write(f, pattern.numbered(blocks++), pattern.samples());
    ASSERT_LT(r, 2) << "the disk never filled";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Error writing file: " + path + "\n|" + strerror(ENOSPC));
    uint64_t kept = 0;
    EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
    EXPECT_EQ(reports.size(), 1u) << reports.back();
    EXPECT_EQ((std::vector<std::string>{"full.wav", "lost+found"}), entries(disk.dir))
        << "no hidden file left";

    const uint32_t header = RF64_HEADER_MAX; // after the extensible header
    const uint64_t data = kept * 12;
    ASSERT_GT(data, LIMIT) << "the disk filled before 4 GiB: make it larger";
    EXPECT_LT(data, blocks * pattern.block.size());
    EXPECT_EQ(file_length(path), header + data) << "nothing beyond the last whole frame";
    Rf64Header h = read_rf64(path, header);
    EXPECT_EQ(h.riff + h.ds64 + h.fmt + h.data, "RF64ds64fmt data");
    EXPECT_EQ(h.riff_size, header + data - 8);
    EXPECT_EQ(h.data_size, data);
    EXPECT_EQ(h.frames, kept);
    EXPECT_EQ(h.tag, 0xFFFE);
    EXPECT_EQ(h.channels, 6);
    EXPECT_EQ(h.mask, mask_51);
    EXPECT_EQ(probe(path, "stream=codec_name,channels,channel_layout,duration_ts"),
              "pcm_s16le,6,5.1," + std::to_string(kept) + "\n");
    EXPECT_EQ(check_data(path, header, data, pattern), "");
}
