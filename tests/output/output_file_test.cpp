// The audio file writer byte by byte: WAV header and size limits, the sample
// encodings in both byte orders, refused outputs and their messages,
// replacing, accumulating, a full disk, RF64 past 4 GiB, and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/decode_job.h"
#include "job/error_sink.h"
#include "output/output_file.h"
#include "platform/tags.h"
#include "test_support.h"

using test_support::file_exists;
using test_support::read_file;
using test_support::scratch_dir;

namespace {

constexpr uint64_t LIMIT = 4294967040u; // 0xFFFFFF00

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

std::string hex(const std::vector<uint8_t>& bytes, size_t from = 0, size_t n = SIZE_MAX)
{
    std::string s;
    char b[4];
    for (size_t i = from; i < bytes.size() && i - from < n; i++) {
        snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

OutputFile record(int32_t code, int32_t type, uint32_t rate, uint32_t channels, uint64_t total)
{
    OutputFile f{};
    f.output_format = code;
    f.file_type = type;
    f.sample_rate = rate;
    f.channel_count = channels;
    f.bits_per_sample = code == 2 ? 24 : (code == 3 || code == 4) ? 32 : 16;
    f.total_samples = total;
    return f;
}

std::vector<uint8_t> header_of(const OutputFile& f)
{
    std::vector<uint8_t> h(OUTPUT_HEADER_MAX);
    h.resize(output_header(&f, h.data()));
    return h;
}

// Writes one call's worth of samples into a fresh file and returns its bytes.
template <typename T>
std::vector<uint8_t> write_file(const std::string& path, int32_t code, int32_t type, uint32_t channels,
                                const std::vector<T>& samples, int* result = nullptr)
{
    OutputFile* f = output_open(path.c_str(), 44100, channels, code, type);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    int r = output_write(f, samples.data(), static_cast<uint32_t>(samples.size()));
    if (result)
        *result = r;
    output_close(f);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_file(path, &bytes));
    return bytes;
}

bool host_is_little_endian()
{
    uint32_t one = 1;
    uint8_t b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// The host's own bytes of a float, least significant first: the oracle for
// the arithmetic encoding.
std::vector<uint8_t> host_float_le(float x)
{
    uint8_t b[4];
    std::memcpy(b, &x, 4);
    if (!host_is_little_endian())
        std::swap(b[0], b[3]), std::swap(b[1], b[2]);
    return {b[0], b[1], b[2], b[3]};
}

// What the writer reported, with errno as the sink saw it.
struct Report {
    std::string text;
    int error;
    int closes_running; // output_close calls under way as it came
};
std::vector<Report> reports;

int capture_report(const char* format, ...)
{
    int error = errno;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reports.push_back({text, error, output_closes_running()});
    errno = 0;
    return 0;
}

void capture_reports()
{
    reports.clear();
    error_sink.store(capture_report);
}

// The names in `dir`, sorted, without "." and "..".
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

const std::vector<uint8_t> EXAMPLE_HEADER = {
    0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
    0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
    0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};

} // namespace

TEST(OutputFile, ExampleHeaderBeforeAndAfterFourSamples)
{
    std::string dir = scratch_dir("wav-example");
    std::string path = dir + "/song.wav";
    OutputFile* f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    ASSERT_NE(f, nullptr);
    fflush(f->stream);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(file_exists(path)) << "written under another name until closed";
    ASSERT_TRUE(read_file(f->temp_path, &bytes));
    EXPECT_EQ(hex(bytes), hex(EXAMPLE_HEADER)) << "provisional header";
    const int16_t samples[4] = {1, -2, 0x1234, -32768};
    EXPECT_EQ(output_write(f, samples, 4), 2);
    uint64_t kept = 0;
    EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
    EXPECT_EQ(kept, 2u);
    ASSERT_TRUE(read_file(path, &bytes));
    std::vector<uint8_t> want = EXAMPLE_HEADER;
    want[4] = 44;
    want[40] = 8;
    for (uint8_t b : {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80})
        want.push_back(b);
    EXPECT_EQ(hex(bytes), hex(want));

    // Closed without samples: nothing replaces the file that is there.
    f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(output_close(f), OUTPUT_CLOSED_EMPTY);
    ASSERT_TRUE(read_file(path, &bytes));
    EXPECT_EQ(hex(bytes), hex(want));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"song.wav"});
}

TEST(OutputFile, WavFormatFieldsPerCode)
{
    struct Case {
        int32_t code;
        uint32_t channels;
        uint32_t tag, byte_rate, block_align, bits;
    };
    const uint32_t rate = 48000;
    const Case cases[] = {
        {1, 2, 1, rate * 4, 4, 16}, {2, 2, 1, rate * 6, 6, 24},   {3, 1, 1, rate * 4, 4, 32},
        {4, 1, 3, rate * 4, 4, 32}, {4, 6, 3, rate * 24, 24, 32}, {6, 1, 1, rate * 2, 2, 16},
        {7, 2, 1, rate * 4, 4, 16}, {8, 6, 1, rate * 12, 12, 16}, {9, 1, 1, rate * 2, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", " + std::to_string(c.channels) + " ch");
        std::vector<uint8_t> h = header_of(record(c.code, FILE_TYPE_WAV, rate, c.channels, 0));
        ASSERT_EQ(h.size(), 44u);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        EXPECT_EQ(le32(&h[16]), 16u) << "plain fmt chunk";
        EXPECT_EQ(le16(&h[20]), c.tag);
        EXPECT_EQ(le16(&h[22]), c.channels);
        EXPECT_EQ(le32(&h[24]), rate);
        EXPECT_EQ(le32(&h[28]), c.byte_rate);
        EXPECT_EQ(le16(&h[32]), c.block_align);
        EXPECT_EQ(le16(&h[34]), c.bits);
        EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    }
}

// Huge totals, computed without writing gigabytes. The total is 64 bits wide,
// so counts past 2^32 keep the fields at their limit instead of wrapping.
TEST(OutputFile, WavSizeLimits)
{
    struct Case {
        int32_t code;
        uint64_t total;
        uint64_t riff, data;
    };
    const Case cases[] = {
        {1, 0, 36, 0},
        {1, (LIMIT - 38) / 2, LIMIT - 2, LIMIT - 38}, // both exact
        {1, (LIMIT - 36) / 2, LIMIT, LIMIT - 36},     // RIFF limited first
        {1, (LIMIT - 2) / 2, LIMIT, LIMIT - 2},
        {1, LIMIT / 2, LIMIT, LIMIT}, // both at the limit
        {1, LIMIT / 2 + 1, LIMIT, LIMIT},
        {2, LIMIT / 3 - 1, LIMIT, LIMIT - 3},
        {2, LIMIT / 3, LIMIT, LIMIT},
        {3, LIMIT / 4 - 10, LIMIT - 4, LIMIT - 40},
        {4, LIMIT / 4, LIMIT, LIMIT},
        {1, (1ull << 32) + 1, LIMIT, LIMIT}, // would wrap to 1 in 32 bits
        {3, 1ull << 40, LIMIT, LIMIT},
        {4, UINT64_MAX, LIMIT, LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", total " + std::to_string(c.total));
        std::vector<uint8_t> h = header_of(record(c.code, FILE_TYPE_WAV, 44100, 2, c.total));
        ASSERT_EQ(h.size(), 44u);
        EXPECT_EQ(le32(&h[4]), c.riff);
        EXPECT_EQ(le32(&h[40]), c.data);
    }
}

