// The work queue of paths and the worker thread: it takes the paths in
// order of arrival, runs one DecodeJob each and keeps SharedStatus current.
#include "worker/worker.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "config/error_report.h"
#include "config/settings.h"
#include "decode/decode.h"
#include "job/shared_status.h"

WorkQueue work_queue{};

// Raised by every stop. A queued path keeps the count of its queueing, so
// the worker tells a path queued before a stop from one queued after it
// without anyone walking the queue in a signal handler.
static std::atomic<uint32_t> stops_requested{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "worker_request_stop runs in signal handlers");

// Under the queue lock: raised each time worker_stop zeroes the counters, so
// that the job running then, no longer counted, leaves them alone at its end.
static uint32_t counter_resets = 0;

static void real_sleep(int32_t milliseconds) { worker_idle_wait(milliseconds); }

static std::atomic<WorkerJobRunner> job_runner{run_decode_job};
static std::atomic<WorkerSleep> idle_sleep{real_sleep};
static std::atomic<const WorkerObserver*> observer{nullptr};

void worker_set_observer(const WorkerObserver* o) { observer.store(o); }

void worker_set_job_runner(WorkerJobRunner runner) { job_runner.store(runner ? runner : run_decode_job); }

void worker_set_sleep(WorkerSleep sleep) { idle_sleep.store(sleep ? sleep : real_sleep); }

void worker_idle_wait(int32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(work_queue.lock);
    work_queue.added.wait_for(hold, std::chrono::milliseconds(milliseconds),
                              [] { return work_queue.head != nullptr; });
}

void queue_add_path(const char* path)
{
    if (!path)
        return;
    char* copy = strdup(path);
    if (!copy)
        return;
    QueueNode* node = new (std::nothrow) QueueNode{copy, nullptr, 0};
    if (!node) {
        free(copy);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(work_queue.lock);
        node->stops = stops_requested.load();
        if (work_queue.tail)
            work_queue.tail->next = node;
        else
            work_queue.head = node;
        work_queue.tail = node;
        shared_status.files_remaining.fetch_add(1);
        shared_status.files_total.fetch_add(1);
    }
    work_queue.added.notify_one();
}

void worker_request_stop(void)
{
    // The count first: a worker that sees the raised request lowered by
    // its own start of a path then finds the count changed and raises it
    // again (take_next_locked).
    stops_requested.fetch_add(1);
    shared_status.stop_request.store(1);
}

static void release_nodes(QueueNode* node)
{
    while (node) {
        QueueNode* next = node->next;
        free(node->path);
        delete node;
        node = next;
    }
}

void worker_stop(void)
{
    QueueNode* discarded;
    {
        std::lock_guard<std::mutex> hold(work_queue.lock);
        worker_request_stop();
        discarded = work_queue.head;
        work_queue.head = nullptr;
        work_queue.tail = nullptr;
        counter_resets++;
        // Total before remaining, as at the idle reset.
        shared_status.files_total.store(0);
        shared_status.files_remaining.store(0);
    }
    // No one shows a discarded path, so its copy goes too.
    release_nodes(discarded);
}

