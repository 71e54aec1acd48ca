// Placeholder until the real sinks exist: both compose plainly to stderr.
#include "config/error_report.h"

#include <cstdarg>
#include <cstdio>

static std::atomic<const char*> error_file_name{nullptr};

static int report_to_stderr(const char* format, va_list args)
{
    const char* name = error_file_name.load();
    if (name)
        fprintf(stderr, "%s: ", name);
    vfprintf(stderr, format, args);
    return 0;
}

int report_to_log_file(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = report_to_stderr(format, args);
    va_end(args);
    return r;
}

int report_to_message_box(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = report_to_stderr(format, args);
    va_end(args);
    return r;
}

std::atomic<ErrorSinkFn> error_sink{report_to_message_box};

void select_error_sink(int to_log)
{
    error_sink.store(to_log ? report_to_log_file : report_to_message_box);
}

void set_error_file_name(const char* name) { error_file_name.store(name); }
