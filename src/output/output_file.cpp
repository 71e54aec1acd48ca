// Writes decoded frames to an audio file: a provisional header at open, the
// samples as they come, the header rewritten with the final sizes at close.
// WAV and DEC AU are little-endian throughout, AIFF and Sun AU big-endian.
#include "output/output_file.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "brindlewok.h"

namespace {

// WAV size fields stop at 0xFFFFFF00: both the threshold and the value written.
constexpr uint64_t WAV_SIZE_LIMIT = 4294967040u;
constexpr uint32_t WAV_HEADER_BYTES = 44;
constexpr uint32_t AIFF_HEADER_BYTES = 54;  // FORM 12, COMM 26, SSND head 16
constexpr uint32_t AIFC_HEADER_BYTES = 92;  // FORM 12, FVER 12, COMM 52, SSND head 16
constexpr uint32_t AU_HEADER_BYTES = 32;    // six fields and an empty 8-byte annotation
constexpr uint32_t AU_UNKNOWN_SIZE = 0xFFFFFFFFu;
constexpr uint32_t AIFC_VERSION_1 = 0xA2805140u;
constexpr uint32_t SUN_MAGIC = 0x2E736E64u;  // ".snd"
constexpr uint32_t DEC_MAGIC = 0x2E736400u;  // ".sd\0"; little-endian on disk: "\0ds."
constexpr char FL32_NAME[] = "32-bit floating point";

bool is_writable(int32_t code)
{
    return code >= 1 && code <= 9 && code != OUTPUT_FORMAT_DOUBLE;
}

uint32_t bits_for_format(int32_t code)
{
    if (code == OUTPUT_FORMAT_24BIT)
        return 24;
    if (code == OUTPUT_FORMAT_32BIT || code == OUTPUT_FORMAT_FLOAT)
        return 32;
    return 16;
}

uint32_t bytes_per_sample(const OutputFile* file)
{
    return (file->bits_per_sample + 7) / 8;
}

bool big_endian_type(int32_t file_type)
{
    return file_type == FILE_TYPE_AIFF || file_type == FILE_TYPE_SUN_AU;
}

// Bytes per sample × total, exact, saturating instead of wrapping.
uint64_t data_size(const OutputFile* file)
{
    uint64_t bps = bytes_per_sample(file);
    if (bps != 0 && file->total_samples > UINT64_MAX / bps)
        return UINT64_MAX;
    return bps * file->total_samples;
}

// Field writers: `n` bytes of `value`, in the byte order named.
uint8_t* put_le(uint8_t* p, uint64_t value, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    return p + n;
}

uint8_t* put_be(uint8_t* p, uint64_t value, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    return p + n;
}

uint8_t* put_tag(uint8_t* p, const char* tag)
{
    std::memcpy(p, tag, 4);
    return p + 4;
}

// The 80-bit IEEE extended value of an integer rate, as AIFF's COMM holds it.
uint8_t* put_extended(uint8_t* p, uint32_t value)
{
    std::memset(p, 0, 10);
    if (value == 0)
        return p + 10;
    int top = 31;
    while (!((value >> top) & 1))
        top--;
    put_be(p, 16383 + top, 2);
    put_be(p + 2, static_cast<uint64_t>(value) << (63 - top), 8);
    return p + 10;
}

uint32_t build_wav_header(const OutputFile* file, uint8_t* h)
{
    uint64_t data = data_size(file);
    // The RIFF size counts the 36 header bytes after its own field.
    uint64_t riff = data >= WAV_SIZE_LIMIT - 36 ? WAV_SIZE_LIMIT : data + 36;
    uint64_t data_field = data >= WAV_SIZE_LIMIT ? WAV_SIZE_LIMIT : data;
    uint32_t bps = bytes_per_sample(file);
    uint32_t byte_rate = file->sample_rate * file->channel_count * bps;  // modulo 2^32
    uint32_t block_align = file->channel_count * bps;
    uint8_t* p = h;
    p = put_tag(p, "RIFF");
    p = put_le(p, riff, 4);
    p = put_tag(p, "WAVE");
    p = put_tag(p, "fmt ");
    p = put_le(p, 16, 4);
    p = put_le(p, file->output_format == OUTPUT_FORMAT_FLOAT ? 3 : 1, 2);
    p = put_le(p, file->channel_count, 2);
    p = put_le(p, file->sample_rate, 4);
    p = put_le(p, byte_rate, 4);
    p = put_le(p, block_align, 2);
    p = put_le(p, file->bits_per_sample, 2);
    p = put_tag(p, "data");
    p = put_le(p, data_field, 4);
    return static_cast<uint32_t>(p - h);
}

// AIFF for integer samples, AIFF-C ("fl32") for float. SSND comes last so the
// samples run to the end of the file, followed by a pad byte when odd.
uint32_t build_aiff_header(const OutputFile* file, uint8_t* h)
{
    bool is_float = file->output_format == OUTPUT_FORMAT_FLOAT;
    uint32_t length = is_float ? AIFC_HEADER_BYTES : AIFF_HEADER_BYTES;
    uint64_t frame_bytes = static_cast<uint64_t>(bytes_per_sample(file)) * file->channel_count;
    uint64_t data = data_size(file);
    // Beyond 4 GiB the FORM size cannot hold the truth: keep the largest run
    // of whole frames whose FORM size (pad byte included) still fits.
    uint64_t room = 0xFFFFFFFFull - (length - 8) - 1;
    if (data > room)
        data = frame_bytes ? room - room % frame_bytes : room;
    uint64_t frames = frame_bytes ? data / frame_bytes : 0;
    uint64_t form = (length - 8) + data + (data & 1);

    uint8_t* p = h;
    p = put_tag(p, "FORM");
    p = put_be(p, form, 4);
    p = put_tag(p, is_float ? "AIFC" : "AIFF");
    if (is_float) {
        p = put_tag(p, "FVER");
        p = put_be(p, 4, 4);
        p = put_be(p, AIFC_VERSION_1, 4);
    }
    p = put_tag(p, "COMM");
    p = put_be(p, is_float ? 18 + 4 + 1 + sizeof FL32_NAME - 1 : 18, 4);
    p = put_be(p, file->channel_count, 2);
    p = put_be(p, frames, 4);
    p = put_be(p, file->bits_per_sample, 2);
    p = put_extended(p, file->sample_rate);
    if (is_float) {
        p = put_tag(p, "fl32");
        // A pascal string; count byte plus 21 characters is even, so no pad.
        *p++ = static_cast<uint8_t>(sizeof FL32_NAME - 1);
        std::memcpy(p, FL32_NAME, sizeof FL32_NAME - 1);
        p += sizeof FL32_NAME - 1;
    }
    p = put_tag(p, "SSND");
    p = put_be(p, data + 8, 4);
    p = put_be(p, 0, 4);  // offset
    p = put_be(p, 0, 4);  // block size
    return static_cast<uint32_t>(p - h);
}

// `size_unknown` marks the data size as unknown, so that a file never closed
// is still read to its end.
uint32_t build_au_header(const OutputFile* file, uint8_t* h, bool size_unknown)
{
    bool big = file->file_type == FILE_TYPE_SUN_AU;
    auto put = big ? put_be : put_le;
    uint64_t data = data_size(file);
    uint32_t encoding = 3;  // 16-bit linear
    if (file->output_format == OUTPUT_FORMAT_FLOAT)
        encoding = 6;
    else if (file->bits_per_sample == 24)
        encoding = 4;
    else if (file->bits_per_sample == 32)
        encoding = 5;
    uint8_t* p = h;
    p = put(p, big ? SUN_MAGIC : DEC_MAGIC, 4);
    p = put(p, AU_HEADER_BYTES, 4);
    p = put(p, size_unknown || data >= AU_UNKNOWN_SIZE ? AU_UNKNOWN_SIZE : data, 4);
    p = put(p, encoding, 4);
    p = put(p, file->sample_rate, 4);
    p = put(p, file->channel_count, 4);
    std::memset(p, 0, 8);
    p += 8;
    return static_cast<uint32_t>(p - h);
}

// IEEE 754 single-precision bits of x, composed arithmetically so neither the
// host's float layout nor its byte order matters. Zeros and NaN give 0.
uint32_t float_bits(float x)
{
    if (!(x < 0) && !(x > 0))
        return 0;
    uint32_t sign = x < 0 ? 0x80000000u : 0;
    double a = std::fabs(static_cast<double>(x));
    if (std::isinf(a))
        return sign | 0x7F800000u;
    if (a < 0x1p-126)  // subnormal: exponent field 0
        return sign | static_cast<uint32_t>(a * 0x1p149);
    int e = 0;
    double m = std::frexp(a, &e);  // a = m × 2^e, 0.5 <= m < 1
    uint32_t exponent = static_cast<uint32_t>(e + 126);
    uint32_t fraction = static_cast<uint32_t>(m * 16777216.0) & 0x7FFFFFu;
    return sign | exponent << 23 | fraction;
}

// The file's four bytes for a float sample: zeros and NaN are written as
// zero, every other value as its IEEE 754 single-precision encoding. On an
// IEEE 754 host those are the float's own bits.
constexpr bool FLOAT_IS_IEEE = std::numeric_limits<float>::is_iec559 && sizeof(float) == 4;

inline uint32_t float_file_bits(float x)
{
    if constexpr (FLOAT_IS_IEEE) {
        static_assert(std::bit_cast<uint32_t>(1.0f) == 0x3F800000u && std::bit_cast<uint32_t>(-0.75f) == 0xBF400000u);
        uint32_t bits = std::bit_cast<uint32_t>(x);
        uint32_t magnitude = bits & 0x7FFFFFFFu;
        // Magnitudes 1 to 0x7F800000 are the non-zero values up to infinity;
        // 0 wraps round to the top, NaNs lie above. No branch: the loop over
        // a frame vectorises.
        return magnitude - 1u < 0x7F800000u ? bits : 0;
    } else {
        return float_bits(x);
    }
}

// One sample value of `N` bytes, least or most significant byte first. Fixed
// widths and no indirection, so the per-sample loops below stay tight.
template <int N, bool Big>
inline uint8_t* put_sample(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < N; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * (Big ? N - 1 - i : i)));
    return p + N;
}

