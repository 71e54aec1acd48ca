// The worker against fake jobs and a sleep the test releases one pass at a
// time, so every ordering below is exact rather than timed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/error_report.h"
#include "config/settings.h"
#include "job/job_report.h"
#include "job/shared_status.h"
#include "platform/message_box.h"
#include "test_support.h"
#include "worker/worker.h"

namespace {

// SharedStatus and the queue length at one moment.
struct Snapshot {
    int32_t decoding;
    int32_t stop;
    int32_t total;
    int32_t remaining;
    double fraction;
    const char* name;
    int queued;
};

struct JobRecord {
    std::string path;
    const char* path_pointer;
    DecodeJob job;
    Snapshot at_start;
    double fraction_after_first_report;
    bool stopped_early;
};

int queue_length()
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    int n = 0;
    for (QueueNode* q = work_queue.head; q; q = q->next)
        n++;
    return n;
}

std::string queue_head()
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    return work_queue.head ? work_queue.head->path : "";
}

Snapshot snapshot()
{
    return Snapshot{shared_status.decoding.load(),
                    shared_status.stop_request.load(),
                    shared_status.files_total.load(),
                    shared_status.files_remaining.load(),
                    shared_status.fraction.load(),
                    shared_status.current_file_name.load(),
                    queue_length()};
}

// The test's side of the worker: records every job and every idle sleep and
// holds each until the test lets it go.
struct Harness {
    std::mutex m;
    std::condition_variable cv;
    std::vector<JobRecord> jobs;
    std::vector<Snapshot> sleeps;
    int sleeps_released = 0;
    int sleeps_returned = 0;
    int jobs_released = 1 << 30; // all jobs run freely unless a test holds them
    // Each fake job reports these (total, done) pairs, testing the stop
    // request after each as the decode loops do.
    std::vector<std::pair<int32_t, int32_t>> reports{{100, 50}, {100, 100}};
    void (*in_job)(int index, const DecodeJob* job) = nullptr;

    template <class Pred> void wait(Pred pred)
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), pred)) << "worker did not get there";
    }
    void wait_jobs(size_t n)
    {
        wait([&] { return jobs.size() >= n; });
    }
    void wait_sleeps(size_t n)
    {
        wait([&] { return sleeps.size() >= n; });
    }
    void release_sleep()
    {
        std::lock_guard<std::mutex> lk(m);
        sleeps_released++;
        cv.notify_all();
    }
    void release_jobs()
    {
        std::lock_guard<std::mutex> lk(m);
        jobs_released = 1 << 30;
        cv.notify_all();
    }
    std::vector<std::string> paths()
    {
        std::lock_guard<std::mutex> lk(m);
        std::vector<std::string> p;
        for (auto& j : jobs)
            p.push_back(j.path);
        return p;
    }
};

Harness* harness = nullptr;

int fake_job(const DecodeJob* job)
{
    Harness& h = *harness;
    size_t index;
    {
        std::unique_lock<std::mutex> lk(h.m);
        index = h.jobs.size();
        h.jobs.push_back(JobRecord{job->input_path, job->input_path, *job, snapshot(), NAN, false});
        h.cv.notify_all();
        h.cv.wait(lk, [&] { return static_cast<int>(index) < h.jobs_released; });
    }
    if (h.in_job)
        h.in_job(static_cast<int>(index), job);
    bool first = true;
    for (auto [total, done] : h.reports) {
        job->progress(total, done);
        if (first) {
            std::lock_guard<std::mutex> lk(h.m);
            h.jobs[index].fraction_after_first_report = shared_status.fraction.load();
            first = false;
        }
        if (shared_status.stop_request.load()) {
            std::lock_guard<std::mutex> lk(h.m);
            h.jobs[index].stopped_early = true;
            break;
        }
    }
    return 0;
}

