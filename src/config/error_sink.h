// The process-wide error reporting pointer, called printf-style by the
// decoding pipeline. Its result is not used.
#pragma once

#include <atomic>

typedef int (*ErrorSinkFn)(const char* format, ...);

extern std::atomic<ErrorSinkFn> error_sink;

// The sink in force at this moment.
inline ErrorSinkFn current_error_sink() { return error_sink.load(); }