template <bool Big>
void encode_in_order(int32_t output_format, const uint8_t* in, uint32_t count, uint8_t* out)
{
    switch (output_format) {
    case OUTPUT_FORMAT_24BIT:
        for (uint32_t i = 0; i < count; i++) {
            int32_t v;
            std::memcpy(&v, in + 4 * static_cast<size_t>(i), 4);
            out = put_sample<3, Big>(out, static_cast<uint32_t>(v) & 0xFFFFFFu);  // top byte dropped
        }
        break;
    case OUTPUT_FORMAT_32BIT:
        for (uint32_t i = 0; i < count; i++) {
            int32_t v;
            std::memcpy(&v, in + 4 * static_cast<size_t>(i), 4);
            out = put_sample<4, Big>(out, static_cast<uint32_t>(v));
        }
        break;
    case OUTPUT_FORMAT_FLOAT:
        for (uint32_t i = 0; i < count; i++) {
            float v;
            std::memcpy(&v, in + 4 * static_cast<size_t>(i), 4);
            out = put_sample<4, Big>(out, float_file_bits(v));
        }
        break;
    default:  // 16-bit, plain, dithered or noise-shaped alike
        for (uint32_t i = 0; i < count; i++) {
            int16_t v;
            std::memcpy(&v, in + 2 * static_cast<size_t>(i), 2);
            out = put_sample<2, Big>(out, static_cast<uint16_t>(v));
        }
        break;
    }
}

