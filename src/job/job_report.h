// What became of the job running on the calling thread, filled in by the
// pipeline as it goes, so that a front end knows without guessing from
// counters or file times. At most one report is current per thread.
#pragma once

#include <climits>
#include <cstdint>

enum JobOutcome {
    JOB_DECODED = 0, // ran to the end of its input
    JOB_FAILED = 1,  // a failure was reported, or nothing could be decoded
    JOB_STOPPED = 2, // the stop request ended it
};

struct JobReport {
    int outcome;                // JobOutcome, settled by job_report_end
    int errors_reported;        // ErrorSink reports made during the job
    int stopped;                // the decode loop left on the stop request
    uint64_t frames_out;        // sample frames (per channel) written or played
    uint32_t sample_rate;       // of the output, once opened
    int output_written;         // an output file holds audio under output_path
    char output_path[PATH_MAX]; // the output's name ("" in playback mode); the first chapter's
    uint32_t chapter_files;     // a split job's outputs in place (0: not split)
    // Exact length was asked for, but what the file says of its length was
    // not trusted: why (a text of messages.h), else null. The whole stream
    // was decoded; no error.
    const char* length_not_trusted;
};

// Clears `report` and makes it the calling thread's current one.
void job_report_begin(JobReport* report);

// Settles the outcome (stopped, else failed when an error was reported or
// nothing came out, else decoded) and detaches it from the thread.
void job_report_end(JobReport* report);

// The calling thread's current report, or null.
JobReport* job_report_current(void);

// Reports a one-line note (something left out, the job going on) through
// the ErrorSink like an error, without errno's text, and without counting
// it against the job: a note alone never fails it.
void job_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