// Worker threads that have ended. The detached workers of worker_start
// cannot be joined, and one still running when the next test resets the quit
// request would carry on as a second worker; a thread-local object's
// destructor, run as the thread exits, tells the tests when it is gone.
std::mutex ended_mutex;
std::condition_variable ended_cv;
int threads_ended = 0;

struct EndNotice {
    ~EndNotice()
    {
        std::lock_guard<std::mutex> lk(ended_mutex);
        threads_ended++;
        ended_cv.notify_all();
    }
};

int ended_count()
{
    std::lock_guard<std::mutex> lk(ended_mutex);
    return threads_ended;
}

void wait_for_ended(int count)
{
    std::unique_lock<std::mutex> lk(ended_mutex);
    ASSERT_TRUE(ended_cv.wait_for(lk, std::chrono::seconds(20), [&] { return threads_ended >= count; }))
        << "the detached worker did not end";
}

void fake_sleep(int32_t)
{
    thread_local EndNotice notice;
    (void)notice;
    Harness& h = *harness;
    std::unique_lock<std::mutex> lk(h.m);
    int index = static_cast<int>(h.sleeps.size());
    h.sleeps.push_back(snapshot());
    h.cv.notify_all();
    h.cv.wait(lk, [&] { return index < h.sleeps_released; });
    h.sleeps_returned++;
    h.cv.notify_all();
}

class WorkerTest : public ::testing::Test {
protected:
    Harness h;
    std::thread worker;
    int worker_result = -1;

    void SetUp() override
    {
        harness = &h;
        test_support::reset_shared_status();
        worker_set_job_runner(fake_job);
        worker_set_sleep(fake_sleep);
    }

    void TearDown() override
    {
        if (worker.joinable())
            stop_worker();
        test_support::drop_queued_paths();
        worker_set_job_runner(nullptr);
        worker_set_sleep(nullptr);
        harness = nullptr;
    }

    void start()
    {
        worker = std::thread([this] { worker_result = worker_main(); });
    }

    // Four paths queued, `stop` called while the second is being decoded
    // (before it has tested the stop request); the second is then let go.
    void stop_during_second_of_four(void (*stop)(void))
    {
        for (const char* p : {"/m/1.aac", "/m/2.aac", "/m/3.aac", "/m/4.aac"})
            queue_add_path(p);
        h.jobs_released = 1;
        start();
        h.wait_jobs(2);
        stop();
    }

    // Raises the quit request and lets every sleep end, so the worker sees it
    // at its next idle pass.
    void stop_worker()
    {
        shared_status.quit_request.store(1);
        h.release_jobs();
        {
            std::lock_guard<std::mutex> lk(h.m);
            h.sleeps_released = 1 << 30;
            h.cv.notify_all();
        }
        worker.join();
    }
};

TEST_F(WorkerTest, DecodesInOrderOfArrivalIncludingPathsAddedDuringTheBatch)
{
    queue_add_path("/m/a.aac");
    queue_add_path("/m/b.mp4");
    queue_add_path("/m/c.aac");
    h.jobs_released = 1; // hold the second job
    start();
    h.wait_jobs(2);
    // Added while the batch runs: behind the paths still queued, both counters raised.
    queue_add_path("/m/d.aac");
    queue_add_path("/m/e.aac");
    EXPECT_EQ(shared_status.files_total.load(), 5);
    EXPECT_EQ(shared_status.files_remaining.load(), 4);
    EXPECT_EQ(queue_head(), "/m/c.aac");
    h.release_jobs();
    h.wait_sleeps(1);
    EXPECT_EQ(h.paths(),
              (std::vector<std::string>{"/m/a.aac", "/m/b.mp4", "/m/c.aac", "/m/d.aac", "/m/e.aac"}));
    // No sleep between the files of one batch; the first sleep follows the idle reset.
    EXPECT_EQ(h.sleeps.size(), 1u);
    EXPECT_EQ(h.sleeps[0].queued, 0);
}

