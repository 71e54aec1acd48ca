// Error reporting: the two interchangeable sinks, the choice between them,
// and the file name that prefixes every message.
#pragma once

#include "config/error_sink.h"

// Appends the composed message as a line to "tarnwel.log". Returns 0 when the
// log cannot be opened, otherwise the result of closing it.
int report_to_log_file(const char* format, ...);

// Shows the composed message in a box captioned "Error"; returns its result.
int report_to_message_box(const char* format, ...);

// Non-zero: errors go to the log file; zero: to message boxes.
void select_error_sink(int to_log);

// The name that prefixes every message (not copied; must outlive its use).
void set_error_file_name(const char* name);
