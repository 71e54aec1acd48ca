// The FFmpeg libraries' process-wide settings, in one place that every path
// into them passes before its first call.
#include "decode/libav_setup.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

void libav_setup(void)
{
    static std::once_flag done;
    std::call_once(done, [] {
        av_log_set_level(AV_LOG_QUIET);
        // A damaged sample table can claim millions of samples in a few
        // bytes; the demuxer builds its index for all of them in one block.
        // 128 MiB still indexes days of audio.
        av_max_alloc(128u << 20);
    });
}
