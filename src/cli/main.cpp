// brindlewok-cli: the system without a window. Queues the files named on the
// command line, lets the worker decode them and follows SharedStatus, with a
// progress line on a terminal and one line per finished file otherwise.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brindlewok.h"
#include "cli/cli_options.h"
#include "cli/cli_progress.h"
#include "config/error_report.h"
#include "config/config_paths.h"
#include "config/settings.h"
#include "platform/message_box.h"
#include "worker/shared_status.h"
#include "worker/worker.h"

static const char PROGRAM[] = "brindlewok-cli";
static const char VERSION[] = "1.22";

// How often the batch's state is looked at, and how often the progress line
// may be redrawn (12.5 times a second, the window's timer rate).
static const auto POLL_INTERVAL = std::chrono::milliseconds(5);
static const auto REDRAW_INTERVAL = std::chrono::milliseconds(80);

// The accepted paths, in the order they were queued, which is the order the
// worker decodes them in.
static int batch_size = 0;
static std::vector<const char*> batch;
// Set on the worker thread when a job reports a failure.
static std::unique_ptr<std::atomic<int>[]> job_failed;
static std::atomic<int> stray_failure{0};

// Output on the terminal: the progress line must be cleared before anything
// else is written to the same terminal.
static std::mutex print_lock;
static bool progress_on_terminal = false;
static bool progress_shown = false;
static bool errors_on_terminal = false;

static volatile sig_atomic_t interrupted = 0;
static std::atomic<int32_t> remaining_at_interrupt{0};

static void clear_progress_locked(void)
{
    if (progress_shown) {
        fputs("\r\033[K", stdout);
        fflush(stdout);
        progress_shown = false;
    }
}

// Every report reaches this box: the ErrorSink stays report_to_message_box,
// which composes the text (the file name prefix, the errno suffix), and the
// playback code shows its own device failures here too. Runs on the worker
// thread inside a job, where files remaining is exact (nothing is queued
// after the start, and only this thread lowers it after the job), so it
// names the job's place in the batch.
static int cli_message_box(const char* caption, const char* text, int icon)
{
    int index = batch_size - shared_status.files_remaining.load();
    if (index >= 0 && index < batch_size)
        job_failed[index].store(1);
    else
        stray_failure.store(1);
    std::lock_guard<std::mutex> hold(print_lock);
    if (errors_on_terminal)
        clear_progress_locked();
    // The caption ("Error", or the device's "Error Message . . .") adds
    // nothing on a terminal; the text already names the file.
    (void)caption;
    (void)icon;
    while (*text == '\n')
        text++;
    size_t n = strlen(text);
    fprintf(stderr, "%s: %s%s", PROGRAM, text, (n > 0 && text[n - 1] == '\n') ? "" : "\n");
    fflush(stderr);
    return MESSAGE_BOX_OK;
}

// The handler runs on the main thread only (the worker is started with
// SIGINT blocked). The stop request is raised before files remaining is
// read, so a file counted as not yet finished at that moment is either
// stopped by its decode loop or discarded by the worker.
static void on_interrupt(int)
{
    shared_status.stop_request.store(1);
    if (!interrupted) {
        remaining_at_interrupt.store(shared_status.files_remaining.load());
        interrupted = 1;
    }
}

// What became of one file, settled once the worker is past it.
enum Outcome { OUTCOME_FINISHED, OUTCOME_STOPPED, OUTCOME_SKIPPED };

struct FileState {
    char output[512]; // "" in playback mode or when no name can be derived
    bool existed;     // the output file before the batch
    struct stat before;
};

static std::vector<FileState> file_states;
static int32_t decode_mode = DECODE_MODE_FILE;
static int32_t file_type = FILE_TYPE_WAV;

struct Tally {
    int done;
    int failed;
    int stopped;
    int skipped;
};

// A file whose job reported nothing can still have failed silently: the
// output file could not be created, or nothing in the input was decodable
// (an empty track). The output must be a file written since the batch began.
static bool output_written(const FileState& state)
{
    struct stat now;
    if (state.output[0] == '\0' || stat(state.output, &now) != 0 || !S_ISREG(now.st_mode))
        return false;
    if (!state.existed)
        return true;
    return now.st_ino != state.before.st_ino || now.st_dev != state.before.st_dev ||
           now.st_size != state.before.st_size ||
           now.st_mtim.tv_sec != state.before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != state.before.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != state.before.st_ctim.tv_sec ||
           now.st_ctim.tv_nsec != state.before.st_ctim.tv_nsec;
}

