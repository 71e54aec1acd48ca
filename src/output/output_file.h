// The audio file writer: WAV (RIFF/WAVE), AIFF/AIFF-C, Sun/NeXT AU and DEC AU
// files holding the decoder's samples, header completed at close.
#pragma once

#include <cstdint>
#include <cstdio>

enum { OUTPUT_IO_BUFFER_BYTES = 1 << 20 };

struct OutputFile {
    int32_t output_format;    // OutputFormat: 1, 2, 3, 4, 6, 7, 8 or 9
    FILE* stream;
    int32_t file_type;        // FileType
    uint32_t sample_rate;
    uint32_t bits_per_sample; // 16, 24 or 32
    uint32_t channel_count;
    uint64_t total_samples;   // sample values handed to output_write, all channels
    char* io_buffer;          // the stream's buffer, released after it is closed
    uint8_t* encode_buffer;   // samples laid out for the file, reused frame after frame
    size_t encode_capacity;   // bytes in encode_buffer
};

// Creates (or truncates) `path` and writes the provisional header (sizes 0;
// for AU the size field says unknown, so an unclosed file still reads to its
// end). Returns null, leaving no file, for an unwritable format code; null
// when the file cannot be created.
OutputFile* output_open(const char* path, uint32_t sample_rate, uint32_t channel_count,
                        int32_t output_format, int32_t file_type);

// Appends `count` interleaved samples laid out as `output_format` says.
// Returns the number of whole bytes-per-sample blocks written (the bytes per
// sample when all went out), 0 for a count of 0.
int output_write(OutputFile* file, const void* samples, uint32_t count);

// Completes the header, closes the stream and releases the record.
void output_close(OutputFile* file);

// Writes the 44-byte WAV header for the record's current values at the
// stream's current position.
void write_wav_header(OutputFile* file);

// Room for the longest header any file type gets (AIFF-C).
constexpr uint32_t OUTPUT_HEADER_MAX = 92;

// Builds the header of the record's file type for its current values into
// `out` (OUTPUT_HEADER_MAX bytes of room) and returns its length: 44 for WAV,
// 54 for AIFF, 92 for AIFF-C (float samples), 32 for Sun and DEC AU, 0 for a
// type without a header. Reads only the record's fields; `stream` may be null.
uint32_t output_header(const OutputFile* file, uint8_t* out);
