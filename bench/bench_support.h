// What the benchmark drivers share: an error sink that prints, a progress
// callback that does nothing, and the peak resident memory.
#pragma once

#include <neaacdec.h>
#include <sys/resource.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

static int print_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    return 0;
}

static void no_progress(int32_t, int32_t) {}

static long maxrss_kb()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A decoder configured for 16-bit output, as the jobs use.
static NeAACDecHandle open_16bit_decoder()
{
    NeAACDecHandle decoder = NeAACDecOpen();
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->outputFormat = FAAD_FMT_16BIT;
    NeAACDecSetConfiguration(decoder, config);
    return decoder;
}
