// Writes decoded frames to an audio file: a provisional header at open, the
// samples as they come, the header rewritten with the final sizes at close,
// then the finished file renamed over the output name; or down a stream,
// behind a header that never changes. WAV and DEC AU are little-endian
// throughout, AIFF and Sun AU big-endian.
#include "output/output_file.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/decode_job.h"
#include "job/error_sink.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "platform/tags.h"
#include "platform/temp_file.h"

namespace {

// WAV size fields stop at 0xFFFFFF00: both the threshold and the value written.
constexpr uint64_t WAV_SIZE_LIMIT = 4294967040u;
constexpr uint32_t WAV_HEADER_BYTES = 44;
constexpr uint32_t WAV_EXTENSIBLE_HEADER_BYTES = 68; // fmt grows by 24: cbSize, valid bits, mask, GUID
constexpr uint32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFEu;
// The sub-format GUID after its first two bytes (the plain format tag).
constexpr uint8_t KSDATAFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t AIFF_HEADER_BYTES = 54; // FORM 12, COMM 26, SSND head 16
constexpr uint32_t AIFC_HEADER_BYTES = 92; // FORM 12, FVER 12, COMM 52, SSND head 16
constexpr uint32_t AU_FIELDS_BYTES = 24;   // six fields, then the annotation
constexpr uint32_t AU_NO_ANNOTATION = 8;   // the empty annotation every header has at least
constexpr uint32_t AU_UNKNOWN_SIZE = 0xFFFFFFFFu;
constexpr uint64_t AU_SIZE_SIGNED_LIMIT = 0x80000000u;
constexpr uint32_t AIFC_VERSION_1 = 0xA2805140u;
constexpr uint32_t SUN_MAGIC = 0x2E736E64u; // ".snd"
constexpr uint32_t DEC_MAGIC = 0x2E736400u; // ".sd\0"; little-endian on disk: "\0ds."
constexpr char FL32_NAME[] = "32-bit floating point";
constexpr size_t MOVE_CHUNK_BYTES = 1 << 20;

std::atomic<int> closes_running{0};

// Reports `format` with the output name; errno is set to `number`, the
// failing call's own error (0 when there is no system reason), so that the
// sink appends that reason and no stale one.
void report(const char* format, const char* name, int number)
{
    errno = number;
    current_error_sink()(format, name);
}

bool is_writable(int32_t code) { return code >= 1 && code <= 9 && code != OUTPUT_FORMAT_DOUBLE; }

uint32_t bits_for_format(int32_t code)
{
    if (code == OUTPUT_FORMAT_24BIT)
        return 24;
    if (code == OUTPUT_FORMAT_32BIT || code == OUTPUT_FORMAT_FLOAT)
        return 32;
    return 16;
}

uint32_t bytes_per_sample(const OutputFile* file) { return (file->bits_per_sample + 7) / 8; }

uint64_t frame_bytes(const OutputFile* file)
{
    return static_cast<uint64_t>(bytes_per_sample(file)) * (file->channel_count ? file->channel_count : 1);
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

// Mono and stereo keep the plain header; more channels name their speakers
// when the caller knows them all.
bool wav_extensible(const OutputFile* file) { return file->channel_count > 2 && file->channel_mask != 0; }

uint32_t wav_header_length(const OutputFile* file)
{
    return wav_extensible(file) ? WAV_EXTENSIBLE_HEADER_BYTES : WAV_HEADER_BYTES;
}

// The plain 16-byte format chunk, for float samples as well; the 40-byte
// WAVE_FORMAT_EXTENSIBLE one with the channel mask for more than two
// channels, its sub-format the plain tag.
uint8_t* put_fmt_chunk(uint8_t* p, const OutputFile* file)
{
    uint32_t bps = bytes_per_sample(file);
    uint32_t byte_rate = file->sample_rate * file->channel_count * bps; // modulo 2^32
    uint32_t block_align = file->channel_count * bps;
    uint32_t tag = file->output_format == OUTPUT_FORMAT_FLOAT ? 3 : 1;
    bool extensible = wav_extensible(file);
    p = put_tag(p, "fmt ");
    p = put_le(p, extensible ? 40 : 16, 4);
    p = put_le(p, extensible ? WAVE_FORMAT_EXTENSIBLE : tag, 2);
    p = put_le(p, file->channel_count, 2);
    p = put_le(p, file->sample_rate, 4);
    p = put_le(p, byte_rate, 4);
    p = put_le(p, block_align, 2);
    p = put_le(p, file->bits_per_sample, 2);
    if (extensible) {
        p = put_le(p, 22, 2);                    // the extension's size
        p = put_le(p, file->bits_per_sample, 2); // valid bits: all of them
        p = put_le(p, file->channel_mask, 4);
        p = put_le(p, tag, 2);
        std::memcpy(p, KSDATAFORMAT_TAIL, sizeof KSDATAFORMAT_TAIL);
        p += sizeof KSDATAFORMAT_TAIL;
    }
    return p;
}

uint32_t build_wav_header(const OutputFile* file, uint8_t* h)
{
    uint64_t data = data_size(file);
    // The RIFF size counts the header bytes after its own field (36, or 60).
    uint64_t after = wav_header_length(file) - 8;
    uint64_t riff = data >= WAV_SIZE_LIMIT - after ? WAV_SIZE_LIMIT : data + after;
    uint64_t data_field = data >= WAV_SIZE_LIMIT ? WAV_SIZE_LIMIT : data;
    uint8_t* p = h;
    p = put_tag(p, "RIFF");
    p = put_le(p, riff, 4);
    p = put_tag(p, "WAVE");
    p = put_fmt_chunk(p, file);
    p = put_tag(p, "data");
    p = put_le(p, data_field, 4);
    return static_cast<uint32_t>(p - h);
}

// AIFF for integer samples, AIFF-C ("fl32") for float. SSND comes last so the
// samples run to the end of the file, followed by a pad byte when odd.
uint32_t aiff_header_length(const OutputFile* file)
{
    return file->output_format == OUTPUT_FORMAT_FLOAT ? AIFC_HEADER_BYTES : AIFF_HEADER_BYTES;
}

// The most sample data an AIFF's FORM size can count, pad byte included.
uint64_t aiff_data_room(const OutputFile* file) { return 0xFFFFFFFFull - (aiff_header_length(file) - 8) - 1; }

// What a stream's AIFF header declares: the most whole frames, an even
// number of bytes (no pad byte), whose FORM size stays below 2^31; ffmpeg
// refuses a larger one.
uint64_t aiff_stream_data(const OutputFile* file)
{
    uint64_t frame =
        static_cast<uint64_t>(bytes_per_sample(file)) * (file->channel_count ? file->channel_count : 1);
    uint64_t frames = (0x7FFFFFFFull - (aiff_header_length(file) - 8)) / frame;
    if ((frames * frame) & 1)
        frames--;
    return frames * frame;
}

uint32_t build_aiff_header(const OutputFile* file, uint8_t* h)
{
    bool is_float = file->output_format == OUTPUT_FORMAT_FLOAT;
    uint32_t length = aiff_header_length(file);
    uint64_t frame_bytes = static_cast<uint64_t>(bytes_per_sample(file)) * file->channel_count;
    uint64_t data = data_size(file);
    // Beyond 4 GiB the FORM size cannot hold the truth: keep the largest run
    // of whole frames whose FORM size (pad byte included) still fits.
    uint64_t room = aiff_data_room(file);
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
    p = put_be(p, 0, 4); // offset
    p = put_be(p, 0, 4); // block size
    return static_cast<uint32_t>(p - h);
}

// `size_unknown` marks the data size as unknown, so that a file never closed
// is still read to its end.
uint32_t build_au_header(const OutputFile* file, uint8_t* h, bool size_unknown)
{
    bool big = file->file_type == FILE_TYPE_SUN_AU;
    auto put = big ? put_be : put_le;
    uint64_t data = data_size(file);
    uint32_t encoding = 3; // 16-bit linear
    if (file->output_format == OUTPUT_FORMAT_FLOAT)
        encoding = 6;
    else if (file->bits_per_sample == 24)
        encoding = 4;
    else if (file->bits_per_sample == 32)
        encoding = 5;
    // The tags' text, if any, or the 8 empty bytes every header has.
    uint32_t annotation =
        file->tags ? tag_set_au_annotation(file->tags, h + AU_FIELDS_BYTES, TAG_AU_ANNOTATION_MAX) : 0;
    if (annotation == 0) {
        std::memset(h + AU_FIELDS_BYTES, 0, AU_NO_ANNOTATION);
        annotation = AU_NO_ANNOTATION;
    }
    uint8_t* p = h;
    p = put(p, big ? SUN_MAGIC : DEC_MAGIC, 4);
    p = put(p, AU_FIELDS_BYTES + annotation, 4);
    // ffmpeg takes the size as signed: from 2 GiB on the header says unknown,
    // which every reader takes as "to the end of the file", however long.
    p = put(p, size_unknown || data >= AU_SIZE_SIGNED_LIMIT ? AU_UNKNOWN_SIZE : data, 4);
    p = put(p, encoding, 4);
    p = put(p, file->sample_rate, 4);
    p = put(p, file->channel_count, 4);
    return AU_FIELDS_BYTES + annotation;
}

// IEEE 754 single-precision bits of x, composed arithmetically so neither the
// host's float layout nor its byte order matters. Zeros and NaN give 0.
// Only a host without IEEE 754 floats calls it (see float_file_bits).
[[maybe_unused]] uint32_t float_bits(float x)
{
    if (!(x < 0) && !(x > 0))
        return 0;
    uint32_t sign = x < 0 ? 0x80000000u : 0;
    double a = std::fabs(static_cast<double>(x));
    if (std::isinf(a))
        return sign | 0x7F800000u;
    if (a < 0x1p-126) // subnormal: exponent field 0
        return sign | static_cast<uint32_t>(a * 0x1p149);
    int e = 0;
    double m = std::frexp(a, &e); // a = m × 2^e, 0.5 <= m < 1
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
        static_assert(std::bit_cast<uint32_t>(1.0f) == 0x3F800000u &&
                      std::bit_cast<uint32_t>(-0.75f) == 0xBF400000u);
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
template <int N, bool Big> inline uint8_t* put_sample(uint8_t* p, uint32_t value)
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
            out = put_sample<3, Big>(out, static_cast<uint32_t>(v) & 0xFFFFFFu); // top byte dropped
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
    default: // 16-bit, plain, dithered or noise-shaped alike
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
    uint32_t length = file->streaming ? output_stream_header(file, header)
                      : au            ? build_au_header(file, header, at_open)
                                      : output_header(file, header);
    if (length > 0)
        std::fwrite(header, 1, length, file->stream);
}

// Sample values the file type can still describe: an AIFF's sizes are 32
// bits wide and end at the last whole frame below 4 GiB. A WAV has no such
// end (it becomes RF64), nor has AU (its size then says unknown), nor a type
// without a header.
uint64_t samples_room(const OutputFile* file)
{
    if (file->file_type != FILE_TYPE_AIFF)
        return UINT64_MAX;
    uint64_t channels = file->channel_count ? file->channel_count : 1;
    uint64_t data = file->streaming ? aiff_stream_data(file) : aiff_data_room(file);
    uint64_t most = data / frame_bytes(file) * channels;
    return file->total_samples >= most ? 0 : most - file->total_samples;
}

// pread or pwrite until done; -1 with errno on failure (`stalled` when a
// call moves nothing).
template <typename Bytes, typename Call>
int transfer_at(Call call, int fd, uint64_t offset, Bytes* bytes, size_t length, int stalled)
{
    while (length > 0) {
        ssize_t n = call(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = stalled;
            return -1;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

int write_at(int fd, uint64_t offset, const uint8_t* bytes, size_t length)
{
    return transfer_at(pwrite, fd, offset, bytes, length, ENOSPC);
}

// EIO when the file is shorter.
int read_at(int fd, uint64_t offset, uint8_t* bytes, size_t length)
{
    return transfer_at(pread, fd, offset, bytes, length, EIO);
}

const uint8_t ZEROS[RF64_ROOM] = {};

// Whether [from, to) of `fd` is a hole of a sparse file (it reads as zeros).
// Where the filesystem cannot tell, it is taken for data.
bool is_hole(int fd, uint64_t from, uint64_t to)
{
    off_t data = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO; // nothing but a hole up to the end
    return static_cast<uint64_t>(data) >= to;
}

// Moves the bytes [from, end) of `fd` RF64_ROOM bytes on within the file,
// from the end backwards, so that each is read before anything overwrites
// it and no second copy needs room on the disk; [end, end + RF64_ROOM) must
// exist already. Holes stay holes, so that a sparse file does not fill the
// disk. `*intact` is lowered to the lowest offset written: below it the file
// is as it was. 0, or -1 with errno.
int move_data_on(int fd, uint64_t from, uint64_t end, uint64_t* intact)
{
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(MOVE_CHUNK_BYTES));
    if (!buffer)
        return -1;
    int status = 0;
    bool above_moved = false;
    for (uint64_t top = end; top > from && status == 0;) {
        size_t n = top - from < MOVE_CHUNK_BYTES ? static_cast<size_t>(top - from) : MOVE_CHUNK_BYTES;
        uint64_t at = top - n;
        if (is_hole(fd, at, top)) {
            // Its new place must read as zeros too; where the chunk above
            // began lie that chunk's old bytes. Punched out where the
            // filesystem can, so that no block of a hole gets filled.
            if (above_moved) {
                uint64_t start = at + RF64_ROOM > top ? at + RF64_ROOM : top;
                size_t length = static_cast<size_t>(top + RF64_ROOM - start);
                *intact = start < *intact ? start : *intact;
                if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
                              static_cast<off_t>(length)) != 0)
                    status = write_at(fd, start, ZEROS, length);
            }
            above_moved = false;
        } else {
            status = read_at(fd, at, buffer, n);
            if (status == 0) {
                *intact = at + RF64_ROOM < *intact ? at + RF64_ROOM : *intact;
                status = write_at(fd, at + RF64_ROOM, buffer, n);
            }
            above_moved = true;
        }
        top = at;
    }
    int error = errno;
    std::free(buffer);
    errno = error;
    return status;
}

// Turns a finished WAV past its plain header's limit into RF64, its samples
// RF64_ROOM bytes on. Where the filesystem can insert a block before them
// that is all it takes (ext4, XFS); elsewhere they are moved within the
// file. When the disk has no room for the move, the last frames make it:
// `*room_error` then receives the reason and the totals follow. 0 when the
// file is RF64; -1 with errno, with `*intact` the lowest offset written.
int make_rf64(OutputFile* file, int fd, uint64_t* intact, int* room_error)
{
    uint8_t header[RF64_HEADER_MAX];
    uint64_t from = wav_header_length(file);
    if (fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, RF64_ROOM) == 0) {
        uint32_t length = output_rf64_header(file, header);
        if (write_at(fd, 0, header, length) == 0)
            return 0;
        int error = errno;
        if (fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, RF64_ROOM) != 0)
            *intact = 0;
        errno = error;
        return -1;
    }
    uint64_t data = data_size(file);
    uint64_t end = from + data;
    if (write_at(fd, end, ZEROS, RF64_ROOM) != 0) {
        *room_error = errno;
        uint64_t frame = frame_bytes(file);
        uint64_t drop = (RF64_ROOM + frame - 1) / frame * frame;
        if (ftruncate(fd, static_cast<off_t>(end)) != 0 || data <= drop) {
            *intact = end;
            return -1;
        }
        data -= drop;
        end = from + data;
        file->total_samples = data / bytes_per_sample(file);
    }
    if (move_data_on(fd, from, end, intact) != 0)
        return -1;
    uint32_t length = output_rf64_header(file, header);
    *intact = 0;
    if (write_at(fd, 0, header, length) != 0)
        return -1;
    // After room was wanted the file still ends where it did.
    if (ftruncate(fd, static_cast<off_t>(length + data)) != 0 && !*room_error)
        *room_error = errno;
    return 0;
}

