// brindlewok-cli: the system without a window. Decodes the files named on
// the command line (and in a --files-from list), one at a time through the
// worker (as the window does) or several at once on job threads of its own
// (-j), beside their inputs, into a folder or down standard output, and
// tells each file's outcome as the job recorded it: a progress display on a
// terminal, one line per finished file, and a summary (on standard error
// when standard output carries the audio).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_name_list.h"
#include "cli/cli_options.h"
#include "cli/cli_progress.h"
#include "config/config_paths.h"
#include "config/error_report.h"
#include "config/settings.h"
#include "decode/decode.h"
#include "job/decode_job.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "job/shared_status.h"
#include "platform/av_library.h"
#include "platform/message_box.h"
#include "worker/worker.h"

static const char PROGRAM[] = "brindlewok-cli";

// How often the progress display may be redrawn: 12.5 times a second, the
// window's timer rate. Without a display (off a terminal, unless asked) the
// main thread sleeps until a job ends or a signal comes.
static const int REDRAW_INTERVAL_MS = 80;

// --- The batch: the accepted paths in the order given, and what became of
// each. A result is written once, on the thread that ran the job, and read
// by the main thread, both under results_lock.

struct FileResult {
    int finished; // the job ran and `outcome` says how it ended
    int outcome;  // JobOutcome
    int errors_reported;
    uint64_t frames_out;
    uint32_t sample_rate;
    int output_written;
    std::string output_path;
    uint32_t chapter_files;
    const char* length_not_trusted;
};

static std::vector<const char*> batch;
static std::vector<FileResult> results;
static std::vector<int> finish_order; // indexes into batch, as the jobs ended
static std::mutex results_lock;
static int32_t decode_mode = DECODE_MODE_FILE;
static bool to_stream = false; // -o -: the audio goes down standard output

// Wakes the main thread: written by the job threads and by the signal
// handler (a write to an eventfd is async-signal-safe).
static int wake_fd = -1;

static void wake_main(void)
{
    int saved = errno;
    uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof one);
    (void)n;
    errno = saved;
}

static void record_result(int index, const JobReport* report)
{
    {
        std::lock_guard<std::mutex> hold(results_lock);
        FileResult& r = results[index];
        r.finished = 1;
        r.outcome = report->outcome;
        r.errors_reported = report->errors_reported;
        r.frames_out = report->frames_out;
        r.sample_rate = report->sample_rate;
        r.output_written = report->output_written;
        r.output_path = report->output_path;
        r.chapter_files = report->chapter_files;
        r.length_not_trusted = report->length_not_trusted;
        finish_order.push_back(index);
    }
    wake_main();
}

// --- Signals. SIGINT, SIGTERM and SIGHUP all stop the batch: the running
// jobs end at their next frame with their files closed properly, the rest
// are skipped, and the exit status is 128 plus the first signal's number. A
// second one of them ends the program at once (the handler resets itself).

static volatile sig_atomic_t stop_signal = 0;

static void on_stop_signal(int sig)
{
    worker_request_stop();
    if (!stop_signal)
        stop_signal = sig;
    wake_main();
}

static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static void install_signal_handlers(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : STOP_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : STOP_SIGNALS)
        sigaction(sig, &action, nullptr);
}

// Job threads start with the stop signals blocked, so that the handler runs
// on the main thread and no job thread's system call is cut short.
static void block_stop_signals(sigset_t* previous)
{
    sigset_t block;
    sigemptyset(&block);
    for (int sig : STOP_SIGNALS)
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, previous);
}

// --- Output. The lines for the user and the progress display (one line
// per running job) go to standard output, or to standard error while that
// carries the audio; the display must be cleared before anything else is
// written to the same terminal.

static std::mutex print_lock;
static FILE* user_out = stdout;
static bool quiet = false;          // no line per file, no summary
static bool progress_shown = false; // the display is drawn
static bool errors_share_display = false;
static int shown_lines = 0;

static void clear_progress_locked(void)
{
    if (shown_lines == 1)
        fputs("\r\033[K", user_out);
    else if (shown_lines > 1)
        fprintf(user_out, "\r\033[%dA\033[J", shown_lines - 1);
    if (shown_lines > 0)
        fflush(user_out);
    shown_lines = 0;
}

// A line for the user, above the progress display.
static void print_line(const std::string& line)
{
    if (quiet)
        return;
    std::lock_guard<std::mutex> hold(print_lock);
    if (progress_shown)
        clear_progress_locked();
    fputs(line.c_str(), user_out);
    fputc('\n', user_out);
    fflush(user_out);
}

