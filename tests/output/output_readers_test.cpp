// Files from the writer read back by independent programs: every writable
// code in 1, 2 and 6 channels as WAV, AIFF/AIFF-C, Sun AU and DEC AU, checked
// with sox and with ffprobe/ffmpeg for rate, channels, sample format, length
// and exact sample values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "job/decode_job.h"
#include "output/output_file.h"
#include "test_support.h"

using test_support::read_file;
using test_support::run_command;
using test_support::scratch_dir;

namespace {

constexpr uint32_t FRAMES = 1001; // odd: a 24-bit mono AIFF needs its pad byte

enum Kind { S16, S24, S32, F32 };

Kind kind_of(int32_t code)
{
    switch (code) {
    case OUTPUT_FORMAT_24BIT:
        return S24;
    case OUTPUT_FORMAT_32BIT:
        return S32;
    case OUTPUT_FORMAT_FLOAT:
        return F32;
    default:
        return S16;
    }
}

struct KindInfo {
    int bytes;            // per sample in the file
    const char* sox_raw;  // sox output options for raw little-endian samples
    const char* ff_raw;   // ffmpeg's raw little-endian format, same as its codec suffix
    const char* ff_codec; // codec name without the byte-order suffix
    const char* sox_encoding;
    int bits;
};

const KindInfo KINDS[] = {
    {2, "-e signed-integer -b 16", "s16le", "pcm_s16", "16-bit Signed Integer PCM", 16},
    {3, "-e signed-integer -b 24", "s24le", "pcm_s24", "24-bit Signed Integer PCM", 24},
    {4, "-e signed-integer -b 32", "s32le", "pcm_s32", "32-bit Signed Integer PCM", 32},
    {4, "-e floating-point -b 32", "f32le", "pcm_f32", "32-bit Floating Point PCM", 32},
};

struct Case {
    int32_t code;
    uint32_t channels;
    int32_t type;
    uint32_t rate;
    std::string path;
    std::vector<uint8_t> input;    // the elements handed to output_write
    std::vector<uint8_t> expected; // the samples as little-endian file bytes
    // What the readers said.
    int soxi_rc = -1, sox_rc = -1, probe_rc = -1, ff_rc = -1;
    std::string soxi, sox_raw, probe, ff_raw;
};

std::string name_of(const Case& c)
{
    static const char* types[] = {"", "wav", "aiff", "sun-au", "dec-au"};
    return std::string(types[c.type]) + " code " + std::to_string(c.code) + " " + std::to_string(c.channels) +
           " ch " + std::to_string(c.rate) + " Hz";
}

uint32_t next_random(uint32_t* seed)
{
    *seed = *seed * 1664525u + 1013904223u;
    return *seed;
}

// Extremes first, then pseudo-random values over the whole range.
void make_samples(Case* c, uint32_t seed)
{
    Kind k = kind_of(c->code);
    size_t n = static_cast<size_t>(FRAMES) * c->channels;
    for (size_t i = 0; i < n; i++) {
        uint32_t r = next_random(&seed);
        uint8_t in[4];
        uint32_t bits = 0; // the file's sample value, little-endian below
        switch (k) {
        case S16: {
            static const int16_t edge[] = {-32768, 32767, 0, -1, 1, -2};
            int16_t v = i < 6 ? edge[i] : static_cast<int16_t>(r >> 16);
            std::memcpy(in, &v, 2);
            bits = static_cast<uint16_t>(v);
            break;
        }
        case S24: {
            static const int32_t edge[] = {-8388608, 8388607, 0, -1, 1, 32767 * 256};
            int32_t v = i < 6 ? edge[i] : static_cast<int32_t>(r >> 8) - 0x800000;
            std::memcpy(in, &v, 4);
            bits = static_cast<uint32_t>(v) & 0xFFFFFF;
            break;
        }
        case S32: {
            static const int32_t edge[] = {INT32_MIN, INT32_MAX, 0, -1, 1, -32768 * 65536};
            int32_t v = i < 6 ? edge[i] : static_cast<int32_t>(r);
            std::memcpy(in, &v, 4);
            bits = static_cast<uint32_t>(v);
            break;
        }
        case F32: {
            // Multiples of 2^-23 in [-1, 1): exact through sox's 32-bit
            // integer pipeline as well as through ffmpeg.
            static const float edge[] = {-1.0f, 32767.0f / 32768.0f, 0.0f, 0x1p-23f, -0x1p-23f, 0.5f};
            float v =
                i < 6 ? edge[i] : static_cast<float>(static_cast<int32_t>(r >> 8) - 0x800000) * 0x1p-23f;
            std::memcpy(in, &v, 4);
            std::memcpy(&bits, &v, 4);
            break;
        }
        }
        int in_bytes = k == S16 ? 2 : 4;
        c->input.insert(c->input.end(), in, in + in_bytes);
        for (int b = 0; b < KINDS[k].bytes; b++)
            c->expected.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
}

// Writes the case's file in a few calls of whole frames.
bool write_case(Case* c)
{
    OutputFile* f = output_open(c->path.c_str(), c->rate, c->channels, c->code, c->type);
    if (!f)
        return false;
    size_t in_bytes = kind_of(c->code) == S16 ? 2 : 4;
    uint32_t done = 0;
    for (uint32_t frames : {1u, 400u, FRAMES - 401u}) {
        uint32_t count = frames * c->channels;
        output_write(f, c->input.data() + done * in_bytes, count);
        done += count;
    }
    output_close(f);
    return true;
}

std::string field(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Runs the readers on one file. ffmpeg has no DEC AU reader (it accepts only
// the ".snd" magic), so there it decodes the samples as raw little-endian
// data from the offset the header gives; the header itself is checked field
// by field against the documented layout.
void run_readers(Case* c, uint32_t dec_offset)
{
    const KindInfo& k = KINDS[kind_of(c->code)];
    std::string q = "'" + c->path + "'";
    c->soxi_rc = run_command("sox --i " + q + " 2>&1", &c->soxi);
    c->sox_rc = run_command("sox -V1 -D " + q + " -t raw " + k.sox_raw + " -L - 2>/dev/null", &c->sox_raw);
    if (c->type != FILE_TYPE_DEC_AU) {
        c->probe_rc = run_command("ffprobe -v error -show_entries "
                                  "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts "
                                  "-of default=nw=1 " +
                                      q + " 2>&1",
                                  &c->probe);
        c->ff_rc = run_command("ffmpeg -nostdin -v error -i " + q + " -f " + k.ff_raw + " -c:a pcm_" +
                                   k.ff_raw + " - 2>/dev/null",
                               &c->ff_raw);
    } else {
        c->ff_rc = run_command("ffmpeg -nostdin -v error -f " + std::string(k.ff_raw) + " -ar " +
                                   std::to_string(c->rate) + " -ac " + std::to_string(c->channels) +
                                   " -skip_initial_bytes " + std::to_string(dec_offset) + " -i " + q +
                                   " -f " + k.ff_raw + " -c:a pcm_" + k.ff_raw + " - 2>/dev/null",
                               &c->ff_raw);
    }
}

::testing::AssertionResult same_samples(const std::string& got, const std::vector<uint8_t>& want, int bytes)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " bytes of samples, want " << want.size();
    for (size_t i = 0; i < want.size(); i++) {
        if (static_cast<uint8_t>(got[i]) != want[i]) {
            size_t s = i / bytes;
            char b[64];
            std::string g, w;
            for (int j = 0; j < bytes; j++) {
                snprintf(b, sizeof b, "%02X", static_cast<uint8_t>(got[s * bytes + j]));
                g += b;
                snprintf(b, sizeof b, "%02X", want[s * bytes + j]);
                w += b;
            }
            return ::testing::AssertionFailure() << "first mismatch at sample " << s << ": got " << g
                                                 << " want " << w << " (little-endian)";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(OutputReaders, EveryCodeChannelCountAndFileTypeReadsBack)
{
    if (run_command("sox --version >/dev/null 2>&1") != 0 ||
        run_command("ffprobe -version >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "sox and ffmpeg are needed (scripts/install-deps installs them)";

    std::string dir = scratch_dir("readers");
    static const uint32_t rates[] = {44100, 48000, 8000, 22050, 96000, 11025, 7350, 192000, 32000};
    static const char* ext[] = {"", ".wav", ".aif", ".au", ".au"};
    std::vector<Case> cases;
    for (int32_t code : {1, 2, 3, 4, 6, 7, 8, 9})
        for (uint32_t channels : {1u, 2u, 6u})
            for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF, FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
                Case c;
                c.code = code;
                c.channels = channels;
                c.type = type;
                c.rate = rates[cases.size() % (sizeof rates / sizeof rates[0])];
                c.path = dir + "/c" + std::to_string(cases.size()) + ext[type];
                cases.push_back(std::move(c));
            }

    std::vector<uint32_t> dec_offset(cases.size(), 0);
    for (size_t i = 0; i < cases.size(); i++) {
        Case& c = cases[i];
        make_samples(&c, static_cast<uint32_t>(i) * 7919u + 1);
        ASSERT_TRUE(write_case(&c)) << name_of(c);
        if (c.type == FILE_TYPE_DEC_AU) {
            // The documented layout: magic 0x2E736400, then data offset, data
            // size, encoding, rate and channels, all 32-bit little-endian.
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(read_file(c.path, &bytes));
            ASSERT_GE(bytes.size(), 24u);
            const uint32_t encodings[] = {3, 4, 5, 6};
            EXPECT_EQ(le32(&bytes[0]), 0x2E736400u) << name_of(c);
            dec_offset[i] = le32(&bytes[4]);
            EXPECT_GE(dec_offset[i], 24u) << name_of(c);
            EXPECT_EQ(dec_offset[i] % 8, 0u) << name_of(c);
            EXPECT_EQ(le32(&bytes[8]), c.expected.size()) << name_of(c);
            EXPECT_EQ(le32(&bytes[12]), encodings[kind_of(c.code)]) << name_of(c);
            EXPECT_EQ(le32(&bytes[16]), c.rate) << name_of(c);
            EXPECT_EQ(le32(&bytes[20]), c.channels) << name_of(c);
            EXPECT_EQ(bytes.size(), dec_offset[i] + c.expected.size()) << name_of(c);
        }
    }

    // The readers are separate processes: run them side by side.
    std::atomic<size_t> next{0};
    unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < cases.size();)
                run_readers(&cases[i], dec_offset[i]);
        });
    for (std::thread& t : pool)
        t.join();

    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c) + ": " + c.path);
        const KindInfo& k = KINDS[kind_of(c.code)];
        bool big = c.type == FILE_TYPE_AIFF || c.type == FILE_TYPE_SUN_AU;

        // sox
        EXPECT_EQ(c.soxi_rc, 0) << c.soxi;
        EXPECT_EQ(field(c.soxi, "Channels       : "), std::to_string(c.channels)) << c.soxi;
        EXPECT_EQ(field(c.soxi, "Sample Rate    : "), std::to_string(c.rate)) << c.soxi;
        EXPECT_EQ(field(c.soxi, "Sample Encoding: "), k.sox_encoding) << c.soxi;
        if (kind_of(c.code) != F32) { // sox calls float "25-bit" precision
            EXPECT_EQ(field(c.soxi, "Precision      : "), std::to_string(k.bits) + "-bit") << c.soxi;
        }
        EXPECT_NE(c.soxi.find("= " + std::to_string(FRAMES) + " samples"), std::string::npos) << c.soxi;
        EXPECT_EQ(c.sox_rc, 0);
        EXPECT_TRUE(same_samples(c.sox_raw, c.expected, k.bytes)) << "sox";

        // ffprobe and ffmpeg
        if (c.type != FILE_TYPE_DEC_AU) {
            std::string codec = std::string(k.ff_codec) + (big ? "be" : "le");
            EXPECT_EQ(c.probe_rc, 0) << c.probe;
            EXPECT_EQ(field(c.probe, "codec_name="), codec) << c.probe;
            EXPECT_EQ(field(c.probe, "sample_rate="), std::to_string(c.rate)) << c.probe;
            EXPECT_EQ(field(c.probe, "channels="), std::to_string(c.channels)) << c.probe;
            EXPECT_EQ(field(c.probe, "bits_per_sample="), std::to_string(k.bits)) << c.probe;
            EXPECT_EQ(field(c.probe, "duration_ts="), std::to_string(FRAMES)) << c.probe;
        }
        EXPECT_EQ(c.ff_rc, 0);
        EXPECT_TRUE(same_samples(c.ff_raw, c.expected, k.bytes)) << "ffmpeg";
    }
    if (!HasFailure()) // keep the files of a failed run for a look
        run_command("rm -rf '" + dir + "'");
}