// The extensible header is 68 bytes, so its RIFF size counts 60 of them: it
// reaches the limit 24 bytes of data earlier, and the switch to RF64 with
// it. A mask for one or two channels changes nothing.
TEST(OutputFile, WavSizeLimitsPerHeader)
{
    struct Case {
        uint32_t channels, mask;
        uint64_t data;
        uint64_t riff, data_field;
        bool rf64;
    };
    const Case cases[] = {
        {2, 0, LIMIT - 40, LIMIT - 4, LIMIT - 40, false},
        {2, 0, LIMIT - 36, LIMIT, LIMIT - 36, false},
        {2, 0, LIMIT - 32, LIMIT, LIMIT - 32, true},
        {2, 0x3, LIMIT - 32, LIMIT, LIMIT - 32, true},
        {6, 0x3F, LIMIT - 72, LIMIT - 12, LIMIT - 72, false},
        {6, 0x3F, LIMIT - 60, LIMIT, LIMIT - 60, false},
        {6, 0x3F, LIMIT - 48, LIMIT, LIMIT - 48, true},
        {6, 0, LIMIT - 48, LIMIT - 12, LIMIT - 48, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch, mask " + std::to_string(c.mask) + ", data " +
                     std::to_string(c.data));
        OutputFile f = record(OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, 48000, c.channels, c.data / 2);
        f.channel_mask = c.mask;
        std::vector<uint8_t> h = header_of(f);
        uint32_t length = c.channels > 2 && c.mask ? 68 : 44;
        ASSERT_EQ(h.size(), length);
        EXPECT_EQ(le32(&h[4]), c.riff);
        EXPECT_EQ(le32(&h[length - 4]), c.data_field);
        EXPECT_EQ(output_needs_rf64(&f), c.rf64);
    }
}

// AIFF's sizes cannot carry more than 4 GiB either: the header keeps the
// largest whole number of frames that fits, and AU says "unknown" past 2 GiB.
TEST(OutputFile, AiffAndAuSizeLimits)
{
    struct Case {
        int32_t code;
        uint32_t channels;
        uint64_t total;
    };
    const Case cases[] = {
        {1, 2, 2000000000},   // 4e9 bytes: still exact
        {2, 1, 1431655749},   // odd byte count: pad byte counted
        {1, 2, (1ull << 31)}, // 2^32 bytes
        {2, 6, 1ull << 34},   {4, 1, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", total " + std::to_string(c.total));
        OutputFile rec = record(c.code, FILE_TYPE_AIFF, 44100, c.channels, c.total);
        std::vector<uint8_t> h = header_of(rec);
        bool is_float = c.code == 4;
        ASSERT_EQ(h.size(), is_float ? 92u : 54u);
        uint64_t bps = (rec.bits_per_sample + 7) / 8;
        uint64_t frame = bps * c.channels;
        uint64_t want_data = c.total <= UINT64_MAX / bps ? bps * c.total : UINT64_MAX;
        bool fits = want_data <= 0xFFFFFFFFull - (h.size() - 8) - 1;
        uint32_t form = be32(&h[4]);
        uint32_t ssnd = be32(&h[h.size() - 12]);
        uint32_t frames = be32(&h[is_float ? 34 : 22]);
        EXPECT_EQ(std::string(h.end() - 16, h.end() - 12), "SSND");
        EXPECT_EQ(uint64_t(form), (h.size() - 8) + (ssnd - 8) + ((ssnd - 8) & 1));
        EXPECT_EQ(uint64_t(frames) * frame, uint64_t(ssnd - 8)) << "frames agree with SSND";
        if (fits) {
            EXPECT_EQ(uint64_t(ssnd - 8), want_data);
        } else {
            EXPECT_LT(0xFFFFFFFFull - form, 2 * frame) << "largest whole frames";
        }

        rec.file_type = FILE_TYPE_SUN_AU;
        h = header_of(rec);
        ASSERT_EQ(h.size(), 32u);
        // From 2 GiB on the size says unknown: ffmpeg reads it as signed.
        EXPECT_EQ(be32(&h[8]), want_data >= 0x80000000ull ? 0xFFFFFFFFu : uint32_t(want_data));
    }
    OutputFile rec = record(3, FILE_TYPE_DEC_AU, 44100, 1, 0x1FFFFFFF);
    EXPECT_EQ(le32(&header_of(rec)[8]), 0x7FFFFFFCu);
    rec.total_samples = 0x20000000;
    EXPECT_EQ(le32(&header_of(rec)[8]), 0xFFFFFFFFu);
}

TEST(OutputFile, IntegerEncodingsInBothByteOrders)
{
    std::string dir = scratch_dir("int-encodings");
    const std::vector<int16_t> s16 = {-2, 0, 1, -1, 32767, -32768, 0x1234};
    const std::vector<uint8_t> s16_le = {0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF,
                                         0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12};
    const std::vector<int32_t> s24 = {0x00123456, -1, -8388608, 8388607, 0x7F123456, 32767 * 256};
    const std::vector<uint8_t> s24_le = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80,
                                         0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12, 0x00, 0xFF, 0x7F};
    const std::vector<int32_t> s32 = {INT32_MIN, INT32_MAX, -1, 0x12345678};
    const std::vector<uint8_t> s32_le = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    struct Type {
        int32_t type;
        size_t header;
        bool big;
    };
    const Type types[] = {{FILE_TYPE_WAV, 44, false},
                          {FILE_TYPE_AIFF, 54, true},
                          {FILE_TYPE_SUN_AU, 32, true},
                          {FILE_TYPE_DEC_AU, 32, false},
                          {0, 0, false}, // no header of its own: bare samples
                          {5, 0, false}};
    for (const Type& t : types) {
        SCOPED_TRACE("file type " + std::to_string(t.type));
        auto check = [&](std::vector<uint8_t> bytes, std::vector<uint8_t> want, size_t width) {
            if (t.big)
                for (size_t i = 0; i < want.size(); i += width)
                    std::reverse(want.begin() + i, want.begin() + i + width);
            if (t.type == FILE_TYPE_AIFF && want.size() % 2)
                want.push_back(0); // pad byte
            ASSERT_EQ(bytes.size(), t.header + want.size());
            EXPECT_EQ(hex(bytes, t.header), hex(want));
        };
        std::string path = dir + "/f" + std::to_string(t.type);
        int r = 0;
        for (int32_t code : {1, 6, 7, 8, 9}) {
            SCOPED_TRACE("code " + std::to_string(code));
            check(write_file(path, code, t.type, 1, s16, &r), s16_le, 2);
            EXPECT_EQ(r, 2);
        }
        check(write_file(path, 2, t.type, 1, s24, &r), s24_le, 3);
        EXPECT_EQ(r, 3);
        // An odd byte count: AIFF pads it.
        check(write_file(path, 2, t.type, 1, std::vector<int32_t>(s24.begin(), s24.begin() + 3), &r),
              std::vector<uint8_t>(s24_le.begin(), s24_le.begin() + 9), 3);
        check(write_file(path, 3, t.type, 1, s32, &r), s32_le, 4);
        EXPECT_EQ(r, 4);
    }
}

