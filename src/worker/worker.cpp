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

static void real_sleep(int32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

static std::atomic<WorkerJobRunner> job_runner{run_decode_job};
static std::atomic<WorkerSleep> idle_sleep{real_sleep};
static std::atomic<const WorkerObserver*> observer{nullptr};

void worker_set_observer(const WorkerObserver* o) { observer.store(o); }

void worker_set_job_runner(WorkerJobRunner runner) { job_runner.store(runner ? runner : run_decode_job); }

void worker_set_sleep(WorkerSleep sleep) { idle_sleep.store(sleep ? sleep : real_sleep); }

void queue_add_path(const char* path)
{
    if (!path)
        return;
    char* copy = strdup(path);
    if (!copy)
        return;
    QueueNode* node = new (std::nothrow) QueueNode{copy, nullptr};
    if (!node) {
        free(copy);
        return;
    }
    std::lock_guard<std::mutex> hold(work_queue.lock);
    if (!work_queue.head) {
        work_queue.head = node;
    } else {
        QueueNode* last = work_queue.head;
        while (last->next)
            last = last->next;
        last->next = node;
    }
    shared_status.files_remaining.fetch_add(1);
    shared_status.files_total.fetch_add(1);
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

// Unlinks the head node and releases it, keeping its path copy; null when
// the queue is empty. The caller holds the queue lock.
static char* take_head_locked(void)
{
    QueueNode* node = work_queue.head;
    if (!node)
        return nullptr;
    work_queue.head = node->next;
    char* path = node->path;
    delete node;
    return path;
}

static char* take_next_path(void)
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    return take_head_locked();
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
    char* path = take_next_path();
    for (;;) {
        // Busy: one file after another, with no pause, until the queue is
        // empty or a path is taken while the stop request is set. Such a path
        // is discarded: neither decoded nor counted (and, like every path
        // copy, not released).
        while (path && !shared_status.stop_request.load()) {
            decode_one(path);
            std::lock_guard<std::mutex> hold(work_queue.lock);
            shared_status.files_remaining.fetch_sub(1);
            path = take_head_locked();
        }
        idle_reset();
        tell_idle();
        idle_sleep.load()(WORKER_IDLE_POLL_MS);
        if (shared_status.quit_request.load())
            break;
        path = take_next_path();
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
