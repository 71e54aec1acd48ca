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
void queue_add_path(const char* path);

// Resets the counters and starts the detached worker thread.
void worker_start(void);

// The worker thread's body; `param` is not read. Returns 0 after a quit request.
int worker_main(void* param);

// The ProgressCallback of every job: stores done / total as the fraction.
void report_progress(int32_t total, int32_t done);