TEST_F(WorkerTest, ThreeFilesTakeTheCountersDownToTheIdleReset)
{
    queue_add_path("/m/1.aac");
    queue_add_path("/m/2.aac");
    queue_add_path("/m/3.aac");
    EXPECT_EQ(shared_status.files_total.load(), 3);
    EXPECT_EQ(shared_status.files_remaining.load(), 3);
    start();
    h.wait_sleeps(1);
    ASSERT_EQ(h.jobs.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(h.jobs[i].at_start.total, 3);
        EXPECT_EQ(h.jobs[i].at_start.remaining, 3 - i) << "file " << i;
        EXPECT_EQ(h.jobs[i].at_start.decoding, 1);
    }
    const Snapshot& idle = h.sleeps[0];
    EXPECT_EQ(idle.total, 0);
    EXPECT_EQ(idle.remaining, 0);
    EXPECT_EQ(idle.decoding, 0);
    EXPECT_EQ(idle.fraction, 0.0);
    // The name still points at the worker's copy of the last file.
    ASSERT_NE(idle.name, nullptr);
    EXPECT_STREQ(idle.name, "/m/3.aac");
    EXPECT_EQ(idle.name, h.jobs[2].path_pointer);
}

TEST_F(WorkerTest, StopDuringTheSecondOfFourDiscardsTheRestAtOnce)
{
    stop_during_second_of_four(worker_stop);
    // At once: nothing left queued, the counters zeroed, the stop raised.
    Snapshot stopped = snapshot();
    EXPECT_EQ(stopped.queued, 0);
    EXPECT_EQ(stopped.total, 0);
    EXPECT_EQ(stopped.remaining, 0);
    EXPECT_EQ(stopped.stop, 1);
    h.release_jobs();
    h.wait_sleeps(1);
    ASSERT_EQ(h.jobs.size(), 2u);
    EXPECT_TRUE(h.jobs[1].stopped_early);
    EXPECT_EQ(h.sleeps[0].total, 0);
    EXPECT_EQ(h.sleeps[0].remaining, 0); // the stopped file did not take it below 0
    EXPECT_EQ(h.sleeps[0].decoding, 0);
    h.release_sleep();
    h.wait_sleeps(2);
    EXPECT_EQ(h.jobs.size(), 2u);
    // Idle with nothing queued after the stop: it stays raised.
    EXPECT_EQ(shared_status.stop_request.load(), 1);
}

TEST_F(WorkerTest, PathsAddedAfterAStopDecodeAloneAndCounted)
{
    // The drop comes while the stopped file has not yet seen the stop.
    stop_during_second_of_four(worker_stop);
    queue_add_path("/m/5.aac");
    queue_add_path("/m/6.aac");
    h.release_jobs();
    h.wait_sleeps(1);
    EXPECT_EQ(h.paths(), (std::vector<std::string>{"/m/1.aac", "/m/2.aac", "/m/5.aac", "/m/6.aac"}));
    EXPECT_TRUE(h.jobs[1].stopped_early); // the drop did not undo the stop
    EXPECT_FALSE(h.jobs[2].stopped_early);
    EXPECT_FALSE(h.jobs[3].stopped_early);
    // The queue bar, (total - remaining + fraction) / total, covers the two
    // new files from its start to its end.
    EXPECT_EQ(h.jobs[2].at_start.stop, 0);
    EXPECT_EQ(h.jobs[2].at_start.total, 2);
    EXPECT_EQ(h.jobs[2].at_start.remaining, 2);
    EXPECT_EQ(h.jobs[3].at_start.total, 2);
    EXPECT_EQ(h.jobs[3].at_start.remaining, 1);
    EXPECT_EQ(h.sleeps[0].total, 0);
    EXPECT_EQ(h.sleeps[0].remaining, 0);
}

