// The two error sinks: each composes "<file name prefix><message><errno
// suffix>" in its own 1024-byte buffer, then appends it to "tarnwel.log" or
// shows it in a message box.
#include "config/error_report.h"
#include "job/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "config/config_paths.h"
#include "job/job_report.h"
#include "platform/message_box.h"
#include "platform/owned_links.h"

std::atomic<ErrorSinkFn> error_sink{report_to_message_box};
thread_local ErrorSinkFn thread_error_sink = nullptr;

// Points at the worker's copy of the current path; never copied.
static std::atomic<const char*> error_file_name{nullptr};
static thread_local const char* thread_error_file_name = nullptr;
static const char no_error_file_name[] = "";
const char* const NO_ERROR_FILE_NAME = no_error_file_name;

enum {
    MESSAGE_BUFFER_SIZE = 1024, // terminating NUL included
    MAX_FORMAT_LENGTH = 750,    // a longer format is not expanded
    MAX_FILE_NAME_LENGTH = 254, // a longer name is left out
};

struct SinkLiterals {
    const char* prefix; // formats the error file name
    const char* suffix; // formats errno's text and number
};

static const SinkLiterals LOG_LITERALS = {"%s : ", " error is: %s (%d)"};
static const SinkLiterals BOX_LITERALS = {"%s: ", " error is %s (%d)"};

// Length actually written by a snprintf-family call into `room` bytes: the
// output is cut at the end of the buffer, never past it.
static size_t written_length(int result, size_t room)
{
    if (result < 0)
        return 0;
    if (static_cast<size_t>(result) >= room)
        return room - 1;
    return static_cast<size_t>(result);
}

static void compose_message(char* buffer, const SinkLiterals& literals, const char* format, va_list args)
{
    // Every report counts against the job being decoded on this thread.
    if (JobReport* report = job_report_current())
        report->errors_reported++;

    if (strlen(format) > MAX_FORMAT_LENGTH) {
        // The raw format, unexpanded; errno is neither added nor cleared.
        snprintf(buffer, MESSAGE_BUFFER_SIZE, "%s %s", "<buffer overflow> ", format);
        return;
    }

    size_t used = 0;
    buffer[0] = '\0';
    const char* name = thread_error_file_name ? thread_error_file_name : error_file_name.load();
    if (name == NO_ERROR_FILE_NAME)
        name = nullptr;
    if (name && strlen(name) <= MAX_FILE_NAME_LENGTH)
        used =
            written_length(snprintf(buffer, MESSAGE_BUFFER_SIZE, literals.prefix, name), MESSAGE_BUFFER_SIZE);

    size_t room = MESSAGE_BUFFER_SIZE - used;
    int expanded = vsnprintf(buffer + used, room, format, args);
    if (expanded < 0)
        buffer[used] = '\0'; // an encoding error leaves the contents undefined
    used += written_length(expanded, room);

    int number = errno;
    if (number != 0) {
        char text_buffer[256];
        const char* text = strerror_r(number, text_buffer, sizeof text_buffer);
        room = MESSAGE_BUFFER_SIZE - used;
        snprintf(buffer + used, room, literals.suffix, text, number);
        errno = 0;
    }
}

int report_to_log_file(const char* format, ...)
{
    char message[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    compose_message(message, LOG_LITERALS, format, args);
    va_end(args);

    // Opened and closed per message, so no handle stays open between them.
    // A failed opening drops the message and leaves errno for the next one.
    // The log may sit in a folder other users can write: a link of theirs
    // at its name is neither followed nor created through.
    int fd = -1;
    if (open_owned_links(config_log_path(), O_WRONLY | O_CREAT | O_APPEND, 0666, &fd) != OWNED_LINKS_OK)
        return 0;
    FILE* log = fdopen(fd, "a");
    if (!log) {
        int reason = errno;
        close(fd);
        errno = reason;
        return 0;
    }
    fprintf(log, "%s\n", message);
    fflush(log);
    return fclose(log);
}

int report_to_message_box(const char* format, ...)
{
    char message[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    compose_message(message, BOX_LITERALS, format, args);
    va_end(args);

    return platform_message_box(MSG_ERROR_CAPTION, message, MESSAGE_BOX_NO_ICON);
}

void select_error_sink(int to_log) { error_sink.store(to_log ? report_to_log_file : report_to_message_box); }

void set_error_file_name(const char* name) { error_file_name.store(name); }

void set_thread_error_file_name(const char* name) { thread_error_file_name = name; }
