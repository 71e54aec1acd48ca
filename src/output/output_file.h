// The audio file writer: WAV (RIFF/WAVE, RF64 beyond 4 GiB), AIFF/AIFF-C,
// Sun/NeXT AU and DEC AU files holding the decoder's samples. Each file is
// written under a temporary name beside its output name and renamed over it
// at close, so that an old file, or what a link at that name points to, is
// replaced only by a complete one. A stream (a pipe, say) gets the same
// samples behind a header written once, with sizes that say "unknown".
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/tags.h"

enum { OUTPUT_IO_BUFFER_BYTES = 1 << 20 };

struct OutputFile {
    int32_t output_format; // OutputFormat: 1, 2, 3, 4, 6, 7, 8 or 9
    FILE* stream;
    int32_t file_type; // FileType
    uint32_t sample_rate;
    uint32_t bits_per_sample; // 16, 24 or 32
    uint32_t channel_count;
    uint32_t channel_mask;  // a WAV's speaker positions (more than two channels), 0: none named
    uint64_t total_samples; // sample values handed to output_write, all channels
    char* io_buffer;        // the stream's buffer, released after it is closed
    uint8_t* encode_buffer; // samples laid out for the file, reused frame after frame
    size_t encode_capacity; // bytes in encode_buffer
    char* path;             // the output name
    char* temp_path;        // where the file is written until close
    int failed;             // OutputFailure: reported once; nothing more is written
    int streaming;          // made by output_open_stream
    int stream_fd;          // the stream's descriptor (the caller's; never closed here)
    uint64_t stream_bytes;  // bytes the descriptor has taken
    const TagSet* tags;     // what the file is to carry; null: nothing (the caller's, until close)
};

enum OutputFailure {
    OUTPUT_WRITING = 0,      // no failure so far
    OUTPUT_WRITE_FAILED = 1, // the system refused a write: the stream lost what it held
    OUTPUT_TYPE_FULL = 2,    // an AIFF file holds all its sizes can describe
};

// Creates a temporary file beside `path` (exclusively, with the permissions a
// new file gets) and writes the provisional header into it (sizes 0; for AU
// the size field says unknown, so an unclosed file still reads to its end).
// Nothing at `path` is touched. Returns null after reporting why through the
// ErrorSink: an unwritable format code (no file created), a directory or a
// device at `path`, or a file that cannot be created. `channel_mask` names
// the speaker of each channel of a WAV of more than two, in the mask's bit
// order (WAVE_FORMAT_EXTENSIBLE); 0, and any mask for one or two channels,
// keeps the plain 44-byte header.
OutputFile* output_open(const char* path, uint32_t sample_rate, uint32_t channel_count, int32_t output_format,
                        int32_t file_type, uint32_t channel_mask = 0);

// Writes to the descriptor `fd` (a pipe, say) as a stream instead: the
// header goes out once, at open, with the sizes that sox, ffmpeg and flac
// read from a pipe as "to the end" (output_stream_header); nothing is sought,
// renamed or cut, and `fd` stays open. `name` stands for it in messages;
// `channel_mask` is output_open's. Returns null after reporting an
// unwritable format code.
OutputFile* output_open_stream(int fd, const char* name, uint32_t sample_rate, uint32_t channel_count,
                               int32_t output_format, int32_t file_type, uint32_t channel_mask = 0);

// Appends `count` interleaved samples laid out as `output_format` says.
// Returns the number of whole bytes-per-sample blocks written (the bytes per
// sample when all went out), 0 for a count of 0. A failed write, or samples
// beyond the 4 GiB an AIFF file can describe, are reported through the
// ErrorSink, set `failed` and give fewer blocks.
int output_write(OutputFile* file, const void* samples, uint32_t count);