// Lays out `count` input elements as `bps`-byte samples in the file's order.
void encode_samples(const OutputFile* file, const uint8_t* in, uint32_t count, uint8_t* out)
{
    if (big_endian_type(file->file_type))
        encode_in_order<true>(file->output_format, in, count, out);
    else
        encode_in_order<false>(file->output_format, in, count, out);
}

// Whether the decoder's samples are the file's bytes as they stand: 16- and
// 32-bit integers in a file of the host's byte order.
bool layout_is_native(const OutputFile* file)
{
    std::endian order = big_endian_type(file->file_type) ? std::endian::big : std::endian::little;
    if (std::endian::native != order)
        return false;
    return file->output_format != OUTPUT_FORMAT_24BIT && file->output_format != OUTPUT_FORMAT_FLOAT;
}

// The bytes to write for `count` input elements: the decoder's buffer itself
// where its layout is the file's, else the samples encoded into the file's
// own buffer, which is kept from frame to frame. Null when that buffer cannot
// grow.
const uint8_t* file_bytes(OutputFile* file, const uint8_t* in, uint32_t count)
{
    if (layout_is_native(file))
        return in;
    size_t bytes = static_cast<size_t>(bytes_per_sample(file)) * count;
    if (file->encode_capacity < bytes) {
        uint8_t* bigger = static_cast<uint8_t*>(std::realloc(file->encode_buffer, bytes));
        if (!bigger)
            return nullptr;
        file->encode_buffer = bigger;
        file->encode_capacity = bytes;
    }
    encode_samples(file, in, count, file->encode_buffer);
    return file->encode_buffer;
}

