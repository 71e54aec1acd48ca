// The decode queue and the one worker thread that drains it.
#pragma once

#include <cstdint>
#include <mutex>

#include "brindlewok.h"

struct QueueNode {
    char* path;       // owned copy of the queued path
    QueueNode* next;  // null for the last node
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

// The worker thread's body; `param` is not read. Returns 0 after a quit request.
int worker_main(void* param);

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
