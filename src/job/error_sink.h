// The process-wide error reporting pointer, called printf-style by the
// decoding pipeline. Its result is not used.
#pragma once

#include <atomic>

typedef int (*ErrorSinkFn)(const char* format, ...);

extern std::atomic<ErrorSinkFn> error_sink;

// A thread that must not report on its own (a job's output thread, whose
// reports the job's thread makes) sets its own sink here; null: error_sink.
extern thread_local ErrorSinkFn thread_error_sink;

// The sink in force at this moment, on this thread.
inline ErrorSinkFn current_error_sink()
{
    ErrorSinkFn own = thread_error_sink;
    return own ? own : error_sink.load();
}
