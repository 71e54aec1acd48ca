// The decode queue and the one worker thread that drains it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "job/decode_job.h"
#include "job/job_report.h"

struct QueueNode {
    char* path;      // owned copy of the queued path
    QueueNode* next; // null for the last node
    uint32_t stops;  // the stops requested before it was queued
};

// The lock guards the list and the two file counters; `added` wakes the
// idle worker when a path is queued.
struct WorkQueue {
    QueueNode* head;
    QueueNode* tail; // the last node, so that a path is added in constant time
    std::mutex lock;
    std::condition_variable added;
};

extern WorkQueue work_queue;

// Appends a copy of `path` (ignored when null), raises both counters and
// wakes the idle worker. The copy of a path that is decoded is never
// released: it stays the displayed name and the prefix of error messages
// after its job.
void queue_add_path(const char* path);

// Stop Decoding: the job running now ends at its next test of the stop
// request, and every path queued at this moment is discarded at once, the
// counters zeroed with them, so the queue bar then shows only the paths
// added after the stop; those decode as usual. Takes the queue lock: not
// from a signal handler.
void worker_stop(void);

// The same stop for a signal handler (only atomic stores): the worker
// discards the paths queued before it when it next takes a path, without
// counting them. The stop request stays raised until the worker starts a
// path queued after the stop, so that the job running at the stop (or
// several side by side, as the command-line front end runs them) sees it.
void worker_request_stop(void);

// Resets the counters and starts the detached worker thread.
void worker_start(void);

// Starts the detached worker thread without resetting the counters, for a
// front end that queues its whole batch first: the paths stay counted and
// the worker takes the first one at once instead of after an idle poll.
// 0 when the thread runs, -1 when it could not be created.
int worker_start_queued(void);

// The worker thread's body. Returns 0 after a quit request.
int worker_main(void);

// One job for `path`, as the worker runs each: a DecodeJob filled from
// JobSettings at this moment with `progress`, the calling thread's error
// file name set to `path` (set_thread_error_file_name), and `report` current
// around run_decode_job (or the test runner) and settled after it. Any
// thread may call it; a front end running jobs side by side gives each
// thread its own `progress` target. Returns the job's JobOutcome.
int worker_run_job(const char* path, ProgressCallback progress, JobReport* report);

// What a front end hears from the worker, on the worker thread. Either
// entry may be null.
struct WorkerObserver {
    // After each job, before files remaining falls for it; `report` is valid
    // only during the call.
    void (*job_finished)(const char* path, const JobReport* report);
    // At each idle reset, once the status shows the worker idle: when a
    // batch has ended (or a stop request has ended it), and again at every
    // idle pass after that.
    void (*went_idle)(void);
};

// Installs the observer (null: none). Set it before worker_start; the
// record must outlive the worker.
void worker_set_observer(const WorkerObserver* observer);

// The ProgressCallback of every job: stores done / total as the fraction
// (0.0 when total is 0).
void report_progress(int32_t total, int32_t done);

// The idle worker's wait: returns once a path is queued (at once when one
// already is) or after `milliseconds`, whichever comes first.
void worker_idle_wait(int32_t milliseconds);

// Test hooks. The job runner replaces run_decode_job and the sleep function
// replaces the idle wait (worker_idle_wait for WORKER_IDLE_POLL_MS); null
// restores the real one.
typedef int (*WorkerJobRunner)(const DecodeJob* job);
typedef void (*WorkerSleep)(int32_t milliseconds);
void worker_set_job_runner(WorkerJobRunner runner);
void worker_set_sleep(WorkerSleep sleep);

// The longest idle wait: the quit request is seen at least this often.
enum { WORKER_IDLE_POLL_MS = 500 };
