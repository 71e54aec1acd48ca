// The decoding pipeline: one DecodeJob in, decoded frames out to a file or
// to the sound device.
#pragma once

#include <cstdint>

#include "job/decode_job.h"

struct TagSet;

// The single entry point: derives the output path, picks the container by the
// extension and decodes. Always 0.
int run_decode_job(const DecodeJob* job);

// 1 when run_decode_job reads `input_path` as MP4 (its file name's extension
// begins with ".mp4", or is ".m4a" or ".m4b", in any letter case), which
// loads libavformat; 0 when it reads a raw stream or refuses the name.
int decodes_as_mp4(const char* input_path);

// A raw ADTS/ADIF stream, optionally behind an ID3v2 tag. 1 when the input or
// the decoder fails, 0 when the output cannot be opened, else the last
// frame's decoder error code. An output file carries `tags` (null: none).
int decode_aac_stream(const char* output_path, const DecodeJob* job, const TagSet* tags = nullptr);

// The first AAC audio track of an MP4 file. Results and `tags` as for
// decode_aac_stream.
int decode_mp4_file(const char* output_path, const DecodeJob* job, const TagSet* tags = nullptr);

// Opens a job's input for reading: a descriptor of a regular file, or -1
// after reporting "Error opening file: %s\n" (with the system's reason) or,
// for a FIFO, device or folder, which is never read, the same naming it "not
// a regular file".
int open_decode_input(const char* path);

// 0 when `bytes` (at least 10 readable) does not start with "ID3", else the
// tag's length including its 10-byte header.
int32_t id3v2_tag_length(const unsigned char* bytes);