// After a failed move the file keeps, under its plain header, the whole
// frames below `intact` that the header can count exactly, cut there. 0, or
// -1 with errno when nothing can be kept.
int keep_plain(OutputFile* file, int fd, uint64_t intact)
{
    uint64_t from = wav_header_length(file);
    uint64_t keep = data_size(file);
    if (intact < from + keep)
        keep = intact > from ? intact - from : 0;
    uint64_t exact = WAV_SIZE_LIMIT - (from - 8) - 1; // the RIFF size still below the limit
    if (keep > exact)
        keep = exact;
    keep -= keep % frame_bytes(file);
    file->total_samples = keep / bytes_per_sample(file);
    if (keep == 0 || ftruncate(fd, static_cast<off_t>(from + keep)) != 0)
        return -1;
    uint8_t header[OUTPUT_HEADER_MAX];
    uint32_t length = output_header(file, header);
    return write_at(fd, 0, header, length);
}

// After a failed write the stream's unwritten rest is gone: the file keeps
// the whole sample frames that reached it, cut there, and the totals follow.
void keep_what_reached(OutputFile* file, int fd, uint32_t header_length)
{
    struct stat st;
    uint64_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t frame = frame_bytes(file);
    uint64_t frames = size > header_length ? (size - header_length) / frame : 0;
    // An AIFF's odd-sized data needs a pad byte the disk may not have room for.
    if (file->file_type == FILE_TYPE_AIFF && (frames * frame) & 1)
        frames--;
    if (size < header_length)
        frames = 0;
    file->total_samples = frames * (file->channel_count ? file->channel_count : 1);
    if (frames > 0 && ftruncate(fd, static_cast<off_t>(header_length + frames * frame)) != 0)
        file->total_samples = 0; // what lies beyond the frames cannot be cut off
}

