// Types and code tables shared by every subsystem: the decode request, the
// progress callback, and the numeric codes that settings and jobs carry.
#pragma once

#include <atomic>
#include <cstdint>

// Called once per decoded frame on the worker thread: (total, done).
typedef void (*ProgressCallback)(int32_t total, int32_t done);

// The complete request to decode one file. Filled by the worker on its own
// stack, read only by the decoding pipeline.
struct DecodeJob {
    ProgressCallback progress;
    int32_t mode;           // DecodeMode: 0 plays, anything else writes a file
    int32_t output_format;  // OutputFormat
    int32_t file_type;      // FileType
    int32_t object_type;    // ObjectType (raw streams only)
    const char* input_path; // owned by the worker
    // Set while the job should end (after the frame at hand); null: never.
    // The front end's flag, so that the pipeline needs no front end.
    const std::atomic<int32_t>* stop_request;
    // Additions that change what an output holds, each off (0) unless a user
    // asks: with all of them off every output is as it always was.
    int32_t exact_length = 0;   // cut the encoder's priming and padding where the MP4 says how long it is
    int32_t tags = 0;           // copy the input's tags and front cover into the output
    int32_t split_chapters = 0; // an MP4 with chapters gives one output per chapter
    // Where the output goes instead of beside the input, when a user says so.
    const char* output_dir = nullptr; // a folder to write into, under the same name
    int32_t output_fd = -1;           // >= 0: the audio goes down this descriptor as a
                                      // stream (standard output), never sought or renamed
};

// 1 once the job's stop flag is set.
inline int job_stop_requested(const DecodeJob* job)
{
    return job->stop_request && job->stop_request->load() != 0;
}

// DecodeMode
enum : int32_t {
    DECODE_MODE_PLAYBACK = 0,
    DECODE_MODE_FILE = 1,
};

// OutputFormat: the decoder library's sample format numbering.
enum : int32_t {
    OUTPUT_FORMAT_16BIT = 1,
    OUTPUT_FORMAT_24BIT = 2, // 24-bit samples in 32-bit words
    OUTPUT_FORMAT_32BIT = 3,
    OUTPUT_FORMAT_FLOAT = 4,
    OUTPUT_FORMAT_DOUBLE = 5,       // not writable
    OUTPUT_FORMAT_16BIT_DITHER = 6, // triangular dither, no shaping
    OUTPUT_FORMAT_16BIT_SHAPED_LIGHT = 7,
    OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM = 8,
    OUTPUT_FORMAT_16BIT_SHAPED_HEAVY = 9,
};

// FileType
enum : int32_t {
    FILE_TYPE_WAV = 1,
    FILE_TYPE_AIFF = 2,
    FILE_TYPE_SUN_AU = 3,
    FILE_TYPE_DEC_AU = 4,
};

// ObjectType: the decoder's default AAC object type for headerless streams.
enum : int32_t {
    OBJECT_TYPE_MAIN = 0,
    OBJECT_TYPE_LC = 1,
    OBJECT_TYPE_LTP = 3,
    OBJECT_TYPE_LD = 23,
};