TEST(OutputFile, FloatEncodingMatchesIeee)
{
    std::string dir = scratch_dir("float-encoding");
    struct Example {
        float x;
        std::vector<uint8_t> le;
    };
    const Example examples[] = {
        {1.0f, {0x00, 0x00, 0x80, 0x3F}},
        {-0.75f, {0x00, 0x00, 0x40, 0xBF}},
        {32767.0f / 32768.0f, {0x00, 0xFE, 0x7F, 0x3F}},
        {-1.0f, {0x00, 0x00, 0x80, 0xBF}},
        {std::numeric_limits<float>::denorm_min(), {0x01, 0x00, 0x00, 0x00}},
        {+0.0f, {0x00, 0x00, 0x00, 0x00}},
        {-0.0f, {0x00, 0x00, 0x00, 0x00}},
        {std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00, 0x00}},
        {-std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00, 0x00}},
    };
    std::vector<float> samples;
    std::vector<uint8_t> want;
    for (const Example& e : examples) {
        samples.push_back(e.x);
        want.insert(want.end(), e.le.begin(), e.le.end());
    }
    // Beyond the examples, the host's own IEEE bytes are the oracle: every
    // binade from the subnormals up, the boundaries, and random patterns.
    std::vector<float> more = {FLT_MIN,
                               -FLT_MIN,
                               std::nextafter(FLT_MIN, 0.0f),
                               -std::numeric_limits<float>::denorm_min(),
                               FLT_MAX,
                               -FLT_MAX,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::nextafter(1.0f, 0.0f),
                               std::nextafter(1.0f, 2.0f),
                               1.0f / 32768.0f,
                               -32768.0f / 32768.0f};
    for (int e = -149; e <= 127; e++)
        more.push_back(std::ldexp(1.0f, e)), more.push_back(-std::ldexp(1.5f, e - 1));
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t bits = seed;
        float x;
        std::memcpy(&x, &bits, 4);
        if (std::isnan(x))
            continue;
        more.push_back(x);
    }
    for (float x : more) {
        samples.push_back(x);
        std::vector<uint8_t> b = host_float_le(x);
        want.insert(want.end(), b.begin(), b.end());
    }

    for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF, FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
        SCOPED_TRACE("file type " + std::to_string(type));
        int r = 0;
        std::vector<uint8_t> bytes = write_file(dir + "/f", OUTPUT_FORMAT_FLOAT, type, 1, samples, &r);
        EXPECT_EQ(r, 4);
        size_t header = type == FILE_TYPE_WAV ? 44 : type == FILE_TYPE_AIFF ? 92 : 32;
        bool big = type == FILE_TYPE_AIFF || type == FILE_TYPE_SUN_AU;
        ASSERT_EQ(bytes.size(), header + want.size());
        size_t bad = 0;
        for (size_t i = 0; i < samples.size(); i++) {
            const uint8_t* got = &bytes[header + 4 * i];
            const uint8_t* w = &want[4 * i];
            bool same = big ? (got[0] == w[3] && got[1] == w[2] && got[2] == w[1] && got[3] == w[0])
                            : std::memcmp(got, w, 4) == 0;
            if (!same && bad++ < 5)
                ADD_FAILURE() << "sample " << i << " (" << samples[i] << "): got "
                              << hex(bytes, header + 4 * i, 4) << " want " << hex(want, 4 * i, 4);
        }
        EXPECT_EQ(bad, 0u);
    }
}

TEST(OutputFile, UnwritableCodesLeaveNoFile)
{
    capture_reports();
    std::string dir = scratch_dir("refused");
    for (int32_t code : {0, 5, 10, -1, 0x101, INT32_MIN}) {
        for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF}) {
            std::string path = dir + "/c" + std::to_string(code) + ".wav";
            errno = ENOENT; // a stale reason must not show
            EXPECT_EQ(output_open(path.c_str(), 44100, 2, code, type), nullptr) << code;
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().text, "Unsupported output format " + std::to_string(code) + ".\n");
            EXPECT_EQ(reports.back().error, 0);
        }
    }
    EXPECT_TRUE(entries(dir).empty());
    EXPECT_EQ(output_open(nullptr, 44100, 2, 1, FILE_TYPE_WAV), nullptr);

    // A record holding an unwritable code writes nothing.
    OutputFile rec = record(5, FILE_TYPE_WAV, 44100, 2, 7);
    rec.stream = nullptr;
    const double d[2] = {0.5, -0.5};
    EXPECT_EQ(output_write(&rec, d, 2), 0);
    EXPECT_EQ(rec.total_samples, 7u);
}

// Outputs that cannot be created say why, with the system's reason, and
// leave everything as it was.
TEST(OutputFile, UncreatableOutputsSayWhy)
{
    capture_reports();
    std::string dir = scratch_dir("uncreatable");
    ASSERT_EQ(mkdir((dir + "/folder.wav").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0555), 0);
    test_support::TmpfsMount read_only(dir + "/ro", "size=64k", MS_RDONLY);
    struct Case {
        std::string path;
        int error;          // errno at the report
        const char* format; // the report, "%s" standing for the path
        bool as_nobody;     // root may write anywhere: try it as another user
    };
    const Case cases[] = {
        {dir + "/no/such/dir/x.wav", ENOENT, "Error creating file: %s\n", false},
        {dir + "/folder.wav", EISDIR, "Error creating file: %s\n", false},
        {dir + "/ro/x.wav", EROFS, "Error creating file: %s\n", false},
        {dir + "/locked/x.wav", EACCES, "Error creating file: %s\n", true},
        {"/dev/null", 0, "Error creating file: %s: not a regular file\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.error == EROFS && !read_only.mounted) {
            std::printf("read-only case skipped: cannot mount a tmpfs here\n");
            continue;
        }
        std::string want = c.format;
        want.replace(want.find("%s"), 2, c.path);
        if (c.as_nobody && geteuid() == 0) {
            // In a child that has become nobody; it answers with its exit status.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(3);
                reports.clear();
                bool ok = output_open(c.path.c_str(), 44100, 2, 1, FILE_TYPE_WAV) == nullptr &&
                          reports.size() == 1 && reports[0].text == want && reports[0].error == c.error;
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                std::printf("unwritable-folder case skipped: cannot become another user\n");
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody";
            continue;
        }
        reports.clear();
        errno = 0;
        EXPECT_EQ(output_open(c.path.c_str(), 44100, 2, 1, FILE_TYPE_WAV), nullptr);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, want);
        EXPECT_EQ(reports[0].error, c.error) << strerror(reports[0].error);
    }
    std::vector<std::string> want_entries = {"folder.wav", "locked", "ro"};
    EXPECT_EQ(entries(dir), want_entries);
    EXPECT_TRUE(entries(dir + "/folder.wav").empty());
    EXPECT_TRUE(entries(dir + "/locked").empty());
}

TEST(OutputFile, ExistingFileIsReplaced)
{
    std::string dir = scratch_dir("replace");
    std::string path = dir + "/old.wav";
    FILE* old = fopen(path.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::vector<uint8_t> junk(5000, 0xAB);
    fwrite(junk.data(), 1, junk.size(), old);
    fclose(old);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    mode_t mask = umask(027);
    OutputFile* f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    umask(mask);
    ASSERT_NE(f, nullptr);
    const int16_t samples[2] = {1, -2};
    output_write(f, samples, 2);
    EXPECT_EQ(output_close(f), OUTPUT_CLOSED_IN_PLACE);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file(path, &bytes));
    std::vector<uint8_t> want = EXAMPLE_HEADER;
    want[4] = 40;
    want[40] = 4;
    for (uint8_t b : {0x01, 0x00, 0xFE, 0xFF})
        want.push_back(b);
    EXPECT_EQ(hex(bytes), hex(want));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions of any new file under that umask";
}

TEST(OutputFile, WritesAccumulateAndZeroCountWritesNothing)
{
    std::string dir = scratch_dir("accumulate");
    for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF, FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
        SCOPED_TRACE("file type " + std::to_string(type));
        std::string path = dir + "/acc" + std::to_string(type);
        OutputFile* f = output_open(path.c_str(), 22050, 3, OUTPUT_FORMAT_24BIT, type);
        ASSERT_NE(f, nullptr);
        std::vector<int32_t> all;
        uint32_t next = 0;
        for (uint32_t count : {3u, 0u, 3000u, 9u, 0u, 3u}) {
            std::vector<int32_t> chunk;
            for (uint32_t i = 0; i < count; i++)
                chunk.push_back(static_cast<int32_t>((next++ * 2654435761u) & 0xFFFFFF) - 0x800000);
            uint64_t before = f->total_samples;
            long pos = ftell(f->stream);
            int r = output_write(f, count ? chunk.data() : nullptr, count);
            if (count == 0) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(f->total_samples, before);
                EXPECT_EQ(ftell(f->stream), pos);
            } else {
                EXPECT_EQ(r, 3);
            }
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        // A zero count with a real array changes nothing either.
        EXPECT_EQ(output_write(f, all.data(), 0), 0);
        EXPECT_EQ(f->total_samples, all.size());
        output_close(f);

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file(path, &bytes));
        size_t data = all.size() * 3; // 3015 samples: an odd byte count
        switch (type) {
        case FILE_TYPE_WAV:
            ASSERT_EQ(bytes.size(), 44 + data);
            EXPECT_EQ(le32(&bytes[40]), data);
            EXPECT_EQ(le32(&bytes[4]), data + 36);
            break;
        case FILE_TYPE_AIFF:
            ASSERT_EQ(bytes.size(), 54 + data + 1);
            EXPECT_EQ(be32(&bytes[22]), all.size() / 3) << "frames";
            EXPECT_EQ(be32(&bytes[42]), data + 8);
            EXPECT_EQ(be32(&bytes[4]), 46 + data + 1);
            break;
        default: {
            ASSERT_EQ(bytes.size(), 32 + data);
            uint32_t size = type == FILE_TYPE_SUN_AU ? be32(&bytes[8]) : le32(&bytes[8]);
            EXPECT_EQ(size, data);
        }
        }
        size_t header = type == FILE_TYPE_WAV ? 44 : type == FILE_TYPE_AIFF ? 54 : 32;
        bool big = type == FILE_TYPE_AIFF || type == FILE_TYPE_SUN_AU;
        for (size_t i = 0; i < all.size(); i++) {
            const uint8_t* p = &bytes[header + 3 * i];
            uint32_t v = big ? (p[0] << 16 | p[1] << 8 | p[2]) : (p[2] << 16 | p[1] << 8 | p[0]);
            ASSERT_EQ(v, static_cast<uint32_t>(all[i]) & 0xFFFFFF) << "sample " << i;
        }
    }
}

