// The per-thread job report.
#include "job/job_report.h"

#include <cstring>

static thread_local JobReport* current_report = nullptr;

void job_report_begin(JobReport* report)
{
    std::memset(report, 0, sizeof *report);
    current_report = report;
}

void job_report_end(JobReport* report)
{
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
