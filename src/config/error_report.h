// Error reporting: the two interchangeable sinks, the choice between them,
// and the file name that prefixes every message.
#pragma once

#include "job/error_sink.h"

// Both sinks compose "<name prefix><message><errno suffix>" in a 1024-byte
// buffer (cut at its end, never overrun) and clear a non-zero errno.

// Appends the composed message as a line to "tarnwel.log" in the settings
// folder (config_paths.h), following no link of another user's at that
// name. Returns 0 when the log cannot be opened, otherwise the result of
// closing it.
int report_to_log_file(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the composed message in a box captioned "Error" (OK button, no
// icon) and waits until it is dismissed; returns its result.
int report_to_message_box(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Non-zero: errors go to the log file; zero: to message boxes.
void select_error_sink(int to_log);

// The name that prefixes every message (not copied; must outlive its use).
void set_error_file_name(const char* name);

// The name for reports made on the calling thread only, ahead of the one
// above; null gives the thread the process-wide name again. Jobs that run
// side by side on several threads each name their own file this way.
void set_thread_error_file_name(const char* name);

// Given to set_thread_error_file_name: the thread's reports name no file
// (a notice about the program itself, made while a job may be running).
extern const char* const NO_ERROR_FILE_NAME;