static void settle(int index, Outcome outcome, Tally* tally)
{
    const char* path = batch[index];
    const FileState& state = file_states[index];
    bool failed = job_failed[index].load() != 0;
    bool to_file = decode_mode != DECODE_MODE_PLAYBACK;
    char line[1200];
    if (outcome == OUTCOME_SKIPPED) {
        tally->skipped++;
        snprintf(line, sizeof line, "%s: skipped\n", path);
    } else if (failed) {
        tally->failed++;
        snprintf(line, sizeof line, "%s: failed\n", path);
    } else if (outcome == OUTCOME_STOPPED) {
        tally->stopped++;
        if (to_file && output_written(state))
            snprintf(line, sizeof line, "%s: stopped; %s holds what was decoded\n", path,
                     state.output);
        else
            snprintf(line, sizeof line, "%s: stopped\n", path);
    } else if (to_file && !output_written(state)) {
        tally->failed++;
        {
            std::lock_guard<std::mutex> hold(print_lock);
            if (errors_on_terminal)
                clear_progress_locked();
            if (state.output[0])
                fprintf(stderr, "%s: %s: no output was written to %s\n", PROGRAM, path,
                        state.output);
            else
                fprintf(stderr, "%s: %s: no output file for FileType %d\n", PROGRAM, path,
                        static_cast<int>(file_type));
        }
        snprintf(line, sizeof line, "%s: failed\n", path);
    } else {
        tally->done++;
        if (to_file)
            snprintf(line, sizeof line, "%s: decoded to %s\n", path, state.output);
        else
            snprintf(line, sizeof line, "%s: played\n", path);
    }
    if (!progress_on_terminal) {
        std::lock_guard<std::mutex> hold(print_lock);
        fputs(line, stdout);
        fflush(stdout);
    }
}