// The provisional headers at open: sizes 0 until close, except that AU says
// "unknown" so that a file never closed still reads to its end.
TEST(OutputFile, ProvisionalHeadersOfOtherTypes)
{
    std::string dir = scratch_dir("provisional");
    struct Case {
        int32_t type, code;
        std::vector<uint8_t> closed; // closed without samples
        size_t size_at;              // where the provisional AU size differs, else 0
    };
    const Case cases[] = {
        {FILE_TYPE_AIFF,
         1,
         {'F', 'O', 'R', 'M', 0,   0,   0, 46, 'A', 'I', 'F',  'F',  'C',  'O',  'M', 'M', 0, 0,
          0,   18,  0,   2,   0,   0,   0, 0,  0,   16,  0x40, 0x0E, 0xAC, 0x44, 0,   0,   0, 0,
          0,   0,   'S', 'S', 'N', 'D', 0, 0,  0,   8,   0,    0,    0,    0,    0,   0,   0, 0},
         0},
        {FILE_TYPE_SUN_AU,
         3,
         {'.', 's', 'n',  'd',  0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 5,
          0,   0,   0xAC, 0x44, 0, 0, 0, 2,  0, 0, 0, 0, 0, 0, 0, 0},
         8},
        {FILE_TYPE_DEC_AU,
         4,
         {0,    'd',  's', '.', 32, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0,
          0x44, 0xAC, 0,   0,   2,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("file type " + std::to_string(c.type));
        std::string path = dir + "/p" + std::to_string(c.type);
        OutputFile* f = output_open(path.c_str(), 44100, 2, c.code, c.type);
        ASSERT_NE(f, nullptr);
        fflush(f->stream);
        std::vector<uint8_t> want = c.closed;
        if (c.size_at)
            std::fill(want.begin() + c.size_at, want.begin() + c.size_at + 4, 0xFF);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file(f->temp_path, &bytes));
        EXPECT_EQ(hex(bytes), hex(want)) << "at open";
        EXPECT_EQ(hex(header_of(record(c.code, c.type, 44100, 2, 0))), hex(c.closed)) << "closed empty";
        EXPECT_EQ(output_close(f), OUTPUT_CLOSED_EMPTY);
        EXPECT_TRUE(entries(dir).empty()) << "nothing left behind";
    }
}

// With tags, an AU header holds their annotation and the samples follow it;
// a WAV's or AIFF's header is as without them (their tags come at close).
TEST(OutputFile, AuHeaderCarriesTheTagsAnnotation)
{
    char title[] = "Wok";
    TagSet tags = {};
    tags.text[TAG_TITLE] = title;
    tags.track = 3;
    const std::string text = "title=Wok\ntrack=3"; // 17 bytes, NUL-padded to 24
    for (int32_t type : {FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
        SCOPED_TRACE("file type " + std::to_string(type));
        OutputFile f = record(1, type, 44100, 2, 1000);
        std::vector<uint8_t> plain = header_of(f);
        f.tags = &tags;
        std::vector<uint8_t> h = header_of(f);
        ASSERT_EQ(h.size(), 24u + 24u);
        uint32_t offset = type == FILE_TYPE_SUN_AU ? be32(&h[4]) : le32(&h[4]);
        EXPECT_EQ(offset, 48u);
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 8, h.begin() + 24),
                  std::vector<uint8_t>(plain.begin() + 8, plain.begin() + 24));
        std::vector<uint8_t> annotation(text.begin(), text.end());
        annotation.resize(24, 0);
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 24, h.end()), annotation);
    }
    for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF}) {
        OutputFile f = record(1, type, 44100, 2, 1000);
        std::vector<uint8_t> plain = header_of(f);
        f.tags = &tags;
        EXPECT_EQ(header_of(f), plain) << "file type " << type;
    }
}