// As output_open, for a file that is to carry `tags` (null: none, as
// output_open): an AU header holds them in its annotation from the start
// (what fits, no picture); a WAV or AIFF file gets its tag chunks at close.
// `tags` must stay valid until output_close; `channel_mask` is output_open's.
OutputFile* output_open_tagged(const char* path, uint32_t sample_rate, uint32_t channel_count,
                               int32_t output_format, int32_t file_type, const TagSet* tags,
                               uint32_t channel_mask = 0);

enum {
    OUTPUT_CLOSED_EMPTY = 0,    // no sample was kept: temporary file removed, `path` untouched
    OUTPUT_CLOSED_IN_PLACE = 1, // `path` now holds the audio, with a header that fits it
    OUTPUT_CLOSE_FAILED = -1,   // reported; temporary file removed, `path` untouched
};

// Completes the header (RF64 for a WAV past 4 GiB), closes the stream,
// appends the tag chunks of a WAV or AIFF file opened with tags (after the
// samples; when they cannot be written, or an RF64 file or one near its
// type's 4 GiB would have to hold them, a note says so and the file keeps
// its audio without them), renames the file over `path` when it holds
// samples, and releases the record. After a failed write the file is cut to the whole sample frames
// that reached it, with a header for them. `frames_kept`, when given,
// receives the sample frames that `path` holds (0 unless in place). Its
// failures are reported once it has finished with the file, so that a
// message box waiting for OK never holds a file half made. A stream is
// flushed and let be: OUTPUT_CLOSED_IN_PLACE when whole frames went down
// it, and `frames_kept` counts those.
int output_close(OutputFile* file, uint64_t* frames_kept = nullptr);

// The output_close calls under way in the process. A program that ends
// waits for them, however long they take: a WAV past 4 GiB may be moving
// its samples for its RF64 header, and cut off there it would be lost.
int output_closes_running(void);

// Room for the longest header any file type gets: AU with the longest
// annotation (AIFF-C's 92 bytes otherwise).
constexpr uint32_t OUTPUT_HEADER_MAX = 24 + TAG_AU_ANNOTATION_MAX;

// A WAV whose RIFF size would pass 0xFFFFFF00 is closed as RF64: the samples
// move RF64_ROOM bytes on (one block, so the filesystem can insert it) to
// make room for the ds64 chunk, the rest of the room being a JUNK chunk.
// Where no block can be inserted they are moved within the file, from its
// end backwards, which needs no second copy's space on the disk.
constexpr uint32_t RF64_ROOM = 4096;
constexpr uint32_t RF64_HEADER_BYTES = 44 + RF64_ROOM; // after the plain header
constexpr uint32_t RF64_HEADER_MAX = 68 + RF64_ROOM;   // after the extensible one

// True when the record's data no longer fits its plain WAV header.
bool output_needs_rf64(const OutputFile* file);

// Builds the RF64 header for the record's current values into `out`
// (RF64_HEADER_MAX bytes of room) and returns its length: the WAV header's
// and RF64_ROOM.
uint32_t output_rf64_header(const OutputFile* file, uint8_t* out);

// Builds the header of the record's file type for its current values into
// `out` (OUTPUT_HEADER_MAX bytes of room) and returns its length: 44 for WAV
// (68 with a channel mask), 54 for AIFF, 92 for AIFF-C (float samples), 32
// for Sun and DEC AU (more with tags: 24 and the annotation), 0 for a type
// without a header. Reads only the record's fields; `stream` may be null.
uint32_t output_header(const OutputFile* file, uint8_t* out);

// The header a stream gets instead, into `out` (OUTPUT_HEADER_MAX bytes of
// room): WAV with RIFF and data sizes 0xFFFFFFFF; AU with the data size
// 0xFFFFFFFF, "unknown"; AIFF, whose readers know no "unknown", with the
// largest sizes they take as signed 32-bit values (just under 2 GiB of
// samples, where the stream then ends as a full AIFF file does). Returns its
// length, the same as output_header's.
uint32_t output_stream_header(const OutputFile* file, uint8_t* out);