// The command-line front end's stop, from a signal handler: the paths
// queued before it are dropped when the worker next takes one, unreported;
// one queued after it decodes.
TEST_F(WorkerTest, ARequestedStopSkipsThePathsQueuedBeforeIt)
{
    std::vector<std::string> finished;
    static std::vector<std::string>* seen;
    seen = &finished;
    static const WorkerObserver record = {[](const char* path, const JobReport*) { seen->push_back(path); },
                                          nullptr};
    worker_set_observer(&record);
    stop_during_second_of_four(worker_request_stop);
    h.release_jobs();
    h.wait_sleeps(1);
    EXPECT_EQ(h.paths(), (std::vector<std::string>{"/m/1.aac", "/m/2.aac"}));
    EXPECT_TRUE(h.jobs[1].stopped_early);
    EXPECT_EQ(finished, (std::vector<std::string>{"/m/1.aac", "/m/2.aac"}));
    EXPECT_EQ(h.sleeps[0].queued, 0);
    queue_add_path("/m/5.aac");
    h.release_sleep();
    h.wait_sleeps(2);
    worker_set_observer(nullptr);
    EXPECT_EQ(h.paths(), (std::vector<std::string>{"/m/1.aac", "/m/2.aac", "/m/5.aac"}));
    EXPECT_FALSE(h.jobs[2].stopped_early);
}

TEST_F(WorkerTest, FractionKeepsThePreviousFilesValueUntilTheFirstReport)
{
    h.reports = {{200, 40}, {200, 150}};
    queue_add_path("/m/1.aac");
    queue_add_path("/m/2.aac");
    start();
    h.wait_sleeps(1);
    ASSERT_EQ(h.jobs.size(), 2u);
    EXPECT_EQ(h.jobs[0].at_start.fraction, 0.0);
    EXPECT_EQ(h.jobs[1].at_start.fraction, 0.75);
    EXPECT_EQ(h.jobs[1].fraction_after_first_report, 0.2);
}

TEST_F(WorkerTest, QuitDuringABatchIsSeenOnlyAfterIt)
{
    queue_add_path("/m/1.aac");
    queue_add_path("/m/2.aac");
    queue_add_path("/m/3.aac");
    h.jobs_released = 1;
    start();
    h.wait_jobs(2);
    shared_status.quit_request.store(1);
    h.release_jobs();
    h.wait_sleeps(1);
    EXPECT_EQ(h.jobs.size(), 3u);
    h.release_sleep();
    worker.join();
    EXPECT_EQ(worker_result, 0);
    EXPECT_EQ(h.sleeps.size(), 1u);
}

TEST_F(WorkerTest, QuitAtStartEndsAtOnceWithoutTakingAPath)
{
    shared_status.quit_request.store(1);
    queue_add_path("/m/1.aac");
    start();
    worker.join();
    EXPECT_EQ(worker_result, 0);
    EXPECT_TRUE(h.jobs.empty());
    EXPECT_TRUE(h.sleeps.empty());
    EXPECT_EQ(queue_length(), 1);
}

void change_settings_in_first_job(int index, const DecodeJob*)
{
    if (index == 0) {
        set_job_decode_mode(0);
        set_job_output_format(OUTPUT_FORMAT_FLOAT);
        set_job_file_type(FILE_TYPE_AIFF);
        set_job_object_type(OBJECT_TYPE_LD);
    }
}