// An AU file whose writer never closed it still shows every sample: ffprobe
// takes a data size of 0 at its word, so the provisional size says unknown.
TEST(OutputFile, UnclosedAuFileReadsToItsEnd)
{
    std::string dir = scratch_dir("unclosed");
    for (int32_t type : {FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
        SCOPED_TRACE("file type " + std::to_string(type));
        std::string path = dir + "/u" + std::to_string(type) + ".au";
        OutputFile* f = output_open(path.c_str(), 8000, 2, OUTPUT_FORMAT_16BIT, type);
        ASSERT_NE(f, nullptr);
        std::vector<int16_t> samples(2 * 300, 1000);
        ASSERT_EQ(output_write(f, samples.data(), static_cast<uint32_t>(samples.size())), 2);
        fflush(f->stream);
        path = f->temp_path; // where the file is until it is closed
        std::string out;
        EXPECT_EQ(test_support::run_command("sox --i -s '" + path + "' 2>&1", &out), 0) << out;
        EXPECT_EQ(out, "300\n");
        if (type == FILE_TYPE_SUN_AU) { // ffmpeg reads no DEC AU
            EXPECT_EQ(test_support::run_command("ffprobe -v error -show_entries stream=duration_ts "
                                                "-of csv=p=0 '" +
                                                    path + "' 2>&1",
                                                &out),
                      0);
            EXPECT_EQ(out, "300\n");
        }
        output_close(f);
    }
}

namespace {

// `count` sample values of `code` (16-bit, 24-bit in 32-bit words or 32-bit)
// from a seed: the writer's input and, as file bytes, what must come out.
struct Samples {
    std::vector<uint8_t> input;
    std::vector<uint8_t> le; // least significant byte first
};

Samples make_samples(int32_t code, uint32_t count, uint32_t seed)
{
    Samples s;
    int in_bytes = code == OUTPUT_FORMAT_16BIT ? 2 : 4;
    int out_bytes = code == OUTPUT_FORMAT_16BIT ? 2 : code == OUTPUT_FORMAT_24BIT ? 3 : 4;
    for (uint32_t i = 0; i < count; i++) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t v = seed;
        if (code == OUTPUT_FORMAT_24BIT)
            v = static_cast<uint32_t>(static_cast<int32_t>(v << 8) >> 8);
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        if (!host_is_little_endian())
            std::reverse(b, b + 4);
        s.input.insert(s.input.end(), b, b + in_bytes);
        s.le.insert(s.le.end(), b, b + out_bytes);
    }
    if (!host_is_little_endian()) // the input is in the host's order
        for (size_t i = 0; i < s.input.size(); i += in_bytes)
            std::reverse(s.input.begin() + i, s.input.begin() + i + in_bytes);
    return s;
}

// sox's reading of `path` as little-endian signed samples of `bits`, from
// sample frame `from`, at most `frames` of them (0: to the end).
std::vector<uint8_t> sox_samples(const std::string& path, int bits, uint64_t from, uint64_t frames)
{
    std::string out;
    std::string trim =
        " trim " + std::to_string(from) + "s" + (frames ? " " + std::to_string(frames) + "s" : "");
    test_support::run_command("sox '" + path + "' -t raw -e signed-integer -b " + std::to_string(bits) +
                                  " -L - " + trim + " 2>/dev/null",
                              &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The length in sample frames as sox and ffprobe read it. sox reads past
// 4 GiB of data correctly but slowly (it scans), so there only ffprobe is asked.
std::string reader_length(const std::string& path, bool sox = true)
{
    std::string by_sox, probe;
    if (sox)
        test_support::run_command("sox --i -s '" + path + "' 2>&1", &by_sox);
    test_support::run_command(
        "ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + path + "' 2>&1", &probe);
    return (sox ? "sox " + by_sox : "") + "ffprobe " + probe;
}

std::string lengths(uint64_t frames, bool sox = true)
{
    return (sox ? "sox " + std::to_string(frames) + "\n" : "") + "ffprobe " + std::to_string(frames) + "\n";
}

uint64_t file_length(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<uint8_t> bytes_at(const std::string& path, uint64_t offset, size_t n)
{
    std::vector<uint8_t> b(n);
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : pread(fd, b.data(), n, static_cast<off_t>(offset));
    if (fd >= 0)
        close(fd);
    b.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return b;
}

uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Makes the open file's data `data` bytes long by leaving a hole after what
// has been written, as if the samples in between had been written.
void skip_to(OutputFile* f, uint32_t header, uint64_t data)
{
    ASSERT_EQ(fflush(f->stream), 0);
    ASSERT_EQ(ftruncate(fileno(f->stream), static_cast<off_t>(header + data)), 0);
    ASSERT_EQ(fseeko(f->stream, 0, SEEK_END), 0);
    f->total_samples = data / ((f->bits_per_sample + 7) / 8);
}

} // namespace

// More than two channels with their speakers named: the 40-byte
// WAVE_FORMAT_EXTENSIBLE format chunk, which ffprobe and sox read with the
// layout, the format and every sample. Without a mask, or for one or two
// channels, the plain header stays.
TEST(OutputFile, ExtensibleHeaderNamesTheSpeakers)
{
    std::string dir = scratch_dir("extensible");
    struct Case {
        uint32_t channels, mask;
        int32_t code;
        const char* probe; // ffprobe's codec, channels and layout
        uint32_t header;
    };
    const Case cases[] = {
        {3, 0x7, OUTPUT_FORMAT_16BIT, "pcm_s16le,3,3.0", 68},
        {4, 0x33, OUTPUT_FORMAT_24BIT, "pcm_s24le,4,quad", 68},
        {6, 0x3F, OUTPUT_FORMAT_32BIT, "pcm_s32le,6,5.1", 68},
        {6, 0x60F, OUTPUT_FORMAT_FLOAT, "pcm_f32le,6,5.1(side)", 68},
        {8, 0x63F, OUTPUT_FORMAT_16BIT, "pcm_s16le,8,7.1", 68},
        {6, 0, OUTPUT_FORMAT_16BIT, "pcm_s16le,6,unknown", 44},
        {2, 0x3, OUTPUT_FORMAT_16BIT, "pcm_s16le,2,unknown", 44},
        {1, 0x4, OUTPUT_FORMAT_24BIT, "pcm_s24le,1,unknown", 44},
    };
    const uint32_t frames = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        std::string path = dir + "/x.wav";
        OutputFile* f = output_open(path.c_str(), 48000, c.channels, c.code, FILE_TYPE_WAV, c.mask);
        ASSERT_NE(f, nullptr);
        Samples s = make_samples(c.code == OUTPUT_FORMAT_FLOAT ? OUTPUT_FORMAT_32BIT : c.code,
                                 frames * c.channels, c.channels);
        if (c.code == OUTPUT_FORMAT_FLOAT) { // small floats: their bits are the file's
            std::vector<float> v(frames * c.channels);
            for (size_t i = 0; i < v.size(); i++)
                v[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 128.0f;
            s.input.assign(reinterpret_cast<uint8_t*>(v.data()),
                           reinterpret_cast<uint8_t*>(v.data() + v.size()));
        }
        ASSERT_GT(output_write(f, s.input.data(), frames * c.channels), 0);
        EXPECT_EQ(output_close(f), OUTPUT_CLOSED_IN_PLACE);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file(path, &bytes));
        ASSERT_GT(bytes.size(), c.header);
        EXPECT_EQ(std::string(bytes.begin() + c.header - 8, bytes.begin() + c.header - 4), "data");
        std::string out;
        test_support::run_command("ffprobe -v error -show_entries stream=codec_name,channels,channel_layout,"
                                  "duration_ts -of csv=p=0 '" +
                                      path + "' 2>&1",
                                  &out);
        EXPECT_EQ(out, std::string(c.probe) + "," + std::to_string(frames) + "\n");
        test_support::run_command(
            "(sox --i -c '" + path + "'; sox --i -s '" + path + "') 2>/dev/null | tr '\\n' ' '", &out);
        EXPECT_EQ(out, std::to_string(c.channels) + " " + std::to_string(frames) + " ");
        if (c.code != OUTPUT_FORMAT_FLOAT) {
            int bits = c.code == OUTPUT_FORMAT_16BIT ? 16 : c.code == OUTPUT_FORMAT_24BIT ? 24 : 32;
            EXPECT_TRUE(sox_samples(path, bits, 0, 0) == s.le) << "sox reads the samples";
        }
    }
}

// A full disk: the write that fails is reported with the system's reason,
// nothing more is written, and the file keeps the whole frames that reached
// it under a header that says so. Once nothing at all fits, a file of the
// same name that is already there stays as it was.
TEST(OutputFile, FullDiskKeepsWhatReachedTheFile)
{
    capture_reports();
    std::string dir = scratch_dir("full-disk");
    test_support::TmpfsMount disk(dir + "/disk", "size=200k");
    SKIP_UNLESS_MOUNTED(disk);
    struct Case {
        int32_t type, code;
        const char* name;
        uint32_t header, bits;
    };
    const Case cases[] = {{FILE_TYPE_WAV, OUTPUT_FORMAT_16BIT, "a.wav", 44, 16},
                          {FILE_TYPE_AIFF, OUTPUT_FORMAT_24BIT, "a.aif", 54, 24}, // 9-byte frames
                          {FILE_TYPE_SUN_AU, OUTPUT_FORMAT_32BIT, "a.au", 32, 32}};
    const uint32_t channels = 3, per_call = 1024 * channels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        std::string path = disk.dir + "/" + c.name;
        OutputFile* f = output_open(path.c_str(), 44100, channels, c.code, c.type);
        ASSERT_NE(f, nullptr);
        int bps = static_cast<int>(c.bits / 8);
        std::vector<uint8_t> handed; // as file bytes
        int r = bps;
        for (uint32_t call = 0; call < 2000 && r == bps; call++) {
            Samples s = make_samples(c.code, per_call, call);
            r = output_write(f, s.input.data(), per_call);
            handed.insert(handed.end(), s.le.begin(), s.le.end());
        }
        ASSERT_LT(r, bps) << "the disk never filled";
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "Error writing file: " + path + "\n");
        EXPECT_EQ(reports[0].error, ENOSPC) << strerror(reports[0].error);
        Samples more = make_samples(c.code, per_call, 9999);
        EXPECT_EQ(output_write(f, more.input.data(), per_call), 0) << "nothing after the failure";
        uint64_t kept = 0;
        EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
        EXPECT_EQ(reports.size(), 1u) << "one report per failure";
        EXPECT_GT(kept, 0u);
        EXPECT_EQ(file_length(path), c.header + kept * channels * bps);
        EXPECT_EQ(reader_length(path), lengths(kept));
        std::vector<uint8_t> read = sox_samples(path, static_cast<int>(c.bits), 0, 0);
        ASSERT_EQ(read.size(), kept * channels * bps);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), handed.begin())) << "the beginning, intact";
        EXPECT_EQ(entries(disk.dir), std::vector<std::string>{c.name});

        // Fill the rest, then decode over the file again: nothing fits.
        std::vector<uint8_t> before;
        ASSERT_TRUE(read_file(path, &before));
        int filler = open((disk.dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(filler, 0);
        std::vector<uint8_t> page(4096, 0x55);
        while (write(filler, page.data(), page.size()) > 0) { }
        while (write(filler, page.data(), 1) > 0) { }
        close(filler);
        reports.clear();
        f = output_open(path.c_str(), 44100, channels, c.code, c.type);
        ASSERT_NE(f, nullptr);
        output_write(f, more.input.data(), per_call);
        EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSE_FAILED);
        EXPECT_EQ(kept, 0u);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "Error writing file: " + path + "\n");
        EXPECT_EQ(reports[0].error, ENOSPC) << strerror(reports[0].error);
        EXPECT_EQ(reports[0].closes_running, 0) << "reported once the close is done with the file";
        std::vector<uint8_t> after;
        ASSERT_TRUE(read_file(path, &after));
        EXPECT_TRUE(after == before) << "the old file is untouched";
        std::vector<std::string> want = {c.name, "filler"};
        EXPECT_EQ(entries(disk.dir), want);
        unlink(path.c_str());
        unlink((disk.dir + "/filler").c_str());
    }
}