// The job running on this thread in lane mode, for messages without a name.
static thread_local const char* lane_job_path = nullptr;

// Every report reaches this box, on the thread that runs the job: the
// ErrorSink stays report_to_message_box, which composes the text (the file
// name prefix, the errno suffix), and the sound device shows its own
// failures here too. The text is named after the job's file when it is not
// already (the sink leaves out names longer than 254 characters; the
// device's texts have none), so that side-by-side jobs stay told apart.
static int cli_message_box(const char* caption, const char* text, int icon)
{
    (void)caption; // "Error" or the device's caption adds nothing here
    (void)icon;
    int saved = errno;
    const char* name = lane_job_path ? lane_job_path : shared_status.current_file_name.load();
    while (*text == '\n')
        text++;
    std::string message = std::string(PROGRAM) + ": ";
    size_t name_length = name ? strlen(name) : 0;
    if (name && strncmp(text, name, name_length) == 0 && text[name_length] == ':' &&
        text[name_length + 1] == ' ') {
        message.append(text, name_length + 2);
        text += name_length + 2;
        while (*text == '\n')
            text++;
    } else if (name) {
        message += std::string(name) + ": ";
    }
    message += text;
    if (message.back() != '\n')
        message += '\n';
    {
        std::lock_guard<std::mutex> hold(print_lock);
        if (errors_share_display)
            clear_progress_locked();
        fputs(message.c_str(), stderr);
        fflush(stderr);
    }
    errno = saved;
    return MESSAGE_BOX_OK;
}

static std::string held_audio(const FileResult& r)
{
    // A file holds what it kept; a stream has passed it on.
    const char* verb = to_stream ? "got" : "holds";
    char text[64] = "";
    if (r.sample_rate > 0)
        snprintf(text, sizeof text, " %s the first %.1f s", verb,
                 static_cast<double>(r.frames_out) / r.sample_rate);
    else
        snprintf(text, sizeof text, " %s what was decoded", verb);
    return text;
}

// What a job wrote: its file, or its chapters' files.
static std::string written(const FileResult& r)
{
    if (r.chapter_files == 0)
        return r.output_path;
    return std::to_string(r.chapter_files) + (r.chapter_files == 1 ? " chapter file" : " chapter files");
}

// The line for a file whose job ended.
static std::string outcome_line(int index, const FileResult& r)
{
    std::string path = batch[index];
    bool to_file = decode_mode != DECODE_MODE_PLAYBACK;
    bool holds = to_file && r.output_written;
    switch (r.outcome) {
    case JOB_DECODED:
        return to_file ? path + ": decoded to " + written(r) : path + ": played";
    case JOB_STOPPED:
        return holds ? path + ": stopped; " + written(r) + held_audio(r) : path + ": stopped";
    default:
        return holds ? path + ": failed; " + written(r) + held_audio(r) : path + ": failed";
    }
}

struct Tally {
    int done;
    int failed;
    int stopped;
    int skipped;
};

// Prints the lines of the jobs that ended since the last call, in the order
// they ended. Returns how many lines have been printed so far.
static size_t print_finished(size_t printed)
{
    for (;;) {
        int index;
        FileResult r;
        {
            std::lock_guard<std::mutex> hold(results_lock);
            if (printed >= finish_order.size())
                return printed;
            index = finish_order[printed];
            r = results[index];
        }
        printed++;
        // Not an error: the file was decoded whole.
        if (r.length_not_trusted) {
            char line[PATH_MAX + 256];
            snprintf(line, sizeof line, MSG_LENGTH_NOT_TRUSTED, batch[index], r.length_not_trusted);
            print_line(line);
        }
        // A job that failed without saying why (nothing in the input could be
        // decoded, and no step reported a failure) gets its reason here.
        if (r.outcome == JOB_FAILED && r.errors_reported == 0) {
            std::lock_guard<std::mutex> hold(print_lock);
            if (errors_share_display)
                clear_progress_locked();
            fprintf(stderr, "%s: %s: no audio could be decoded from it\n", PROGRAM, batch[index]);
            fflush(stderr);
        }
        print_line(outcome_line(index, r));
    }
}