// The first failure of a file is the one reported; what follows from it
// would only repeat it.
void fail(OutputFile* file, const char* format, int number)
{
    if (!file->failed)
        report(format, file->path, number);
    file->failed = OUTPUT_WRITE_FAILED;
}

// The first failure output_close meets, reported once the file is settled.
struct CloseFailure {
    const char* format; // null: none
    int error;
};

void note_failure(OutputFile* file, CloseFailure* first, const char* format, int number)
{
    if (!file->failed && !first->format)
        *first = {format, number};
    file->failed = OUTPUT_WRITE_FAILED;
}

// The stream's stdio write function: everything down the descriptor, which
// may be a pipe someone left non-blocking. Returns the bytes it took; fewer
// than `length` tells stdio of the failure, errno says which.
ssize_t write_to_stream(void* cookie, const char* bytes, size_t length)
{
    OutputFile* file = static_cast<OutputFile*>(cookie);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(file->stream_fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {file->stream_fd, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (n == 0)
            errno = EIO;
        break;
    }
    file->stream_bytes += done;
    return static_cast<ssize_t>(done);
}

// Whether the tag chunks (at most the picture and each text twice, with
// room to spare for their headers) still fit the sizes of a WAV or AIFF.
bool tags_fit(const OutputFile* file)
{
    uint64_t text = 0;
    for (const char* t : file->tags->text)
        text += t ? std::strlen(t) : 0;
    uint64_t tags = static_cast<uint64_t>(file->tags->picture_size) + 4 * text + 65536;
    uint64_t limit = file->file_type == FILE_TYPE_WAV ? WAV_SIZE_LIMIT - 36 : aiff_data_room(file);
    return data_size(file) + tags <= limit;
}

// Whether the file at `temp_path` is as long as its RIFF or FORM size says:
// TagLib does not notice a write that fell short (a full disk), but the
// size it writes counts what it meant to write.
bool sizes_agree(const OutputFile* file)
{
    uint8_t field[4];
    struct stat st;
    int fd = open(file->temp_path, O_RDONLY | O_CLOEXEC);
    bool agree = fd >= 0 && fstat(fd, &st) == 0 && pread(fd, field, 4, 4) == 4;
    if (fd >= 0)
        close(fd);
    if (!agree)
        return false;
    uint64_t size = file->file_type == FILE_TYPE_AIFF
                        ? static_cast<uint64_t>(field[0]) << 24 | field[1] << 16 | field[2] << 8 | field[3]
                        : field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint64_t>(field[3]) << 24;
    return size + 8 == static_cast<uint64_t>(st.st_size);
}

// Appends the tag chunks to the finished file at `temp_path`. TagLib writes
// them after the samples; when it fails, the file is cut back to the
// samples and their header, as it was. 0, or -1 with errno when even that
// failed (the file is then lost).
int write_tags(OutputFile* file)
{
    const char* why = nullptr;
    int status = 0;
    if (output_needs_rf64(file))
        why = "an RF64 file carries none here";
    else if (!tags_fit(file))
        why = "its size fields would overflow";
    const TagLibraryOps* ops = why ? nullptr : tag_library(&why);
    struct stat st;
    if (ops && stat(file->temp_path, &st) != 0) {
        why = std::strerror(errno);
    } else if (ops) {
        int written = ops->write_file(file->temp_path, file->file_type, file->tags);
        if (written == TAG_OK && !sizes_agree(file))
            why = "not all of them reached the file";
        else if (written != TAG_OK)
            why = written == TAG_NO_MEMORY ? std::strerror(ENOMEM) : "TagLib could not write them";
        if (why) {
            uint8_t header[OUTPUT_HEADER_MAX];
            uint32_t length = output_header(file, header);
            int fd = open(file->temp_path, O_WRONLY | O_CLOEXEC);
            status =
                fd >= 0 && ftruncate(fd, st.st_size) == 0 && write_at(fd, 0, header, length) == 0 ? 0 : -1;
            int error = errno;
            if (fd >= 0 && close(fd) != 0)
                status = -1;
            errno = error;
        }
    }
    if (why && status == 0)
        job_note(MSG_TAGS_NOT_WRITTEN, file->path, why);
    return status;
}

void release(OutputFile* file)
{
    std::free(file->io_buffer);
    std::free(file->encode_buffer);
    std::free(file->path);
    std::free(file->temp_path);
    std::free(file);
}

// A stream's end: what is buffered goes out, and the frames that went whole
// down the descriptor are the ones kept.
int close_stream(OutputFile* file, uint64_t* frames_kept)
{
    if (file->failed != OUTPUT_WRITE_FAILED && std::fflush(file->stream) != 0)
        fail(file, MSG_WRITE_OUTPUT, errno);
    if (file->failed == OUTPUT_WRITE_FAILED)
        __fpurge(file->stream); // so that closing does not try the rest again
    std::fclose(file->stream);  // the descriptor is the caller's and stays open
    uint8_t header[OUTPUT_HEADER_MAX];
    uint64_t header_length = output_stream_header(file, header);
    uint64_t frames =
        file->stream_bytes > header_length ? (file->stream_bytes - header_length) / frame_bytes(file) : 0;
    if (frames_kept)
        *frames_kept = frames;
    int result = frames > 0     ? OUTPUT_CLOSED_IN_PLACE
                 : file->failed ? OUTPUT_CLOSE_FAILED
                                : OUTPUT_CLOSED_EMPTY;
    release(file);
    return result;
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

uint32_t output_stream_header(const OutputFile* file, uint8_t* out)
{
    switch (file->file_type) {
    case FILE_TYPE_WAV: {
        uint32_t length = build_wav_header(file, out);
        // The RIFF size, and the data chunk's, which ends the header.
        put_le(out + 4, 0xFFFFFFFFu, 4);
        put_le(out + length - 4, 0xFFFFFFFFu, 4);
        return length;
    }
    case FILE_TYPE_AIFF: {
        OutputFile declared = *file;
        declared.total_samples = aiff_stream_data(file) / bytes_per_sample(file);
        return build_aiff_header(&declared, out);
    }
    case FILE_TYPE_SUN_AU:
    case FILE_TYPE_DEC_AU:
        return build_au_header(file, out, true);
    default:
        return 0;
    }
}

bool output_needs_rf64(const OutputFile* file)
{
    return file->file_type == FILE_TYPE_WAV &&
           data_size(file) > WAV_SIZE_LIMIT - (wav_header_length(file) - 8);
}

int output_closes_running(void) { return closes_running.load(); }

uint32_t output_rf64_header(const OutputFile* file, uint8_t* h)
{
    uint64_t data = data_size(file);
    uint32_t length = wav_header_length(file) + RF64_ROOM;
    uint8_t* p = h;
    p = put_tag(p, "RF64");
    p = put_le(p, 0xFFFFFFFFu, 4); // the sizes are in ds64
    p = put_tag(p, "WAVE");
    p = put_tag(p, "ds64");
    p = put_le(p, 28, 4);
    p = put_le(p, data + length - 8, 8); // RIFF size: all after its field
    p = put_le(p, data, 8);
    p = put_le(p, data / frame_bytes(file), 8); // sample frames
    p = put_le(p, 0, 4);                        // no table of other chunk sizes
    p = put_fmt_chunk(p, file);
    // JUNK fills the room up to the data chunk's header, the last 8 bytes.
    uint32_t junk = length - 8 - static_cast<uint32_t>(p - h) - 8;
    p = put_tag(p, "JUNK");
    p = put_le(p, junk, 4);
    std::memset(p, 0, junk);
    p += junk;
    p = put_tag(p, "data");
    p = put_le(p, 0xFFFFFFFFu, 4);
    return static_cast<uint32_t>(p - h);
}

// Reports an unwritable format code; 1 when the code can be written.
static int format_writable(int32_t output_format)
{
    if (is_writable(output_format))
        return 1;
    errno = 0;
    current_error_sink()(MSG_UNSUPPORTED_FORMAT, static_cast<int>(output_format));
    return 0;
}

// A zeroed record with the format's fields, for a file or a stream named
// `name`; null after reporting that there is no memory.
static OutputFile* new_record(const char* name, uint32_t sample_rate, uint32_t channel_count,
                              int32_t output_format, int32_t file_type, uint32_t channel_mask)
{
    OutputFile* file = static_cast<OutputFile*>(std::calloc(1, sizeof(OutputFile)));
    if (!file) {
        report(MSG_CREATE_OUTPUT, name, ENOMEM);
        return nullptr;
    }
    file->output_format = output_format;
    file->file_type = file_type;
    file->sample_rate = sample_rate;
    file->channel_count = channel_count;
    file->channel_mask = channel_count > 2 ? channel_mask : 0;
    file->bits_per_sample = bits_for_format(output_format);
    return file;
}

OutputFile* output_open(const char* path, uint32_t sample_rate, uint32_t channel_count, int32_t output_format,
                        int32_t file_type, uint32_t channel_mask)
{
    return output_open_tagged(path, sample_rate, channel_count, output_format, file_type, nullptr,
                              channel_mask);
}

OutputFile* output_open_tagged(const char* path, uint32_t sample_rate, uint32_t channel_count,
                               int32_t output_format, int32_t file_type, const TagSet* tags,
                               uint32_t channel_mask)
{
    if (!path)
        return nullptr;
    // Refused before the file is opened, so no file is left behind.
    if (!format_writable(output_format))
        return nullptr;
    // A link or FIFO at the name is simply replaced at close; these are not.
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            report(MSG_CREATE_OUTPUT, path, EISDIR);
            return nullptr;
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
            report(MSG_OUTPUT_NOT_REGULAR, path, 0);
            return nullptr;
        }
    }
    OutputFile* file = new_record(path, sample_rate, channel_count, output_format, file_type, channel_mask);
    if (!file)
        return nullptr;
    file->tags = tags;
    file->path = strdup(path);
    int fd = file->path ? temp_file_create(path, &file->temp_path) : -1;
    if (fd >= 0) {
        file->stream = fdopen(fd, "wb");
        if (!file->stream) {
            int error = errno;
            close(fd);
            temp_file_discard(file->temp_path);
            file->temp_path = nullptr;
            errno = error;
        }
    }
    if (!file->stream) {
        report(MSG_CREATE_OUTPUT, path, errno);
        release(file);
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

OutputFile* output_open_stream(int fd, const char* name, uint32_t sample_rate, uint32_t channel_count,
                               int32_t output_format, int32_t file_type, uint32_t channel_mask)
{
    if (!name)
        return nullptr;
    if (!format_writable(output_format))
        return nullptr;
    OutputFile* file = new_record(name, sample_rate, channel_count, output_format, file_type, channel_mask);
    if (!file)
        return nullptr;
    file->streaming = 1;
    file->stream_fd = fd;
    file->path = strdup(name);
    // stdio over our own write function: output_write stays as it is for
    // files, and the bytes the descriptor took are counted exactly.
    cookie_io_functions_t io = {nullptr, write_to_stream, nullptr, nullptr};
    file->stream = file->path ? fopencookie(file, "w", io) : nullptr;
    if (!file->stream) {
        report(MSG_CREATE_OUTPUT, name, errno ? errno : ENOMEM);
        release(file);
        return nullptr;
    }
    file->io_buffer = static_cast<char*>(std::malloc(OUTPUT_IO_BUFFER_BYTES));
    if (file->io_buffer)
        std::setvbuf(file->stream, file->io_buffer, _IOFBF, OUTPUT_IO_BUFFER_BYTES);
    write_header(file, true);
    return file;
}

int output_write(OutputFile* file, const void* samples, uint32_t count)
{
    if (!file || !is_writable(file->output_format) || count == 0 || !samples || file->failed)
        return 0;
    uint32_t bps = bytes_per_sample(file);
    uint64_t room = samples_room(file);
    uint32_t take = room < count ? static_cast<uint32_t>(room) : count;
    size_t blocks = 0;
    if (take > 0) {
        const uint8_t* bytes = file_bytes(file, static_cast<const uint8_t*>(samples), take);
        if (!bytes) {
            fail(file, MSG_WRITE_OUTPUT, ENOMEM);
            return 0;
        }
        // Counted whatever the write's outcome: close measures what arrived.
        file->total_samples += take;
        size_t length = static_cast<size_t>(bps) * take;
        size_t written = std::fwrite(bytes, 1, length, file->stream);
        int error = errno;
        // Counted as bps blocks of count bytes: the bytes per sample when all went out.
        blocks = written / count;
        if (written < length) {
            fail(file, MSG_WRITE_OUTPUT, error);
            return static_cast<int>(blocks);
        }
    }
    if (take < count) {
        report(file->streaming ? MSG_STREAM_TYPE_LIMIT : MSG_TYPE_LIMIT, file->path, 0);
        file->failed = OUTPUT_TYPE_FULL;
    }
    return static_cast<int>(blocks);
}

int output_close(OutputFile* file, uint64_t* frames_kept)
{
    if (frames_kept)
        *frames_kept = 0;
    if (!file)
        return OUTPUT_CLOSED_EMPTY;
    if (file->streaming)
        return close_stream(file, frames_kept);
    closes_running.fetch_add(1);
    CloseFailure first = {nullptr, 0};
    int fd = fileno(file->stream);
    uint8_t header[OUTPUT_HEADER_MAX];
    uint32_t header_length = output_header(file, header); // the same length as at open

    // Everything handed over reaches the file, or the file keeps what did.
    if (file->failed != OUTPUT_WRITE_FAILED) {
        // An AIFF chunk of odd length is followed by a pad byte.
        if (file->file_type == FILE_TYPE_AIFF && (data_size(file) & 1))
            std::fputc(0, file->stream);
        if (std::fflush(file->stream) != 0)
            note_failure(file, &first, MSG_WRITE_OUTPUT, errno);
    }
    if (file->failed == OUTPUT_WRITE_FAILED) {
        __fpurge(file->stream); // so that closing does not try the rest again
        keep_what_reached(file, fd, header_length);
    }
    int keep = file->total_samples > 0;

    if (keep && output_needs_rf64(file)) {
        uint64_t intact = UINT64_MAX;
        int room_error = 0;
        if (make_rf64(file, fd, &intact, &room_error) != 0) {
            note_failure(file, &first, MSG_WRITE_OUTPUT, errno);
            if (keep_plain(file, fd, intact) != 0)
                keep = 0;
        } else if (room_error) {
            note_failure(file, &first, MSG_WRITE_OUTPUT, room_error);
        }
    } else if (keep && header_length > 0) {
        header_length = output_header(file, header);
        if (write_at(fd, 0, header, header_length) != 0) {
            note_failure(file, &first, MSG_WRITE_OUTPUT, errno);
            keep = 0; // the provisional sizes would misdescribe the file
        }
    }
    if (std::fclose(file->stream) != 0) {
        note_failure(file, &first, MSG_WRITE_OUTPUT, errno);
        keep = 0;
    }
    if (keep && file->tags && !tag_set_empty(file->tags) &&
        (file->file_type == FILE_TYPE_WAV || file->file_type == FILE_TYPE_AIFF) && write_tags(file) != 0) {
        fail(file, MSG_WRITE_OUTPUT, errno);
        keep = 0;
    }
    if (!keep)
        temp_file_discard(file->temp_path);
    else if (temp_file_commit(file->temp_path, file->path) != 0) {
        note_failure(file, &first, MSG_CREATE_OUTPUT, errno);
        keep = 0;
    }
    file->temp_path = nullptr;
    if (keep && frames_kept)
        *frames_kept = file->total_samples / (file->channel_count ? file->channel_count : 1);
    int result = keep ? OUTPUT_CLOSED_IN_PLACE : file->failed ? OUTPUT_CLOSE_FAILED : OUTPUT_CLOSED_EMPTY;
    closes_running.fetch_sub(1);
    if (first.format)
        report(first.format, file->path, first.error);
    release(file);
    return result;
}