// Tags that do not fit on the disk: TagLib's short write is found out, the
// file goes back to the samples and their header, byte for byte as without
// tags, and a note says so; the audio is kept.
TEST(OutputFile, TagsThatDoNotFitLeaveTheAudioAsItWas)
{
    capture_reports();
    std::string dir = scratch_dir("tags-full");
    test_support::TmpfsMount disk(dir + "/disk", "size=400k");
    SKIP_UNLESS_MOUNTED(disk);
    std::vector<uint8_t> picture(300 << 10, 0x55);
    std::memcpy(picture.data(), "\x89PNG", 4);
    char title[] = "Wok";
    TagSet tags = {};
    tags.text[TAG_TITLE] = title;
    tags.picture = picture.data();
    tags.picture_size = static_cast<uint32_t>(picture.size());
    std::strcpy(tags.picture_mime, "image/png");
    std::vector<int16_t> samples(2 * 50000);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(i * 37);
    for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF}) {
        SCOPED_TRACE("file type " + std::to_string(type));
        reports.clear();
        std::vector<uint8_t> files[2];
        for (int tagged = 0; tagged < 2; tagged++) {
            std::string path = disk.dir + "/t" + std::to_string(tagged);
            OutputFile* f = output_open_tagged(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, type,
                                               tagged ? &tags : nullptr);
            ASSERT_NE(f, nullptr);
            output_write(f, samples.data(), static_cast<uint32_t>(samples.size()));
            EXPECT_EQ(output_close(f), OUTPUT_CLOSED_IN_PLACE);
            ASSERT_TRUE(read_file(path, &files[tagged]));
            if (tagged) {
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].text, "Note: the tags cannot be written into " + path +
                                               " (not all of them reached the file); it holds the audio "
                                               "without them.\n");
                EXPECT_EQ(sox_samples(path, 16, 0, 0), sox_samples(disk.dir + "/t0", 16, 0, 0));
            }
        }
        EXPECT_EQ(files[1], files[0]);
        EXPECT_EQ(entries(disk.dir), (std::vector<std::string>{"t0", "t1"}));
        ASSERT_EQ(test_support::run_command("rm -f '" + disk.dir + "'/t0 '" + disk.dir + "'/t1"), 0);
    }
}

// Past 4 GiB a WAV becomes RF64, and only then: at the largest data size the
// plain header describes, the file is the plain one. The data is a sparse
// file with real samples at both ends, so that sox and ffprobe read the true
// header over the true length without 4 GiB being written. On ext4 the
// samples move by an inserted block; a tmpfs cannot insert one, so there
// they are moved within the file (holes staying holes). Six channels with
// their speakers keep the extensible format chunk under RF64 too.
TEST(OutputFile, WavPastTheLimitBecomesRf64)
{
    capture_reports();
    std::string dir = scratch_dir("rf64");
    test_support::TmpfsMount tmpfs(dir + "/tmpfs", "size=64m");
    const uint64_t edge = LIMIT - 36;    // plain RIFF size exactly at the limit
    const uint64_t edge_51 = LIMIT - 60; // the same with the extensible header
    struct Case {
        std::string folder;
        uint64_t data;
        bool rf64;
        uint32_t channels, mask;
    };
    std::vector<Case> cases = {{dir, edge, false, 2, 0},
                               {dir, edge + 4, true, 2, 0},
                               {dir, 6ull << 30, true, 2, 0},
                               {dir, edge_51, false, 6, 0x3F},
                               {dir, edge_51 + 12, true, 6, 0x3F}};
    if (tmpfs.mounted) {
        cases.push_back({tmpfs.dir, edge + 4, true, 2, 0});
        cases.push_back({tmpfs.dir, (5ull << 30) / 12 * 12, true, 6, 0x3F});
    } else {
        std::printf("moving cases skipped: cannot mount a tmpfs here\n");
    }
    const uint32_t edge_frames = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + std::to_string(c.data) + ", " + std::to_string(c.channels) + " ch");
        reports.clear();
        std::string path = c.folder + "/big.wav";
        OutputFile* f =
            output_open(path.c_str(), 44100, c.channels, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, c.mask);
        ASSERT_NE(f, nullptr);
        const uint32_t plain = c.mask ? 68 : 44;
        const uint32_t frame = 2 * c.channels;
        Samples head = make_samples(OUTPUT_FORMAT_16BIT, c.channels * edge_frames, 1);
        Samples tail = make_samples(OUTPUT_FORMAT_16BIT, c.channels * edge_frames, 2);
        output_write(f, head.input.data(), c.channels * edge_frames);
        skip_to(f, plain, c.data - tail.le.size());
        output_write(f, tail.input.data(), c.channels * edge_frames);
        uint64_t kept = 0;
        EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
        EXPECT_TRUE(reports.empty()) << reports[0].text << strerror(reports[0].error);
        const uint64_t frames = c.data / frame;
        EXPECT_EQ(kept, frames);

        uint32_t header = c.rf64 ? plain + RF64_ROOM : plain;
        EXPECT_EQ(file_length(path), header + c.data);
        std::vector<uint8_t> h = bytes_at(path, 0, header);
        ASSERT_EQ(h.size(), header);
        if (c.rf64) {
            EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RF64");
            EXPECT_EQ(le32(&h[4]), 0xFFFFFFFFu);
            EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), "ds64");
            EXPECT_EQ(le64(&h[20]), header + c.data - 8) << "RIFF size";
            EXPECT_EQ(le64(&h[28]), c.data) << "data size";
            EXPECT_EQ(le64(&h[36]), frames) << "sample count";
            EXPECT_EQ(std::string(h.begin() + 48, h.begin() + 52), "fmt ");
            EXPECT_EQ(le16(&h[56]), c.mask ? 0xFFFEu : 1u) << "format tag";
            if (c.mask) {
                EXPECT_EQ(le32(&h[76]), c.mask);
            }
            EXPECT_EQ(std::string(h.begin() + plain + 28, h.begin() + plain + 32), "JUNK");
            EXPECT_EQ(std::string(h.end() - 8, h.end() - 4), "data");
            EXPECT_EQ(le32(&h[header - 4]), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
            EXPECT_EQ(le32(&h[4]), LIMIT);
            EXPECT_EQ(le32(&h[plain - 4]), c.data);
        }
        bool sox = c.data < (1ull << 32);
        EXPECT_EQ(reader_length(path, sox), lengths(frames, sox));
        if (c.mask) {
            std::string layout;
            test_support::run_command("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" +
                                          path + "' 2>&1",
                                      &layout);
            EXPECT_EQ(layout, "5.1\n");
        }
        if (sox) {
            EXPECT_TRUE(sox_samples(path, 16, 0, edge_frames) == head.le) << "first samples";
            EXPECT_TRUE(sox_samples(path, 16, frames - edge_frames, 0) == tail.le) << "last samples";
        } else {
            std::string out;
            test_support::run_command("ffmpeg -v error -i '" + path + "' -af atrim=end_sample=" +
                                          std::to_string(edge_frames) + " -f s16le -",
                                      &out);
            EXPECT_TRUE(std::vector<uint8_t>(out.begin(), out.end()) == head.le) << "first samples";
            EXPECT_TRUE(bytes_at(path, header + c.data - tail.le.size(), tail.le.size()) == tail.le)
                << "last samples";
        }
        unlink(path.c_str());
    }
}

