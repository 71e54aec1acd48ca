// CPU time that playback costs per second of audio: plays N seconds of
// 44.1 kHz stereo in 1024-frame buffers (one decoded frame each) through the
// default device and reads the process's user+system time around it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "output/playback.h"

// Builds a noise signal before the clocks start, then opens the device, submits the signal buffer
// by buffer and finishes. CPU and wall time are read just before the open and just after the
// finish, so both spans cover all three steps.
static double cpu_seconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static double wall_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const unsigned rate = 44100, channels = 2, frame = 1024;
    // Rounds down to whole buffers: 10 s is 441000 frames, which becomes 430 * 1024 = 440320, so
    // the submit loop never reads past the signal.
    size_t frames = static_cast<size_t>(seconds * rate) / frame * frame;
    std::vector<int16_t> signal(frames * channels);
    uint32_t x = 1;
    for (auto& s : signal) {
        // The fixed seed repeats the same noise on each run; the upper half is taken because the
        // low bits of such a generator have short periods.
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(x >> 16);
    }

    double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    if (playback_open(rate, 16, channels, nullptr) != 0) {
        fprintf(stderr, "bench_playback: the device did not open\n");
        return 1;
    }
    for (size_t at = 0; at < frames; at += frame)
        playback_submit(signal.data() + at * channels, frame * channels * 2);
    playback_finish();
    double cpu = cpu_seconds() - cpu0, wall = wall_seconds() - wall0;

    // The rounded length, not the requested one: 440320 frames are 9.98 s.
    double audio = static_cast<double>(frames) / rate;
    printf("playback: %.2f s of audio in %.2f s, %.1f ms CPU (user+system, all threads)\n", audio, wall,
           cpu * 1000.0);
    printf("playback: %.2f ms CPU per second of audio = %.3f%% of one core (goal < 1%%)\n",
           cpu * 1000.0 / audio, cpu * 100.0 / audio);
    return 0;
}
