// The persisted settings in "Brindlewok.ini" (the eight original ones and
// the three opt-in additions after them), and JobSettings, the worker's
// copies of the values that shape decoding.
#pragma once

#include <atomic>
#include <cstdint>

// Field names are the keys as stored in the file.
struct Settings {
    int32_t Window_X;
    int32_t Window_Y;
    int32_t Always_on_top;
    int32_t Logerr;
    int32_t DecodeMode;
    int32_t OutputFormat;
    int32_t FileType;
    int32_t ObjectType;
    // The opt-in additions, written after the eight: 0 off (also when the
    // file lacks them), any other value on. An older version skips them as
    // lines it does not know.
    int32_t ExactLength;
    int32_t Tags;
    int32_t SplitChapters;
};

// UI thread only.
extern Settings settings;

// Written by the UI side through the setters, read by the worker per job.
struct JobSettings {
    std::atomic<int32_t> decode_mode;
    std::atomic<int32_t> output_format;
    std::atomic<int32_t> file_type;
    std::atomic<int32_t> object_type;
    // The opt-in additions of DecodeJob, 0 (off) by default.
    std::atomic<int32_t> exact_length;
    std::atomic<int32_t> tags;
    std::atomic<int32_t> split_chapters;
    // Where outputs go (DecodeJob's output_dir and output_fd); beside the
    // inputs by default.
    std::atomic<const char*> output_dir{nullptr};
    std::atomic<int32_t> output_fd{-1};
};

extern JobSettings job_settings;

// Defaults first, then the file; creates the file with the defaults when it
// cannot be opened. A value that does not fit in 32 bits makes its line
// malformed, and it is skipped.
void settings_load(void);

enum {
    SETTINGS_NOT_OPENED = -1,  // missing or unreadable
    SETTINGS_NOT_REGULAR = -2, // a FIFO, device or folder: never read
};

// Reads `name` over the current values, never creating or changing it.
// Returns 0 when the file was opened (whatever it held), else one of the
// codes above.
int settings_read(const char* name);

// Sets every value to its default.
void settings_set_defaults(void);

// Replaces the file (the target of the user's own link) with one holding
// the current values, or leaves it as it was. 0 when written, closed and in
// place, -1 when the file cannot be created or put in place, or what is
// there is no regular file, a file the user may not write, or a link of
// another user's (nothing is said then), else the non-zero result of
// closing it (EOF for a failed write).
int settings_save(const char* name);

void set_job_decode_mode(int32_t value);
void set_job_output_format(int32_t value);
void set_job_file_type(int32_t value);
void set_job_object_type(int32_t value);
void set_job_exact_length(int32_t value);
void set_job_tags(int32_t value);
void set_job_split_chapters(int32_t value);
// `dir` must outlive every job that uses it; null writes beside the inputs.
void set_job_output_dir(const char* dir);
// -1 writes files; a descriptor sends each job's audio down it as a stream.
void set_job_output_fd(int32_t fd);
