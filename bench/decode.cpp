// Benchmark driver: times one DecodeJob on a file (decoded to an audio file
// beside it), or a bare libfaad decode loop over the same bytes held in
// memory, and reports the time and the peak resident memory.
//
//   bench_decode job INPUT [FORMAT [TYPE]]   INPUT.aac or .mp4 -> INPUT.wav etc.
//   bench_decode bare INPUT                  raw AAC only: decode to 16 bits, discard
//
// Prints one line: "<mode> seconds=<s> thread_cpu=<s> maxrss_kb=<k>", where
// thread_cpu is the CPU time of the decoding thread alone.

#include <neaacdec.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "decode/decode.h"
#include "job/decode_job.h"
#include "job/error_sink.h"

// The library alone: the whole file in memory, frame after frame, samples
// only touched enough that the work cannot be skipped.
static int bare_loop(const char* path, unsigned long* checksum)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return 1;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);

    auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_cpu_seconds();
    NeAACDecHandle decoder = open_16bit_decoder();
    unsigned long rate;
    unsigned char channels;
    long skip = NeAACDecInit(decoder, bytes.data(), bytes.size(), &rate, &channels);
    if (skip < 0)
        return 1;
    size_t pos = static_cast<size_t>(skip);
    *checksum = 0;
    while (pos < bytes.size()) {
        NeAACDecFrameInfo info;
        void* samples = NeAACDecDecode(decoder, &info, bytes.data() + pos, bytes.size() - pos);
        if (info.error || !samples || info.bytesconsumed == 0)
            break;
        pos += info.bytesconsumed;
        if (info.samples > 0)
            *checksum += static_cast<unsigned short>(static_cast<short*>(samples)[info.samples - 1]);
    }
    NeAACDecClose(decoder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("bare seconds=%.4f thread_cpu=%.4f maxrss_kb=%ld\n", seconds, thread_cpu_seconds() - cpu_start,
           maxrss_kb());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s job|bare INPUT [FORMAT [TYPE]]\n", argv[0]);
        return 2;
    }
    error_sink.store(print_error);
    if (strcmp(argv[1], "bare") == 0) {
        unsigned long checksum = 0;
        int status = bare_loop(argv[2], &checksum);
        fprintf(stderr, "checksum %lu\n", checksum);
        return status;
    }
    int32_t format = argc > 3 ? atoi(argv[3]) : OUTPUT_FORMAT_16BIT;
    int32_t type = argc > 4 ? atoi(argv[4]) : FILE_TYPE_WAV;
    DecodeJob job{no_progress, DECODE_MODE_FILE, format, type, OBJECT_TYPE_LC, argv[2], nullptr};
    auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_cpu_seconds();
    run_decode_job(&job);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("job seconds=%.4f thread_cpu=%.4f maxrss_kb=%ld\n", seconds, thread_cpu_seconds() - cpu_start,
           maxrss_kb());
    return 0;
}
