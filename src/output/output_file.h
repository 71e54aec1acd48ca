// The audio file writer: WAV (RIFF/WAVE), AIFF/AIFF-C, Sun/NeXT AU and DEC AU
// files holding the decoder's samples, header completed at close.
#pragma once

#include <cstdint>
#include <cstdio>

struct OutputFile {
    int32_t output_format;    // OutputFormat: 1, 2, 3, 4, 6, 7, 8 or 9
    FILE* stream;
    int32_t file_type;        // FileType
    uint32_t sample_rate;
    uint32_t bits_per_sample; // 16, 24 or 32
    uint32_t channel_count;
    uint64_t total_samples;   // sample values handed to output_write, all channels
};

// Creates (or truncates) `path` and writes the provisional header. Returns
// null, leaving no file, for an unwritable format code; null when the file
// cannot be created.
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