TEST_F(WorkerTest, EachJobTakesTheSettingsOfTheMomentItStarts)
{
    set_job_decode_mode(1);
    set_job_output_format(OUTPUT_FORMAT_24BIT);
    set_job_file_type(FILE_TYPE_WAV);
    set_job_object_type(OBJECT_TYPE_LC);
    h.in_job = change_settings_in_first_job;
    char caller_buffer[32] = "/m/1.aac";
    queue_add_path(caller_buffer);
    strcpy(caller_buffer, "/m/XXXXX"); // the caller reuses its buffer at once
    queue_add_path("/m/2.aac");
    start();
    h.wait_sleeps(1);
    ASSERT_EQ(h.jobs.size(), 2u);
    const DecodeJob& a = h.jobs[0].job;
    EXPECT_EQ(a.progress, report_progress);
    EXPECT_EQ(a.mode, 1);
    EXPECT_EQ(a.output_format, OUTPUT_FORMAT_24BIT);
    EXPECT_EQ(a.file_type, FILE_TYPE_WAV);
    EXPECT_EQ(a.object_type, OBJECT_TYPE_LC);
    EXPECT_EQ(h.jobs[0].path, "/m/1.aac");
    EXPECT_EQ(h.jobs[0].at_start.name, h.jobs[0].path_pointer);
    const DecodeJob& b = h.jobs[1].job;
    EXPECT_EQ(b.mode, 0);
    EXPECT_EQ(b.output_format, OUTPUT_FORMAT_FLOAT);
    EXPECT_EQ(b.file_type, FILE_TYPE_AIFF);
    EXPECT_EQ(b.object_type, OBJECT_TYPE_LD);
}

std::string boxed_text;
int capture_box(const char*, const char* text, int)
{
    boxed_text += text;
    return MESSAGE_BOX_OK;
}

void report_from_job(int, const DecodeJob*) { current_error_sink()("Error: %s\n", "bad frame"); }

TEST_F(WorkerTest, ErrorsOfAJobArePrefixedWithItsPath)
{
    boxed_text.clear();
    platform_set_message_box(capture_box);
    select_error_sink(0);
    h.in_job = report_from_job;
    queue_add_path("/m/named.aac");
    start();
    h.wait_sleeps(1);
    platform_set_message_box(nullptr);
    EXPECT_EQ(boxed_text.rfind("/m/named.aac: Error: bad frame", 0), 0u) << boxed_text;
}

// What the fake jobs below leave in their report, by the file's name.
void fill_report(int, const DecodeJob* job)
{
    JobReport* report = job_report_current();
    ASSERT_NE(report, nullptr);
    std::string path = job->input_path;
    if (path.find("good") != std::string::npos) {
        report->frames_out = 44100;
        report->output_written = 1;
    } else if (path.find("bad") != std::string::npos) {
        current_error_sink()("Error: %s\n", "bad frame");
    } else if (path.find("stopped") != std::string::npos) {
        report->frames_out = 1024;
        report->stopped = 1;
    }
}

struct Observed {
    std::string path;
    int outcome;
    uint64_t frames_out;
    int32_t remaining; // files remaining while the observer runs
};
std::vector<Observed> observed;
std::vector<Snapshot> idle_seen;
void on_job_finished(const char* path, const JobReport* report)
{
    observed.push_back({path, report->outcome, report->frames_out, shared_status.files_remaining.load()});
}
void on_went_idle(void) { idle_seen.push_back(snapshot()); }
const WorkerObserver test_observer = {on_job_finished, on_went_idle};

TEST_F(WorkerTest, TheObserverHearsEachJobsOutcomeAndTheIdleReset)
{
    observed.clear();
    idle_seen.clear();
    platform_set_message_box(capture_box);
    worker_set_observer(&test_observer);
    h.in_job = fill_report;
    for (const char* p : {"/m/good.aac", "/m/bad.aac", "/m/empty.aac", "/m/stopped.aac"})
        queue_add_path(p);
    start();
    h.wait_sleeps(1);
    worker_set_observer(nullptr);
    platform_set_message_box(nullptr);
    ASSERT_EQ(observed.size(), 4u);
    const Observed expected[] = {{"/m/good.aac", JOB_DECODED, 44100, 4},
                                 {"/m/bad.aac", JOB_FAILED, 0, 3},
                                 {"/m/empty.aac", JOB_FAILED, 0, 2}, // nothing came out
                                 {"/m/stopped.aac", JOB_STOPPED, 1024, 1}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(observed[i].path, expected[i].path);
        EXPECT_EQ(observed[i].outcome, expected[i].outcome) << expected[i].path;
        EXPECT_EQ(observed[i].frames_out, expected[i].frames_out) << expected[i].path;
        EXPECT_EQ(observed[i].remaining, expected[i].remaining) << expected[i].path;
    }
    // Told once, with the status already idle.
    ASSERT_EQ(idle_seen.size(), 1u);
    EXPECT_EQ(idle_seen[0].decoding, 0);
    EXPECT_EQ(idle_seen[0].total, 0);
    EXPECT_EQ(idle_seen[0].remaining, 0);
}