// Nothing waits for the worker. std::thread reports a failure to create the
// thread only by throwing; the paths then simply stay queued.
static int start_thread(void)
{
    try {
        std::thread(worker_main).detach();
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void worker_start(void)
{
    shared_status.files_remaining.store(0);
    shared_status.files_total.store(0);
    shared_status.fraction.store(0.0);
    start_thread();
}

int worker_start_queued(void) { return start_thread(); }

// Unlinks and releases head nodes until one holds a path queued after the
// last stop, and returns that path copy with the counter resets of this
// moment in `*resets`; null when the queue runs out. Paths queued before a
// stop that worker_request_stop raised are discarded here, uncounted. The
// caller holds the queue lock.
static char* take_next_locked(uint32_t* resets)
{
    while (QueueNode* node = work_queue.head) {
        work_queue.head = node->next;
        if (!work_queue.head)
            work_queue.tail = nullptr;
        char* path = node->path;
        uint32_t stops = node->stops;
        delete node;
        if (stops == stops_requested.load()) {
            // The stop request was for the jobs before this path.
            shared_status.stop_request.store(0);
            if (stops_requested.load() == stops) {
                *resets = counter_resets;
                return path;
            }
            shared_status.stop_request.store(1); // a stop came in between
        }
        free(path);
    }
    return nullptr;
}

static char* take_next_path(uint32_t* resets)
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    return take_next_locked(resets);
}

int worker_run_job(const char* path, ProgressCallback progress, JobReport* report)
{
    set_thread_error_file_name(path);
    // The settings are read now, so a change applies from the next file on.
    DecodeJob job;
    job.progress = progress;
    job.mode = job_settings.decode_mode.load();
    job.output_format = job_settings.output_format.load();
    job.file_type = job_settings.file_type.load();
    job.object_type = job_settings.object_type.load();
    job.input_path = path;
    job.stop_request = &shared_status.stop_request;
    job.exact_length = job_settings.exact_length.load();
    job.tags = job_settings.tags.load();
    job.split_chapters = job_settings.split_chapters.load();
    job.output_dir = job_settings.output_dir.load();
    job.output_fd = job_settings.output_fd.load();
    job_report_begin(report);
    job_runner.load()(&job);
    job_report_end(report);
    return report->outcome;
}

static void decode_one(const char* path)
{
    shared_status.decoding.store(1);
    set_error_file_name(path);
    shared_status.current_file_name.store(path);
    JobReport report;
    worker_run_job(path, report_progress, &report);
    const WorkerObserver* o = observer.load();
    if (o && o->job_finished)
        o->job_finished(path, &report);
}

static void idle_reset(void)
{
    shared_status.fraction.store(0.0);
    shared_status.decoding.store(0);
    std::lock_guard<std::mutex> hold(work_queue.lock);
    // A path queued since the queue was found empty keeps its count: the
    // next wait returns at once and the path is decoded counted.
    if (work_queue.head)
        return;
    // Total before remaining: a reader without the lock that sees a non-zero
    // total knows the remaining it read just before was not the reset's
    // (the command-line front end counts finished files that way).
    shared_status.files_total.store(0);
    shared_status.files_remaining.store(0);
}

static void tell_idle(void)
{
    const WorkerObserver* o = observer.load();
    if (o && o->went_idle)
        o->went_idle();
}

int worker_main(void)
{
    if (shared_status.quit_request.load())
        return 0;
    uint32_t resets = 0;
    char* path = take_next_path(&resets);
    for (;;) {
        // Busy: one file after another, with no pause, until the queue holds
        // no path queued after the last stop.
        while (path) {
            decode_one(path);
            std::lock_guard<std::mutex> hold(work_queue.lock);
            // A stop during the job zeroed the counters without it.
            if (counter_resets == resets)
                shared_status.files_remaining.fetch_sub(1);
            path = take_next_locked(&resets);
        }
        idle_reset();
        tell_idle();
        // Woken at once by a queued path; otherwise the pass ends after
        // WORKER_IDLE_POLL_MS, so the quit request is seen that often.
        idle_sleep.load()(WORKER_IDLE_POLL_MS);
        if (shared_status.quit_request.load())
            break;
        path = take_next_path(&resets);
    }
    // The queue lock is a static std::mutex: it outlives the thread, so a
    // late queue_add_path from the window stays safe.
    return 0;
}

void report_progress(int32_t total, int32_t done)
{
    // An empty raw stream reports a total of 0; 0/0 would store a NaN that
    // the window multiplies by its width.
    if (total == 0) {
        shared_status.fraction.store(0.0);
        return;
    }
    shared_status.fraction.store(static_cast<double>(done) / static_cast<double>(total));
}
