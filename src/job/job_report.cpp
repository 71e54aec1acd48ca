// The per-thread job report.
#include "job/job_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "job/error_sink.h"

// Set by begin and cleared by end; the caller owns the report and must keep it alive between them.
static thread_local JobReport* current_report = nullptr;

void job_report_begin(JobReport* report)
{
    std::memset(report, 0, sizeof *report);
    current_report = report;
}

void job_report_end(JobReport* report)
{
    // A stop outranks errors: a stopped job with 2 errors is still JOB_STOPPED.
    if (report->stopped)
        report->outcome = JOB_STOPPED;
    else if (report->errors_reported > 0 || report->frames_out == 0)
        report->outcome = JOB_FAILED;
    else
        report->outcome = JOB_DECODED;
    if (current_report == report)
        current_report = nullptr;
}

JobReport* job_report_current(void) { return current_report; }

void job_note(const char* format, ...)
{
    // Longer notes are cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    JobReport* report = current_report;
    // Put back after the call, so a sink that counts this note leaves 2 errors at 2.
    int errors = report ? report->errors_reported : 0;
    errno = 0;
    // The text is already formatted; a percent sign in it must not be expanded again.
    current_error_sink()("%s", text);
    if (report)
        report->errors_reported = errors;
}