void write_header(OutputFile* file, bool at_open)
{
    uint8_t header[OUTPUT_HEADER_MAX];
    bool au = file->file_type == FILE_TYPE_SUN_AU || file->file_type == FILE_TYPE_DEC_AU;
    uint32_t length = au ? build_au_header(file, header, at_open) : output_header(file, header);
    if (length > 0)
        std::fwrite(header, 1, length, file->stream);
}

} // namespace

uint32_t output_header(const OutputFile* file, uint8_t* out)
{
    switch (file->file_type) {
    case FILE_TYPE_WAV:
        return build_wav_header(file, out);
    case FILE_TYPE_AIFF:
        return build_aiff_header(file, out);
    case FILE_TYPE_SUN_AU:
    case FILE_TYPE_DEC_AU:
        return build_au_header(file, out, false);
    default:
        return 0;
    }
}

void write_wav_header(OutputFile* file)
{
    uint8_t header[WAV_HEADER_BYTES];
    std::fwrite(header, 1, build_wav_header(file, header), file->stream);
}

OutputFile* output_open(const char* path, uint32_t sample_rate, uint32_t channel_count,
                        int32_t output_format, int32_t file_type)
{
    // Refused before the file is opened, so no file is left behind.
    if (!path || !is_writable(output_format))
        return nullptr;
    OutputFile* file = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    if (!file)
        return nullptr;
    file->output_format = output_format;
    file->file_type = file_type;
    file->sample_rate = sample_rate;
    file->channel_count = channel_count;
    file->total_samples = 0;
    file->bits_per_sample = bits_for_format(output_format);
    file->stream = std::fopen(path, "wb");
    if (!file->stream) {
        std::free(file);
        return nullptr;
    }
    // A large stdio buffer turns the one write per frame into one system call
    // per megabyte; without it the kernel's share rivals the decoder's.
    file->io_buffer = static_cast<char*>(std::malloc(OUTPUT_IO_BUFFER_BYTES));
    if (file->io_buffer)
        std::setvbuf(file->stream, file->io_buffer, _IOFBF, OUTPUT_IO_BUFFER_BYTES);
    write_header(file, true);
    return file;
}

int output_write(OutputFile* file, const void* samples, uint32_t count)
{
    if (!file || !is_writable(file->output_format) || count == 0 || !samples)
        return 0;
    uint32_t bps = bytes_per_sample(file);
    const uint8_t* bytes = file_bytes(file, static_cast<const uint8_t*>(samples), count);
    if (!bytes)
        return 0;  // nothing written, nothing counted
    // Counted whatever the write's outcome: the header then tells what was meant.
    file->total_samples += count;
    // bps blocks of count bytes: the result says how many whole blocks went out.
    size_t blocks = std::fwrite(bytes, count, bps, file->stream);
    return static_cast<int>(blocks);
}

void output_close(OutputFile* file)
{
    if (!file)
        return;
    if (file->file_type == FILE_TYPE_WAV) {
        std::fseek(file->stream, 0, SEEK_SET);
        write_wav_header(file);
    } else if (file->file_type >= FILE_TYPE_AIFF && file->file_type <= FILE_TYPE_DEC_AU) {
        // An AIFF chunk of odd length is followed by a pad byte.
        if (file->file_type == FILE_TYPE_AIFF && (data_size(file) & 1))
            std::fputc(0, file->stream);
        std::fseek(file->stream, 0, SEEK_SET);
        write_header(file, false);
    }
    std::fclose(file->stream);
    std::free(file->io_buffer);
    std::free(file->encode_buffer);
    std::free(file);
}
