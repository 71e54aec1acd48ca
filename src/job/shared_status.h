// The values through which the window (or the command-line front end) and
// the worker talk. Each is written whole by one thread and read whole by
// another; all start at zero.
#pragma once

#include <atomic>
#include <cstdint>

struct SharedStatus {
    std::atomic<int32_t> decoding;              // 1 while a batch runs
    std::atomic<int32_t> stop_request;          // raised by a stop; lowered for a path queued after it
    std::atomic<int32_t> quit_request;          // never cleared
    std::atomic<int32_t> files_total;           // guarded by the queue lock for changes
    std::atomic<int32_t> files_remaining;       // likewise
    std::atomic<double> fraction;               // current file: done / total
    std::atomic<const char*> current_file_name; // the worker's path copy, or null
};

extern SharedStatus shared_status;

// One reading of SharedStatus for a paint or a progress line, each value
// read once. The counts come first, remaining before total: the idle reset
// zeroes total before remaining, so a non-zero total means the remaining
// read just before it is not the reset's half-done state.
struct StatusReading {
    int32_t files_remaining;
    int32_t files_total;
    double fraction;
    const char* current_file_name; // null until the first file
    int32_t decoding;
};

void read_shared_status(StatusReading* out);