// A move that fails half-way (here a full tmpfs, where the move must fill
// part of a hole of the sparse file) leaves the file's untouched beginning,
// cut to what its plain header counts exactly, reported once.
TEST(OutputFile, FailedMoveKeepsWhatThePlainHeaderCounts)
{
    capture_reports();
    std::string dir = scratch_dir("rf64-fails");
    test_support::TmpfsMount disk(dir + "/disk", "size=16m");
    SKIP_UNLESS_MOUNTED(disk);
    std::string path = disk.dir + "/big.wav";
    OutputFile* f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
    ASSERT_NE(f, nullptr);
    // Samples at the start, 1 MiB in the middle past 4 GiB with a hole above
    // it, and 1 MiB at the end.
    Samples head = make_samples(OUTPUT_FORMAT_16BIT, 2048, 1);
    Samples block = make_samples(OUTPUT_FORMAT_16BIT, 1 << 19, 2);
    output_write(f, head.input.data(), 2048);
    skip_to(f, 44, (5ull << 30) - (64 << 20));
    output_write(f, block.input.data(), 1 << 19);
    skip_to(f, 44, 5ull << 30);
    output_write(f, block.input.data(), 1 << 19);
    ASSERT_EQ(fflush(f->stream), 0);
    int filler = open((disk.dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(filler, 0);
    std::vector<uint8_t> page(4096, 0x55);
    while (write(filler, page.data(), page.size()) > 0) { }
    close(filler);
    reports.clear();
    uint64_t kept = 0;
    EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Error writing file: " + path + "\n");
    EXPECT_EQ(reports[0].error, ENOSPC) << strerror(reports[0].error);
    EXPECT_EQ(reports[0].closes_running, 0) << "reported once the file is settled";
    const uint64_t data = (LIMIT - 37) / 4 * 4; // the RIFF size just below the limit
    EXPECT_EQ(kept, data / 4);
    EXPECT_EQ(file_length(path), 44 + data);
    std::vector<uint8_t> h = bytes_at(path, 0, 44);
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(le32(&h[4]), data + 36);
    EXPECT_EQ(le32(&h[40]), data);
    EXPECT_EQ(reader_length(path), lengths(data / 4));
    EXPECT_TRUE(sox_samples(path, 16, 0, 1024) == head.le) << "first samples";
    std::vector<std::string> want = {"big.wav", "filler"};
    EXPECT_EQ(entries(disk.dir), want) << "no hidden file left";
}

// An AIFF's sizes end below 4 GiB: samples past the last whole frame that
// fits are refused and reported, and what fits is kept and read in full. An
// AU file goes on, its size saying unknown, and is read to its end.
TEST(OutputFile, AiffStopsAtItsLimitAndAuGoesOn)
{
    capture_reports();
    std::string dir = scratch_dir("type-limit");
    struct Case {
        int32_t type;
        const char* name;
        uint32_t header;
        uint64_t room; // data bytes the sizes can describe, 0: no end
    };
    const Case cases[] = {{FILE_TYPE_AIFF, "big.aif", 54, 0xFFFFFFFFull - 46 - 1},
                          {FILE_TYPE_SUN_AU, "big.au", 32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        std::string path = dir + "/" + c.name;
        OutputFile* f = output_open(path.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, c.type);
        ASSERT_NE(f, nullptr);
        const uint64_t near = (0xFFFFFFFFull - 46 - 1) / 4 - 100; // frames before the AIFF's end
        skip_to(f, c.header, near * 4);
        Samples s = make_samples(OUTPUT_FORMAT_16BIT, 2048, 3);
        int r = output_write(f, s.input.data(), 2048);
        uint64_t frames = c.room ? c.room / 4 : near + 1024;
        if (c.room) {
            EXPECT_LT(r, 2);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text,
                      "Error writing file: " + path + ": its file type holds no more than 4 GiB\n");
            EXPECT_EQ(reports[0].error, 0);
            EXPECT_EQ(output_write(f, s.input.data(), 2048), 0);
        } else {
            EXPECT_EQ(r, 2);
            EXPECT_TRUE(reports.empty());
        }
        uint64_t kept = 0;
        EXPECT_EQ(output_close(f, &kept), OUTPUT_CLOSED_IN_PLACE);
        EXPECT_EQ(reports.size(), c.room ? 1u : 0u);
        EXPECT_EQ(kept, frames);
        EXPECT_EQ(file_length(path), c.header + frames * 4);
        EXPECT_EQ(reader_length(path), lengths(frames));
        std::vector<uint8_t> last = sox_samples(path, 16, near, 0);
        ASSERT_EQ(last.size(), (frames - near) * 4);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), s.le.begin()));
        unlink(path.c_str());
    }
}

namespace {

// What a pipe's reading end receives, collected on a thread of its own
// until the writing end closes, or until `limit` bytes when it then closes
// the pipe itself.
struct PipeReader {
    int fds[2] = {-1, -1};
    std::vector<uint8_t> got;
    size_t limit = SIZE_MAX;
    std::thread thread;

    void start(bool writer_non_blocking = false)
    {
        ASSERT_EQ(pipe(fds), 0);
        if (writer_non_blocking)
            fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        thread = std::thread([this] {
            uint8_t buffer[4096];
            while (got.size() < limit) {
                // Small, slow reads, so that a non-blocking writer finds the pipe full.
                ssize_t n = read(fds[0], buffer, std::min(sizeof buffer, limit - got.size()));
                if (n <= 0)
                    break;
                got.insert(got.end(), buffer, buffer + n);
            }
            close(fds[0]);
        });
    }

    // Closes the writing end and waits for the reader.
    void finish()
    {
        close(fds[1]);
        thread.join();
    }
};

const std::string STREAM = "standard output";

} // namespace

