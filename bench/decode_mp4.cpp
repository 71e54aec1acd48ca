// Benchmark driver for MP4 input: times one DecodeJob on an MP4 file (decoded
// to a 16-bit WAV beside it), or a bare libfaad loop over the same track's
// samples held in memory, and reports the time and the peak resident memory.
//
//   bench_decode_mp4 job INPUT.mp4    -> INPUT.wav
//   bench_decode_mp4 bare INPUT.mp4   decode to 16 bits, discard
//
// Prints one line: "<mode> seconds=<s> maxrss_kb=<k>".
#include <neaacdec.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "brindlewok.h"
#include "config/error_sink.h"
#include "decode/decode.h"
#include "decode/mp4_container.h"


// The library alone: the first track with a configuration read into memory
// beforehand, then sample after sample, the output only touched enough that
// the work cannot be skipped.
static int bare_loop(const char* path)
{
    Mp4File* file = mp4_open(path);
    if (!file)
        return 1;
    uint32_t track = 0;
    std::vector<uint8_t> config;
    for (uint32_t i = 0; i < mp4_track_count(file) && config.empty(); i++) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (mp4_track_es_configuration(file, mp4_track_id(file, i), &bytes, &size)) {
            track = mp4_track_id(file, i);
            config.assign(bytes, bytes + size);
            free(bytes);
        }
    }
    std::vector<std::vector<uint8_t>> samples;
    uint32_t count = mp4_track_sample_count(file, track);
    for (uint32_t id = 1; id <= count; id++) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (!mp4_read_sample(file, track, id, &bytes, &size))
            break;
        samples.emplace_back(bytes, bytes + size);
        free(bytes);
    }
    mp4_close(file);
    if (config.empty() || samples.empty())
        return 1;

    auto start = std::chrono::steady_clock::now();
    NeAACDecHandle decoder = open_16bit_decoder();
    unsigned long rate;
    unsigned char channels;
    if (static_cast<signed char>(NeAACDecInit2(decoder, config.data(), config.size(), &rate, &channels)) < 0)
        return 1;
    unsigned long checksum = 0;
    for (auto& sample : samples) {
        NeAACDecFrameInfo info;
        void* out = NeAACDecDecode(decoder, &info, sample.data(), sample.size());
        if (info.error)
            break;
        if (out && info.samples > 0)
            checksum += static_cast<unsigned short>(static_cast<short*>(out)[info.samples - 1]);
    }
    NeAACDecClose(decoder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("bare seconds=%.4f maxrss_kb=%ld\n", seconds, maxrss_kb());
    fprintf(stderr, "checksum %lu over %zu samples\n", checksum, samples.size());
    return 0;
}

static int job_run(const char* path)
{
    error_sink.store(print_error);
    DecodeJob job{};
    job.progress = no_progress;
    job.mode = DECODE_MODE_FILE;
    job.output_format = OUTPUT_FORMAT_16BIT;
    job.file_type = FILE_TYPE_WAV;
    job.object_type = OBJECT_TYPE_LC;
    job.input_path = path;
    auto start = std::chrono::steady_clock::now();
    run_decode_job(&job);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("job seconds=%.4f maxrss_kb=%ld\n", seconds, maxrss_kb());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_decode_mp4 job|bare INPUT.mp4\n");
        return 2;
    }
    if (strcmp(argv[1], "bare") == 0)
        return bare_loop(argv[2]);
    if (strcmp(argv[1], "job") == 0)
        return job_run(argv[2]);
    fprintf(stderr, "bench_decode_mp4: unknown mode %s\n", argv[1]);
    return 2;
}
