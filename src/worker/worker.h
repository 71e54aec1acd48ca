// The decode queue and the one worker thread that drains it.
#pragma once

#include <cstdint>
#include <mutex>

#include "job/decode_job.h"
#include "job/job_report.h"

struct QueueNode {
    char* path;      // owned copy of the queued path
    QueueNode* next; // null for the last node
};

// Known by its head alone; the lock guards the list and the two file counters.
struct WorkQueue {
    QueueNode* head;
    std::mutex lock;
};

extern WorkQueue work_queue;

// Appends a copy of `path` (ignored when null) and raises both counters.
// The copy is never released: it stays the displayed name and the prefix of
// error messages after its job.
void queue_add_path(const char* path);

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

// Test hooks. The job runner replaces run_decode_job and the sleep function
// replaces the idle poll's 500 ms sleep; null restores the real one.
typedef int (*WorkerJobRunner)(const DecodeJob* job);
typedef void (*WorkerSleep)(int32_t milliseconds);
void worker_set_job_runner(WorkerJobRunner runner);
void worker_set_sleep(WorkerSleep sleep);

// How long the idle worker sleeps between two looks at the queue.
enum { WORKER_IDLE_POLL_MS = 500 };