// A stream's header is written once and says "to the end": WAV's two sizes
// 0xFFFFFFFF, AU's data size "unknown"; the rest is the file's own header.
// AIFF's readers know no "unknown": it declares the most whole frames whose
// sizes stay below 2^31, which ffmpeg, sox and flac all take from a pipe.
TEST(OutputFile, StreamHeadersSayToTheEnd)
{
    struct Case {
        int32_t type, code;
        uint32_t channels;
        std::vector<size_t> unknown_at; // 4-byte fields that read 0xFFFFFFFF
    };
    const Case cases[] = {
        {FILE_TYPE_WAV, OUTPUT_FORMAT_16BIT, 2, {4, 40}},
        {FILE_TYPE_WAV, OUTPUT_FORMAT_FLOAT, 1, {4, 40}},
        {FILE_TYPE_SUN_AU, OUTPUT_FORMAT_24BIT, 2, {8}},
        {FILE_TYPE_DEC_AU, OUTPUT_FORMAT_16BIT, 6, {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " code " + std::to_string(c.code));
        OutputFile f = record(c.code, c.type, 48000, c.channels, 0);
        std::vector<uint8_t> want = header_of(f);
        for (size_t at : c.unknown_at)
            std::fill(want.begin() + at, want.begin() + at + 4, 0xFF);
        std::vector<uint8_t> got(OUTPUT_HEADER_MAX);
        got.resize(output_stream_header(&f, got.data()));
        EXPECT_EQ(hex(got), hex(want));
    }
    {
        std::vector<uint8_t> want = EXAMPLE_HEADER;
        std::fill(want.begin() + 4, want.begin() + 8, 0xFF);
        std::fill(want.begin() + 40, want.begin() + 44, 0xFF);
        OutputFile f = record(OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, 44100, 2, 0);
        std::vector<uint8_t> got(OUTPUT_HEADER_MAX);
        got.resize(output_stream_header(&f, got.data()));
        EXPECT_EQ(hex(got), hex(want)) << "the example WAV header, as a stream's";
    }
    // AIFF: 16-bit stereo and 24-bit mono (an odd frame), AIFF-C float.
    struct AiffCase {
        int32_t code;
        uint32_t channels, header, frame_bytes;
    };
    for (const AiffCase& c :
         {AiffCase{OUTPUT_FORMAT_16BIT, 2, 54, 4}, AiffCase{OUTPUT_FORMAT_24BIT, 1, 54, 3},
          AiffCase{OUTPUT_FORMAT_FLOAT, 2, 92, 8}}) {
        SCOPED_TRACE("AIFF code " + std::to_string(c.code));
        OutputFile f = record(c.code, FILE_TYPE_AIFF, 44100, c.channels, 0);
        std::vector<uint8_t> got(OUTPUT_HEADER_MAX);
        got.resize(output_stream_header(&f, got.data()));
        ASSERT_EQ(got.size(), c.header);
        uint32_t form = be32(&got[4]);
        uint32_t ssnd = be32(&got[c.header - 12]);
        uint32_t frames = be32(&got[c.header == 54 ? 22 : 34]);
        uint64_t data = ssnd - 8;
        EXPECT_LT(form, 0x80000000u);
        EXPECT_EQ(form, c.header - 8 + data); // no pad byte
        EXPECT_EQ(data % 2, 0u);
        EXPECT_EQ(data, static_cast<uint64_t>(frames) * c.frame_bytes);
        // No more whole frames of an even size would fit.
        EXPECT_GE(form + 2 * c.frame_bytes, 0x80000000u);
        // The rest is the file's header for that many frames.
        std::vector<uint8_t> file = header_of(
            record(c.code, FILE_TYPE_AIFF, 44100, c.channels, static_cast<uint64_t>(frames) * c.channels));
        EXPECT_EQ(hex(got), hex(file));
    }
}

// Down a pipe go the stream header and then exactly the samples the file
// would hold, in every file type, frame after frame; nothing is sought, the
// descriptor stays open after close, and close tells the frames that went.
// One pipe is left non-blocking, as a shell may hand it over.
TEST(OutputFile, AStreamCarriesTheFilesSamples)
{
    capture_reports();
    std::string dir = scratch_dir("stream");
    Samples s = make_samples(OUTPUT_FORMAT_24BIT, 2 * 300000, 7); // 1.8 MB as 24-bit
    struct Case {
        int32_t type, code;
        bool non_blocking;
    };
    const Case cases[] = {
        {FILE_TYPE_WAV, OUTPUT_FORMAT_24BIT, false},    {FILE_TYPE_WAV, OUTPUT_FORMAT_16BIT, true},
        {FILE_TYPE_AIFF, OUTPUT_FORMAT_24BIT, false},   {FILE_TYPE_SUN_AU, OUTPUT_FORMAT_32BIT, false},
        {FILE_TYPE_DEC_AU, OUTPUT_FORMAT_16BIT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " code " + std::to_string(c.code));
        uint32_t in_bytes = c.code == OUTPUT_FORMAT_16BIT ? 2 : 4;
        uint32_t count = static_cast<uint32_t>(s.input.size() / in_bytes);
        std::string path = dir + "/file";
        OutputFile* file = output_open(path.c_str(), 44100, 2, c.code, c.type);
        PipeReader reader;
        reader.start(c.non_blocking);
        OutputFile* stream = output_open_stream(reader.fds[1], STREAM.c_str(), 44100, 2, c.code, c.type);
        ASSERT_TRUE(file && stream);
        uint32_t bps = c.code == OUTPUT_FORMAT_16BIT ? 2 : c.code == OUTPUT_FORMAT_24BIT ? 3 : 4;
        // Frames of the decoder's sizes, 2048 samples each.
        for (uint32_t at = 0; at < count; at += 2048) {
            uint32_t n = std::min(2048u, count - at);
            EXPECT_EQ(output_write(file, s.input.data() + at * in_bytes, n), static_cast<int>(bps));
            EXPECT_EQ(output_write(stream, s.input.data() + at * in_bytes, n), static_cast<int>(bps));
        }
        uint64_t file_frames = 0, stream_frames = 0;
        EXPECT_EQ(output_close(file, &file_frames), OUTPUT_CLOSED_IN_PLACE);
        EXPECT_EQ(output_close(stream, &stream_frames), OUTPUT_CLOSED_IN_PLACE);
        EXPECT_EQ(stream_frames, file_frames);
        EXPECT_EQ(fcntl(reader.fds[1], F_GETFD), 0) << "the descriptor is the caller's";
        reader.finish();
        std::vector<uint8_t> on_disk;
        ASSERT_TRUE(read_file(path, &on_disk));
        uint32_t header = static_cast<uint32_t>(header_of(record(c.code, c.type, 44100, 2, 0)).size());
        ASSERT_GT(on_disk.size(), header);
        ASSERT_EQ(reader.got.size(), on_disk.size());
        EXPECT_TRUE(std::equal(on_disk.begin() + header, on_disk.end(), reader.got.begin() + header))
            << "the samples differ";
        std::vector<uint8_t> want(OUTPUT_HEADER_MAX);
        OutputFile r = record(c.code, c.type, 44100, 2, 0);
        want.resize(output_stream_header(&r, want.data()));
        EXPECT_EQ(hex(reader.got, 0, header), hex(want));
        EXPECT_TRUE(reports.empty()) << reports[0].text;
        unlink(path.c_str());
    }
}

// A reader that goes away ends the stream as a failed write, reported once
// with the system's reason (SIGPIPE is ignored, as the front end does); the
// frames the pipe took before are told, and nothing more is written.
TEST(OutputFile, AClosedPipeFailsTheStreamWithItsReason)
{
    capture_reports();
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    Samples s = make_samples(OUTPUT_FORMAT_16BIT, 2 * 1000000, 11); // 4 MB, past the stdio buffer
    for (size_t limit : {size_t{0}, size_t{1000}, size_t{300000}}) {
        SCOPED_TRACE("the reader takes " + std::to_string(limit) + " bytes");
        reports.clear();
        PipeReader reader;
        reader.limit = limit;
        reader.start();
        if (limit == 0)
            reader.thread.join(), reader.thread = std::thread();
        OutputFile* f =
            output_open_stream(reader.fds[1], STREAM.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV);
        ASSERT_NE(f, nullptr);
        int short_writes = 0;
        for (uint32_t at = 0; at < 2000000; at += 4096)
            short_writes += output_write(f, s.input.data() + 2 * at, 4096) < 2;
        EXPECT_GT(short_writes, 0);
        uint64_t frames = 0;
        int closed = output_close(f, &frames);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "Error writing file: standard output\n");
        EXPECT_EQ(reports[0].error, EPIPE);
        // What the reader saw is no more than the descriptor took.
        EXPECT_GE(44 + frames * 4 + 4, reader.got.size());
        EXPECT_LT(frames, 1000000u);
        if (limit == 0) {
            EXPECT_EQ(closed, OUTPUT_CLOSE_FAILED);
            EXPECT_EQ(frames, 0u);
        } else if (limit == 300000) {
            EXPECT_EQ(closed, OUTPUT_CLOSED_IN_PLACE);
            EXPECT_GE(frames, (300000u - 44) / 4);
            EXPECT_TRUE(std::equal(reader.got.begin() + 44, reader.got.end(), s.le.begin()));
        }
        close(reader.fds[1]);
        if (reader.thread.joinable())
            reader.thread.join();
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

// An AIFF stream ends where its header's sizes end, as a full AIFF file
// does at 4 GiB: with a message, after the last frame that fits.
TEST(OutputFile, AnAiffStreamStopsAtItsDeclaredSize)
{
    capture_reports();
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutputFile* f = output_open_stream(fd, STREAM.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, FILE_TYPE_AIFF);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> h(OUTPUT_HEADER_MAX);
    h.resize(output_stream_header(f, h.data()));
    uint32_t declared = be32(&h[22]);
    f->total_samples = (static_cast<uint64_t>(declared) - 3) * 2; // three frames from the end
    std::vector<int16_t> frame(2 * 8, 100);
    EXPECT_EQ(output_write(f, frame.data(), 2 * 2), 2);
    EXPECT_TRUE(reports.empty());
    EXPECT_LT(output_write(f, frame.data(), 2 * 8), 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text,
              "Error writing file: standard output: an AIFF stream holds no more than 2 GiB\n");
    EXPECT_EQ(f->total_samples, static_cast<uint64_t>(declared) * 2);
    EXPECT_EQ(output_write(f, frame.data(), 2 * 2), 0);
    output_close(f);
    close(fd);
}