static int terminal_columns(void)
{
    struct winsize size;
    if (ioctl(fileno(user_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

static std::vector<std::string> last_drawn;

static void draw_progress(const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> hold(print_lock);
    if (shown_lines > 0 && lines == last_drawn)
        return;
    last_drawn = lines;
    if (lines.empty()) {
        clear_progress_locked();
        return;
    }
    if (shown_lines > 1)
        fprintf(user_out, "\r\033[%dA", shown_lines - 1);
    for (size_t i = 0; i < lines.size(); i++)
        fprintf(user_out, "\r%s\033[K%s", lines[i].c_str(), i + 1 < lines.size() ? "\n" : "");
    if (static_cast<int>(lines.size()) < shown_lines)
        fputs("\033[J", user_out);
    fflush(user_out);
    shown_lines = static_cast<int>(lines.size());
}

// When the progress display may next be redrawn. A job's end wakes the main
// thread early; the display its line cleared comes back when this is due.
static std::chrono::steady_clock::time_point next_redraw;

static void redraw_if_due(const std::vector<std::string>& lines)
{
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now < next_redraw)
        return;
    draw_progress(lines);
    next_redraw = now + std::chrono::milliseconds(REDRAW_INTERVAL_MS);
}

// Waits until woken (a job ended, a signal came) or, with a display, until
// the next redraw is due.
static void wait_for_news(void)
{
    struct pollfd p = {wake_fd, POLLIN, 0};
    int timeout = -1;
    if (progress_shown) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(next_redraw - std::chrono::steady_clock::now());
        timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int ready = poll(&p, 1, timeout);
    if (ready > 0) {
        uint64_t count;
        ssize_t n = read(wake_fd, &count, sizeof count);
        (void)n;
    }
}

// --- One file at a time: the worker, as the window runs it.

static std::atomic<int> worker_reports{0};
static std::atomic<int> worker_idle{0};

// The worker decodes the batch in order and reports every job it runs, so
// the k-th report is the k-th file's; after a stop it discards the paths
// left, without a report.
static void on_worker_job(const char*, const JobReport* report)
{
    int index = worker_reports.fetch_add(1);
    if (index < static_cast<int>(batch.size()))
        record_result(index, report);
}

static void on_worker_idle(void)
{
    worker_idle.store(1);
    wake_main();
}

static const WorkerObserver cli_observer = {on_worker_job, on_worker_idle};

// Redraws the line from one reading of SharedStatus; not once the worker's
// idle reset has zeroed the counts (the batch is over; the summary follows).
static void draw_worker_progress(void)
{
    StatusReading s;
    read_shared_status(&s);
    if (s.files_total == 0)
        return;
    char line[1024];
    cli_progress_line(line, sizeof line, s.current_file_name ? cli_base_name(s.current_file_name) : "",
                      s.fraction, s.files_total, s.files_remaining, terminal_columns());
    redraw_if_due({line});
}

static int run_with_worker(void)
{
    // The whole batch is queued and counted before the worker starts, so it
    // takes the first file at once.
    for (const char* path : batch)
        queue_add_path(path);
    if (shared_status.files_total.load() != static_cast<int32_t>(batch.size())) {
        fprintf(stderr, "%s: out of memory while queueing the files\n", PROGRAM);
        return -1;
    }
    worker_set_observer(&cli_observer);
    install_signal_handlers();
    sigset_t previous;
    block_stop_signals(&previous);
    int started = worker_start_queued();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != 0) {
        fprintf(stderr, "%s: the worker thread could not be started\n", PROGRAM);
        return -1;
    }
    // The worker goes idle once the batch is done, or once a stop request
    // has ended the file it was decoding.
    size_t printed = 0;
    for (;;) {
        printed = print_finished(printed);
        if (worker_idle.load())
            break;
        if (progress_shown)
            draw_worker_progress();
        wait_for_news();
    }
    print_finished(printed);
    return 0;
}

// --- Several files at once: job threads ("lanes") of our own, each taking
// the next file of the batch and running it as the worker runs a job.

struct Lane {
    std::thread thread;
    std::atomic<int> index{-1}; // the file being decoded, -1 between files
    std::atomic<double> fraction{0.0};
};

static std::vector<Lane> lanes;
static std::atomic<int> lanes_running{0};

// Files are taken in the order given, except while libavformat is still
// loading (a few dozen milliseconds, on a thread of its own from the start):
// then a lane takes the next raw stream rather than wait with an MP4 file.
static std::mutex pick_lock;
static std::vector<char> picked;  // by index into batch; under pick_lock
static size_t first_unpicked = 0; // under pick_lock
static std::atomic<int> mp4_library_ready{0};

// The next file for a lane, -1 when all are taken.
static int pick_file(void)
{
    std::lock_guard<std::mutex> hold(pick_lock);
    while (first_unpicked < batch.size() && picked[first_unpicked])
        first_unpicked++;
    if (first_unpicked >= batch.size())
        return -1;
    size_t chosen = first_unpicked;
    if (!mp4_library_ready.load()) {
        for (size_t i = first_unpicked; i < batch.size(); i++) {
            if (!picked[i] && !decodes_as_mp4(batch[i])) {
                chosen = i;
                break;
            }
        }
    }
    picked[chosen] = 1;
    return static_cast<int>(chosen);
}

// Loads libavformat ahead of the MP4 files' jobs; a failure is theirs to
// report.
static void load_mp4_library(void)
{
    av_format_library(nullptr);
    mp4_library_ready.store(1);
}

// The ProgressCallback has no context argument: each lane's thread keeps
// its own target.
static thread_local Lane* current_lane = nullptr;

static void lane_progress(int32_t total, int32_t done)
{
    current_lane->fraction.store(total == 0 ? 0.0 : static_cast<double>(done) / total);
}

static void lane_main(Lane* lane)
{
    current_lane = lane;
    JobReport report;
    while (!shared_status.stop_request.load()) {
        int index = pick_file();
        if (index < 0)
            break;
        lane->fraction.store(0.0);
        lane->index.store(index);
        lane_job_path = batch[index];
        worker_run_job(batch[index], lane_progress, &report);
        lane_job_path = nullptr;
        lane->index.store(-1);
        record_result(index, &report);
    }
    lanes_running.fetch_sub(1);
    wake_main();
}

static std::vector<std::string> lane_progress_lines(void)
{
    int32_t total = static_cast<int32_t>(batch.size());
    double done;
    {
        std::lock_guard<std::mutex> hold(results_lock);
        done = static_cast<double>(finish_order.size());
    }
    std::vector<std::pair<int, double>> running;
    for (Lane& lane : lanes) {
        int index = lane.index.load();
        double fraction = lane.fraction.load();
        if (index >= 0) {
            running.push_back({index, fraction});
            done += fraction > 1.0 ? 1.0 : (fraction > 0.0 ? fraction : 0.0);
        }
    }
    std::sort(running.begin(), running.end());
    double queue = total > 0 ? done / total : 0.0;
    int columns = terminal_columns();
    std::vector<std::string> lines;
    for (auto [index, fraction] : running) {
        char line[1024];
        cli_progress_line_at(line, sizeof line, cli_base_name(batch[index]), fraction, queue, index + 1,
                             total, columns);
        lines.push_back(line);
    }
    return lines;
}

static int run_in_lanes(int count)
{
    install_signal_handlers();
    lanes = std::vector<Lane>(count);
    lanes_running.store(count);
    picked.assign(batch.size(), 0);
    int any_mp4 = std::any_of(batch.begin(), batch.end(), decodes_as_mp4);
    mp4_library_ready.store(any_mp4 ? 0 : 1);
    sigset_t previous;
    block_stop_signals(&previous);
    std::thread loader;
    if (any_mp4) {
        try {
            loader = std::thread(load_mp4_library);
        } catch (const std::system_error&) {
            mp4_library_ready.store(1); // the first MP4 job loads it then
        }
    }
    int started = 0;
    for (Lane& lane : lanes) {
        // std::thread reports a failure to create the thread only by throwing.
        try {
            lane.thread = std::thread(lane_main, &lane);
            started++;
        } catch (const std::system_error&) {
            lanes_running.fetch_sub(1);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started == 0) {
        if (loader.joinable())
            loader.join();
        fprintf(stderr, "%s: no job thread could be started\n", PROGRAM);
        return -1;
    }
    size_t printed = 0;
    for (;;) {
        printed = print_finished(printed);
        if (lanes_running.load() == 0)
            break;
        if (progress_shown)
            redraw_if_due(lane_progress_lines());
        wait_for_news();
    }
    for (Lane& lane : lanes)
        if (lane.thread.joinable())
            lane.thread.join();
    if (loader.joinable())
        loader.join();
    print_finished(printed);
    return 0;
}

static int processor_count(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// --- The end.

// Called once every job has ended; no result changes any more.
static void print_summary(const std::vector<const char*>& given, const std::vector<int>& accepted,
                          int lanes_used, int rejected)
{
    std::vector<FileResult> settled;
    {
        std::lock_guard<std::mutex> hold(results_lock);
        settled = results;
    }
    Tally tally{0, 0, 0, rejected};
    std::vector<std::string> lines;
    size_t next_accepted = 0;
    for (size_t g = 0; g < given.size(); g++) {
        int index = next_accepted < accepted.size() && accepted[next_accepted] == static_cast<int>(g)
                        ? static_cast<int>(next_accepted++)
                        : -1;
        if (index < 0) {
            lines.push_back(std::string(given[g]) + ": skipped");
            continue;
        }
        const FileResult& r = settled[index];
        if (!r.finished) {
            tally.skipped++;
            lines.push_back(std::string(batch[index]) + ": skipped");
            continue;
        }
        if (r.outcome == JOB_DECODED)
            tally.done++;
        else if (r.outcome == JOB_STOPPED)
            tally.stopped++;
        else
            tally.failed++;
        lines.push_back(outcome_line(index, r));
    }
    // The files the batch never reached, in order; after jobs side by side,
    // every file in the order given.
    if (lanes_used > 1) {
        print_line("summary:");
        for (const std::string& line : lines)
            print_line("  " + line);
    } else {
        for (size_t index = 0; index < batch.size(); index++)
            if (!settled[index].finished)
                print_line(std::string(batch[index]) + ": skipped");
    }
    char text[256];
    int at = snprintf(text, sizeof text, "%d %s", tally.done,
                      decode_mode == DECODE_MODE_PLAYBACK ? "played" : "decoded");
    if (tally.failed)
        at += snprintf(text + at, sizeof text - at, ", %d failed", tally.failed);
    if (tally.stopped)
        at += snprintf(text + at, sizeof text - at, ", %d stopped", tally.stopped);
    if (tally.skipped)
        snprintf(text + at, sizeof text - at, ", %d skipped", tally.skipped);
    print_line(text);
}

static int exit_status(int rejected)
{
    if (stop_signal)
        return 128 + stop_signal;
    int bad = rejected;
    std::lock_guard<std::mutex> hold(results_lock);
    for (const FileResult& r : results)
        bad += !r.finished || r.outcome != JOB_DECODED;
    return bad ? 1 : 0;
}

static void finish(int status)
{
    // Nothing waits for the worker: it is idle now (a stop has discarded the
    // paths it left queued) and ends with the process.
    shared_status.quit_request.store(1);
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int main(int argc, char** argv)
{
    std::vector<const char*> files(argc > 0 ? argc : 1);
    CliOptions options;
    char error[512];
    if (cli_parse_options(argc, argv, files.data(), &options, error, sizeof error) != CLI_PARSE_OK) {
        fprintf(stderr, "%s: %s\n", PROGRAM, error);
        return 2;
    }
    if (options.help) {
        fputs(CLI_USAGE, stdout);
        return 0;
    }
    if (options.version) {
        printf("%s %s\n", PROGRAM, BRINDLEWOK_VERSION);
        return 0;
    }
    // The names on the command line, then those of the list.
    std::vector<const char*> given(options.files, options.files + options.file_count);
    if (options.files_from) {
        // The list's names are the batch's paths until the program ends.
        static CliNameList list;
        size_t bad_line = 0;
        int read =
            cli_read_name_list(options.files_from, options.null_separated ? '\0' : '\n', &list, &bad_line);
        const char* list_name = strcmp(options.files_from, "-") == 0 ? "standard input" : options.files_from;
        if (read == CLI_LIST_NUL_IN_LINE) {
            fprintf(stderr,
                    "%s: %s: line %zu holds a NUL byte; -0 reads names that end in one (try --help)\n",
                    PROGRAM, list_name, bad_line);
            return 2;
        }
        if (read != CLI_LIST_OK) {
            fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM, list_name,
                    strerror(read == CLI_LIST_NO_MEMORY ? ENOMEM : errno));
            return 2;
        }
        given.insert(given.end(), list.names, list.names + list.count);
    } else if (given.empty()) {
        fprintf(stderr, "%s: no files given (try --help)\n", PROGRAM);
        return 2;
    }
    to_stream = options.output_dir && strcmp(options.output_dir, CLI_STDOUT_NAME) == 0;
    if (to_stream) {
        if (given.size() != 1) {
            fprintf(stderr,
                    "%s: -o - sends one file's audio to standard output, not %zu files' (try --help)\n",
                    PROGRAM, given.size());
            return 2;
        }
        // Closed, its number could be some file's the job opens.
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) != 0) {
            fprintf(stderr, "%s: -o -: standard output is closed\n", PROGRAM);
            return 2;
        }
        if (isatty(STDOUT_FILENO)) {
            fprintf(stderr, "%s: -o -: standard output is a terminal; send it to a pipe or a file\n",
                    PROGRAM);
            return 2;
        }
    } else if (options.output_dir) {
        struct stat st;
        int error = stat(options.output_dir, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (error != 0) {
            fprintf(stderr, "%s: cannot write into %s: %s\n", PROGRAM, options.output_dir, strerror(error));
            return 2;
        }
    }
    // A closed stdout or stderr must not end the batch: the writes fail and
    // the decoding goes on (or, for the audio's stream, that job fails).
    signal(SIGPIPE, SIG_IGN);

    // The four decoding values: defaults, then the settings file when it
    // exists (never created here, never saved), then the options.
    settings_set_defaults();
    config_paths_resolve(0);
    if (const char* notice = config_paths_notice())
        fprintf(stderr, "%s: %s", PROGRAM, notice);
    if (settings_read(config_settings_path()) == SETTINGS_NOT_REGULAR)
        fprintf(stderr, "%s: %s is not a regular file; using the defaults\n", PROGRAM,
                config_settings_path());
    // An output folder or stream means writing, whatever the settings say.
    decode_mode = options.decode_mode >= 0 ? options.decode_mode
                  : options.output_dir     ? DECODE_MODE_FILE
                                           : settings.DecodeMode;
    int32_t output_format = options.output_format >= 0 ? options.output_format : settings.OutputFormat;
    int32_t file_type = options.file_type >= 0 ? options.file_type : settings.FileType;
    int32_t object_type = options.object_type >= 0 ? options.object_type : settings.ObjectType;
    set_job_decode_mode(decode_mode);
    set_job_output_format(output_format);
    set_job_file_type(file_type);
    set_job_object_type(object_type);
    // Opt-in; not among the settings file's values.
    job_settings.exact_length.store(options.exact_length);
    job_settings.split_chapters.store(options.split_chapters);
    job_settings.tags.store(options.tags);
    if (to_stream)
        set_job_output_fd(STDOUT_FILENO);
    else
        set_job_output_dir(options.output_dir);

    std::vector<int> accepted; // positions in `given` of the batch's files
    int rejected = 0;
    for (size_t i = 0; i < given.size(); i++) {
        int check = cli_check_path(given[i]);
        if (check == CLI_PATH_ACCEPTED) {
            batch.push_back(given[i]);
            accepted.push_back(static_cast<int>(i));
        } else {
            fprintf(stderr, "%s: skipping %s: %s\n", PROGRAM, given[i], cli_path_reason(check));
            rejected++;
        }
    }
    int count = static_cast<int>(batch.size());
    results.resize(count);
    finish_order.reserve(count);

    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        fprintf(stderr, "%s: %s\n", PROGRAM, strerror(errno));
        return 1;
    }
    // Standard output carries the audio, or the lines for the user.
    user_out = to_stream ? stderr : stdout;
    quiet = options.quiet != 0;
    int32_t progress = options.progress;
    if (progress == CLI_PROGRESS_UNSET)
        progress = quiet ? CLI_PROGRESS_NEVER : CLI_PROGRESS_AUTO;
    progress_shown =
        progress == CLI_PROGRESS_ALWAYS || (progress == CLI_PROGRESS_AUTO && isatty(fileno(user_out)) != 0);
    errors_share_display = progress_shown && (user_out == stderr || isatty(STDERR_FILENO) != 0);
    select_error_sink(0);
    platform_set_message_box(cli_message_box);

    // One sound device: playback takes one file at a time whatever -j says.
    int lanes_used = options.jobs == 0 ? processor_count() : options.jobs;
    if (decode_mode == DECODE_MODE_PLAYBACK)
        lanes_used = 1;
    if (lanes_used > count)
        lanes_used = count;
    if (lanes_used < 1)
        lanes_used = 1;
    if (count > 0) {
        int ran = lanes_used > 1 ? run_in_lanes(lanes_used) : run_with_worker();
        if (ran != 0)
            finish(1);
    }
    print_summary(given, accepted, lanes_used, rejected);
    finish(exit_status(rejected));
}