// Jobs side by side on threads of their own: each names its own file in its
// messages and keeps its own report, while the process-wide name stays.
TEST(WorkerRunJob, JobsOnSeveralThreadsKeepTheirOwnNamesAndReports)
{
    struct Boxes {
        std::mutex m;
        std::vector<std::string> texts;
    };
    static Boxes boxes;
    boxes.texts.clear();
    platform_set_message_box([](const char*, const char* text, int) -> int {
        std::lock_guard<std::mutex> hold(boxes.m);
        boxes.texts.push_back(text);
        return MESSAGE_BOX_OK;
    });
    select_error_sink(0);
    set_error_file_name("/m/window.aac");
    static std::atomic<int> waiting{0};
    waiting.store(0);
    // Every job reports, waits until all have reported once, then reports
    // again: the names must not cross.
    worker_set_job_runner([](const DecodeJob* job) {
        current_error_sink()("first\n");
        waiting.fetch_add(1);
        while (waiting.load() < 4)
            std::this_thread::yield();
        current_error_sink()("second\n");
        job->progress(2, 1);
        if (std::string(job->input_path).find("1") == std::string::npos)
            job_report_current()->frames_out = 10;
        return 0;
    });
    static thread_local int progress_calls = 0;
    std::vector<std::string> paths = {"/m/1.aac", "/m/2.aac", "/m/3.aac", "/m/4.aac"};
    std::vector<int> outcomes(4, -1), calls(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            JobReport report;
            outcomes[i] = worker_run_job(
                paths[i].c_str(), [](int32_t, int32_t) { progress_calls++; }, &report);
            calls[i] = progress_calls;
            EXPECT_EQ(report.errors_reported, 2);
            EXPECT_EQ(job_report_current(), nullptr);
        });
    for (std::thread& t : threads)
        t.join();
    worker_set_job_runner(nullptr);
    EXPECT_EQ(outcomes, (std::vector<int>{JOB_FAILED, JOB_FAILED, JOB_FAILED, JOB_FAILED}));
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1}));
    std::multiset<std::string> texts(boxes.texts.begin(), boxes.texts.end()), expected;
    for (const std::string& p : paths) {
        expected.insert(p + ": first\n");
        expected.insert(p + ": second\n");
    }
    EXPECT_EQ(texts, expected);
    // A report from a thread that runs no job still carries the process-wide name.
    boxes.texts.clear();
    std::thread([] { current_error_sink()("late\n"); }).join();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "/m/window.aac: late\n");
    set_error_file_name(nullptr);
    platform_set_message_box(nullptr);
}

TEST_F(WorkerTest, StopWhileIdleStaysSetAndADropResumes)
{
    start();
    h.wait_sleeps(1);
    worker_stop();
    h.release_sleep();
    h.wait_sleeps(2);
    EXPECT_EQ(shared_status.stop_request.load(), 1);
    queue_add_path("/m/1.aac");
    h.release_sleep();
    h.wait_sleeps(3);
    EXPECT_EQ(h.paths(), std::vector<std::string>{"/m/1.aac"});
    EXPECT_FALSE(h.jobs[0].stopped_early);
    EXPECT_EQ(h.jobs[0].at_start.stop, 0);
}