static int terminal_columns(void)
{
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// `total` and `remaining` are the pair the caller read in its order, so that
// an idle reset between two reads cannot give a line without its counts.
static void draw_progress(int32_t total, int32_t remaining, char* last, int last_size)
{
    const char* name = shared_status.current_file_name.load();
    char line[1024];
    cli_progress_line(line, sizeof line, name ? cli_base_name(name) : "",
                      shared_status.fraction.load(), total, remaining, terminal_columns());
    std::lock_guard<std::mutex> hold(print_lock);
    if (progress_shown && strcmp(line, last) == 0)
        return;
    printf("\r%s\033[K", line);
    fflush(stdout);
    progress_shown = true;
    snprintf(last, last_size, "%s", line);
}

// Follows the batch until the worker's idle reset, settling each file as
// the worker finishes it. Files total only falls to 0 at the idle reset,
// since the whole batch was queued and counted before the worker started.
static void follow_batch(Tally* tally)
{
    int settled = 0;
    char last_line[1024] = "";
    auto last_draw = std::chrono::steady_clock::now() - REDRAW_INTERVAL;
    for (;;) {
        // Remaining before total: the idle reset zeroes total first, so a
        // non-zero total means the remaining read before it is genuine.
        int32_t remaining = shared_status.files_remaining.load();
        int32_t total = shared_status.files_total.load();
        if (total == 0)
            break;
        int finished = batch_size - remaining;
        if (interrupted) {
            int limit = batch_size - remaining_at_interrupt.load();
            if (finished > limit)
                finished = limit;
        }
        while (settled < finished)
            settle(settled++, OUTCOME_FINISHED, tally);
        auto now = std::chrono::steady_clock::now();
        if (progress_on_terminal && now - last_draw >= REDRAW_INTERVAL) {
            draw_progress(total, remaining, last_line, sizeof last_line);
            last_draw = now;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    if (!interrupted) {
        while (settled < batch_size)
            settle(settled++, OUTCOME_FINISHED, tally);
        return;
    }
    // Stopped: files before the one that was current at the interrupt are
    // done; that one was stopped if the worker had started it (it is then the
    // last file it named), else discarded; the rest are skipped.
    int current = batch_size - remaining_at_interrupt.load();
    if (current > batch_size)
        current = batch_size;
    while (settled < current)
        settle(settled++, OUTCOME_FINISHED, tally);
    if (settled < batch_size) {
        const char* name = shared_status.current_file_name.load();
        bool started = name && strcmp(name, batch[settled]) == 0;
        settle(settled++, started ? OUTCOME_STOPPED : OUTCOME_SKIPPED, tally);
    }
    while (settled < batch_size)
        settle(settled++, OUTCOME_SKIPPED, tally);
}

static void print_summary(const Tally& tally)
{
    char text[256];
    int at = 0;
    const char* verb = decode_mode == DECODE_MODE_PLAYBACK ? "played" : "decoded";
    at += snprintf(text + at, sizeof text - at, "%d %s", tally.done, verb);
    if (tally.failed)
        at += snprintf(text + at, sizeof text - at, ", %d failed", tally.failed);
    if (tally.stopped)
        at += snprintf(text + at, sizeof text - at, ", %d stopped", tally.stopped);
    if (tally.skipped)
        at += snprintf(text + at, sizeof text - at, ", %d skipped", tally.skipped);
    std::lock_guard<std::mutex> hold(print_lock);
    clear_progress_locked();
    printf("%s\n", text);
    fflush(stdout);
}

static void finish(int status)
{
    // Nothing waits for the worker: it is idle now (or discarding the paths a
    // stop left queued) and ends with the process.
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
        printf("%s %s\n", PROGRAM, VERSION);
        return 0;
    }
    if (options.file_count == 0) {
        fprintf(stderr, "%s: no files given (try --help)\n", PROGRAM);
        return 2;
    }

    // The four decoding values: defaults, then the settings file when it
    // exists (never created here, never saved), then the options.
    settings_set_defaults();
    config_paths_resolve(0);
    settings_read(config_settings_path());
    decode_mode = options.decode_mode >= 0 ? options.decode_mode : settings.DecodeMode;
    int32_t output_format = options.output_format >= 0 ? options.output_format : settings.OutputFormat;
    file_type = options.file_type >= 0 ? options.file_type : settings.FileType;
    int32_t object_type = options.object_type >= 0 ? options.object_type : settings.ObjectType;
    set_job_decode_mode(decode_mode);
    set_job_output_format(output_format);
    set_job_file_type(file_type);
    set_job_object_type(object_type);

    int rejected = 0;
    for (int i = 0; i < options.file_count; i++) {
        int check = cli_check_path(options.files[i]);
        if (check == CLI_PATH_ACCEPTED) {
            batch.push_back(options.files[i]);
        } else {
            fprintf(stderr, "%s: skipping %s: %s\n", PROGRAM, options.files[i], cli_path_reason(check));
            rejected++;
        }
    }
    batch_size = static_cast<int>(batch.size());
    if (batch_size == 0)
        return 1;

    job_failed.reset(new std::atomic<int>[batch_size]);
    file_states.resize(batch_size);
    for (int i = 0; i < batch_size; i++) {
        job_failed[i].store(0);
        FileState& state = file_states[i];
        state.output[0] = '\0';
        state.existed = false;
        if (decode_mode != DECODE_MODE_PLAYBACK &&
            cli_output_path(batch[i], file_type, state.output, sizeof state.output) == 0)
            state.existed = stat(state.output, &state.before) == 0;
    }

    progress_on_terminal = isatty(STDOUT_FILENO) != 0;
    errors_on_terminal = progress_on_terminal && isatty(STDERR_FILENO) != 0;
    select_error_sink(0);
    platform_set_message_box(cli_message_box);

    // The whole batch is queued and counted before the worker starts, so it
    // takes the first file at once; the worker (and every thread it starts)
    // keeps SIGINT blocked, so the handler runs here.
    for (const char* path : batch)
        queue_add_path(path);
    if (shared_status.files_total.load() != batch_size) {
        fprintf(stderr, "%s: out of memory while queueing the files\n", PROGRAM);
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program at once. Installed once the whole
    // batch is queued, so that an interrupt always sees it counted.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);

    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    int started = worker_start_queued();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != 0) {
        fprintf(stderr, "%s: the worker thread could not be started\n", PROGRAM);
        finish(1);
    }

    Tally tally{0, 0, 0, 0};
    follow_batch(&tally);
    if (progress_on_terminal)
        print_summary(tally);
    if (interrupted)
        finish(130);
    finish(tally.failed || tally.skipped || rejected || stray_failure.load() ? 1 : 0);
}