// The real idle wait, made longer than any wait of the harness: a queued
// path ends it at once, also one queued just before the wait began.
int long_waits = 0;                // under the harness's lock
bool queue_before_waiting = false; // likewise
void long_wait(int32_t)
{
    thread_local EndNotice notice;
    (void)notice;
    Harness& h = *harness;
    bool queue_first;
    {
        std::lock_guard<std::mutex> lk(h.m);
        long_waits++;
        queue_first = queue_before_waiting;
        queue_before_waiting = false;
        h.cv.notify_all();
    }
    if (queue_first)
        queue_add_path("/m/early.aac");
    worker_idle_wait(30 * 1000);
}

TEST_F(WorkerTest, AQueuedPathEndsTheIdleWaitAtOnce)
{
    long_waits = 0;
    queue_before_waiting = false;
    worker_set_sleep(long_wait);
    start();
    h.wait([] { return long_waits == 1; });
    queue_add_path("/m/1.aac");
    h.wait([] { return long_waits == 2; });
    {
        std::lock_guard<std::mutex> lk(h.m);
        queue_before_waiting = true;
    }
    queue_add_path("/m/2.aac");
    h.wait([] { return long_waits == 4; });
    EXPECT_EQ(h.paths(), (std::vector<std::string>{"/m/1.aac", "/m/2.aac", "/m/early.aac"}));
    // The quit request is seen at the end of a wait, which a queued path ends.
    shared_status.quit_request.store(1);
    queue_add_path("/m/wake.aac");
    worker.join();
    EXPECT_EQ(h.jobs.size(), 3u);
}

TEST_F(WorkerTest, StartQueuedTakesTheWaitingBatchAtOnceAndCounted)
{
    int ended = ended_count();
    queue_add_path("/m/1.aac");
    queue_add_path("/m/2.aac");
    worker_start_queued();
    h.wait_sleeps(1);
    ASSERT_EQ(h.jobs.size(), 2u);
    EXPECT_EQ(h.jobs[0].at_start.total, 2);
    EXPECT_EQ(h.jobs[1].at_start.remaining, 1);
    // The detached worker ends at its next idle pass; wait until it has ended
    // so that no later test sees it.
    shared_status.quit_request.store(1);
    h.release_sleep();
    wait_for_ended(ended + 1);
}

TEST_F(WorkerTest, StartResetsTheCountersAndTheDetachedWorkerRuns)
{
    int ended = ended_count();
    shared_status.files_total.store(7);
    shared_status.files_remaining.store(-2);
    shared_status.fraction.store(0.5);
    worker_start();
    h.wait_sleeps(1);
    queue_add_path("/m/1.aac");
    EXPECT_EQ(shared_status.files_total.load(), 1);
    h.release_sleep();
    h.wait_sleeps(2);
    EXPECT_EQ(h.paths(), std::vector<std::string>{"/m/1.aac"});
    shared_status.quit_request.store(1);
    h.release_sleep();
    wait_for_ended(ended + 1);
}

TEST(ReportProgress, StoresTheQuotientUnclampedAndZeroForAnEmptyTotal)
{
    struct Case {
        int32_t total, done;
        double fraction;
    };
    const Case cases[] = {
        {400, 100, 0.25},  {400, 400, 1.0},
        {400, 410, 1.025}, // the raw path's last frame can overshoot
        {0, 0, 0.0},       // empty input: finite, not 0/0
        {0, 5, 0.0},       {2147483647, 2147483647, 1.0},
    };
    for (const Case& c : cases) {
        report_progress(c.total, c.done);
        EXPECT_DOUBLE_EQ(shared_status.fraction.load(), c.fraction) << c.total << " " << c.done;
    }
}

TEST(QueueAddPath, NullIsIgnored)
{
    int32_t total = shared_status.files_total.load();
    queue_add_path(nullptr);
    EXPECT_EQ(shared_status.files_total.load(), total);
    std::lock_guard<std::mutex> hold(work_queue.lock);
    EXPECT_EQ(work_queue.head, nullptr);
}

} // namespace
