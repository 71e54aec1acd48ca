// The stage after the decoder shared by the raw-stream and the MP4 loop:
// output opening, WAV channel order, float frames turned into the job's
// integer samples or dithered to 16 bits, and for a file the output thread
// that does all of it (with helper threads shaping some of the channels of a
// noise-shaped format).

#include "output/frame_sink.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "job/error_sink.h"
#include "platform/av_library.h"
#include "output/frame_handover.h"
#include "job/job_report.h"
#include "output/output_file.h"
#include "output/playback.h"

int32_t frame_sink_decoder_format(const DecodeJob* job)
{
    int32_t code = job->output_format & 0xFF;
    int dithered = code >= OUTPUT_FORMAT_16BIT_DITHER && code <= OUTPUT_FORMAT_16BIT_SHAPED_HEAVY;
    if (dithered)
        return OUTPUT_FORMAT_FLOAT;
    // A 16-bit device gets 16-bit samples whatever the settings file says.
    if (job->mode == DECODE_MODE_PLAYBACK)
        return OUTPUT_FORMAT_16BIT;
    // Codes outside 1 to 5 are refused by output_open; the library would
    // leave its sample buffer unwritten for them, so decode to 16 bits.
    if (code < OUTPUT_FORMAT_16BIT || code > OUTPUT_FORMAT_DOUBLE)
        return OUTPUT_FORMAT_16BIT;
    // The library's own integer samples are its float ones scaled by a power
    // of two and rounded to nearest (checked sample for sample against its
    // 16-, 24- and 32-bit output, full scale included; see round_sample and
    // rebuild_24). Decoding to float and converting on the output
    // thread takes that work off the decoder's.
    if (code == OUTPUT_FORMAT_16BIT || code == OUTPUT_FORMAT_24BIT || code == OUTPUT_FORMAT_32BIT)
        return OUTPUT_FORMAT_FLOAT;
    return code;
}

// Found by trying every AAC sample rate with libswresample 4 (FFmpeg 5.1):
// the Shibata filters exist only at these rates. Elsewhere the library itself
// drops to high-passed triangular dither (with a log line); choosing it here
// makes that fallback ours, silent and the same whatever the library version.
static int has_filter(int method, uint32_t rate)
{
    switch (method) {
    case SWR_DITHER_NS_LOW_SHIBATA:
        return rate == 44100 || rate == 48000;
    case SWR_DITHER_NS_SHIBATA:
        return rate == 8000 || rate == 11025 || rate == 16000 || rate == 22050 || rate == 32000 ||
               rate == 44100 || rate == 48000;
    case SWR_DITHER_NS_HIGH_SHIBATA:
        return rate == 44100;
    default:
        return 1;
    }
}

// The libswresample dither method used for OutputFormat `code` (6 to 9) at
// `sample_rate`; 0 for any other code.
static int frame_sink_dither_method(int32_t code, uint32_t sample_rate)
{
    int method;
    switch (code) {
    case OUTPUT_FORMAT_16BIT_DITHER:
        return SWR_DITHER_TRIANGULAR;
    case OUTPUT_FORMAT_16BIT_SHAPED_LIGHT:
        method = SWR_DITHER_NS_LOW_SHIBATA;
        break;
    case OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM:
        method = SWR_DITHER_NS_SHIBATA;
        break;
    case OUTPUT_FORMAT_16BIT_SHAPED_HEAVY:
        method = SWR_DITHER_NS_HIGH_SHIBATA;
        break;
    default:
        return 0;
    }
    return has_filter(method, sample_rate) ? method : SWR_DITHER_TRIANGULAR_HIGHPASS;
}

void frame_sink_init(FrameSink* sink, const DecodeJob* job, const char* output_path)
{
    std::memset(sink, 0, sizeof *sink);
    sink->job = job;
    sink->output_path = output_path;
    sink->decoder_format = frame_sink_decoder_format(job);
}

// Rank of a library channel position in the WAV (WAVE_FORMAT_EXTENSIBLE)
// speaker order; positions the library cannot name go last.
static int wav_rank(uint8_t position)
{
    switch (position) {
    case FRONT_CHANNEL_LEFT: return 0;
    case FRONT_CHANNEL_RIGHT: return 1;
    case FRONT_CHANNEL_CENTER: return 2;
    case LFE_CHANNEL: return 3;
    case BACK_CHANNEL_LEFT: return 4;
    case BACK_CHANNEL_RIGHT: return 5;
    case BACK_CHANNEL_CENTER: return 8;
    case SIDE_CHANNEL_LEFT: return 9;
    case SIDE_CHANNEL_RIGHT: return 10;
    default: return 100;
    }
}

static void plan_channels(FrameSink* sink, const NeAACDecFrameInfo* info)
{
    uint32_t channels = info->channels;
    sink->map_channels = channels;
    std::memcpy(sink->map_positions, info->channel_position, sizeof sink->map_positions);
    sink->reorder = 0;
    // Mono and stereo are already in order; beyond 64 the library names no positions.
    if (channels <= 2 || channels > sizeof sink->channel_map)
        return;
    for (uint32_t c = 0; c < channels; c++)
        sink->channel_map[c] = static_cast<uint8_t>(c);
    // Stable insertion sort, so that channels of equal rank keep their order.
    for (uint32_t c = 1; c < channels; c++) {
        uint8_t moving = sink->channel_map[c];
        int rank = wav_rank(info->channel_position[moving]);
        uint32_t d = c;
        while (d > 0 && wav_rank(info->channel_position[sink->channel_map[d - 1]]) > rank) {
            sink->channel_map[d] = sink->channel_map[d - 1];
            d--;
        }
        sink->channel_map[d] = moving;
    }
    for (uint32_t c = 0; c < channels; c++)
        if (sink->channel_map[c] != c)
            sink->reorder = 1;
}

static int same_layout(const FrameSink* sink, const NeAACDecFrameInfo* info)
{
    uint32_t n = info->channels < sizeof sink->map_positions ? info->channels : sizeof sink->map_positions;
    return sink->map_channels == info->channels &&
           std::memcmp(sink->map_positions, info->channel_position, n) == 0;
}

// A fresh dither state for `channels` channels; null when libswresample
// cannot provide one (the frame is then rounded without dither).
static SwrContext* make_dither(const AvResampleLibrary* av, int method, uint32_t sample_rate,
                               uint32_t channels)
{
    AVChannelLayout layout;
    av->channel_layout_default(&layout, static_cast<int>(channels));
    SwrContext* swr = nullptr;
    int rate = static_cast<int>(sample_rate);
    int status = av->alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_FLT,
                                     rate, 0, nullptr);
    av->channel_layout_uninit(&layout);
    if (status < 0 || !swr)
        return nullptr;
    // The decoder's float samples are its 16-bit scale divided by 32768,
    // which is what libswresample's float to S16 conversion expects; a dither
    // scale of 1 then gives TPDF dither of one LSB peak (0.5 LSB RMS error).
    av->opt_set_int(swr, "dither_method", method, 0);
    av->opt_set_double(swr, "dither_scale", 1.0, 0);
    if (av->init(swr) < 0) {
        av->free(&swr);
        return nullptr;
    }
    return swr;
}

static void start_output_stage(FrameSink* sink);
static FrameDither* dither_create(const FrameSink* sink);

int frame_sink_open(FrameSink* sink, uint32_t sample_rate, const NeAACDecFrameInfo* info)
{
    sink->sample_rate = sample_rate;
    int dither_method = 0;
    if (sink->decoder_format == OUTPUT_FORMAT_FLOAT)
        dither_method = frame_sink_dither_method(sink->job->output_format & 0xFF, sample_rate);
    // Before the output exists, so that a missing library leaves no file.
    if (dither_method && !(sink->resample = av_resample_library(&sink->failure)))
        return FRAME_SINK_LIBRARY_FAILED;
    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        if (playback_open(static_cast<double>(sample_rate), 16, info->channels, sink->job->stop_request) < 0)
            return FRAME_SINK_PLAYBACK_FAILED;
    } else {
        sink->file = output_open(sink->output_path, sample_rate, info->channels, sink->job->output_format,
                                 sink->job->file_type);
        if (!sink->file)
            return FRAME_SINK_FILE_FAILED;
    }
    sink->opened = 1;
    sink->channels = info->channels;
    if (JobReport* report = job_report_current()) {
        report->sample_rate = sample_rate;
        if (sink->file)
            std::snprintf(report->output_path, sizeof report->output_path, "%s", sink->output_path);
    }
    plan_channels(sink, info);
    sink->dither_method = dither_method;
    if (dither_method)
        sink->dither = dither_create(sink);
    int32_t code = sink->job->output_format & 0xFF;
    int integer = code == OUTPUT_FORMAT_16BIT || code == OUTPUT_FORMAT_24BIT || code == OUTPUT_FORMAT_32BIT;
    sink->rebuild_code = sink->decoder_format == OUTPUT_FORMAT_FLOAT && integer ? code : 0;
    // Playback has its own queue, and its device calls stay on this thread.
    if (sink->file)
        start_output_stage(sink);
    return FRAME_SINK_OK;
}

int frame_sink_open_failure(const FrameSink* sink, int status)
{
    // Neither failure has a system reason: the device has shown its own, and
    // the loader's names the library. errno is what their libraries left.
    errno = 0;
    // A stop request may end the wait for a slow device; no message then.
    if (status == FRAME_SINK_PLAYBACK_FAILED && !job_stop_requested(sink->job))
        current_error_sink()("\nCan't access %s\n", "WAVE OUT");
    if (status == FRAME_SINK_LIBRARY_FAILED) {
        current_error_sink()("Error loading library: %s\n", sink->failure);
        return 1;
    }
    return 0;
}

// Makes `*buffer` hold at least `bytes`; keeps what it has when it is big enough.
static int reserve(void** buffer, uint32_t* capacity, uint32_t bytes)
{
    if (*capacity >= bytes)
        return 1;
    void* bigger = std::realloc(*buffer, bytes);
    if (!bigger)
        return 0;
    *buffer = bigger;
    *capacity = bytes;
    return 1;
}

// Rounds to nearest, ties to even (the default rounding mode, as the
// library's conversions round); `v` must lie in the int32_t range. Inline,
// where the <cmath> functions would be a call per sample.
static inline int32_t round_to_int(float v)
{
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int32_t>(std::lrint(v));
#endif
}

// `v` limited to [lo, hi]; NaN, whose conversion to an integer is
// undefined, becomes `lo`.
static inline float limit(float v, float lo, float hi)
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// Rounds float frames to 16 bits as the library's own 16-bit output does;
// also the dither stage's fallback where libswresample fails it. The limits
// are whole numbers, so limiting before rounding gives what rounding first
// would.
static int16_t round_sample(float in)
{
    return static_cast<int16_t>(round_to_int(limit(in * 32768.0f, -32768.0f, 32767.0f)));
}

static void round_to_16(const float* in, int16_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        out[i] = round_sample(in[i]);
}

// The library's 24- and 32-bit samples from its float ones: times 2^23,
// limited to the 24-bit range, and times 2^31, where anything outside the
// 32-bit range (a positive overload, NaN) becomes INT32_MIN as the library's
// conversion gives it. Scaling by a power of two is exact, so rounding the
// product to nearest, ties to even, gives the library's value.
static void rebuild_24(const float* in, int32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        out[i] = round_to_int(limit(in[i] * 8388608.0f, -8388608.0f, 8388607.0f));
}

static void rebuild_32(const float* in, int32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        float v = in[i] * 2147483648.0f;
        // The test fails for NaN too.
        out[i] = v >= -2147483648.0f && v < 2147483648.0f ? round_to_int(v) : INT32_MIN;
    }
}

// Makes `*buffer` of `*capacity` samples hold at least `count`.
template <typename Sample>
static int reserve_samples(Sample** buffer, uint32_t* capacity, uint32_t count)
{
    void* memory = *buffer;
    uint32_t bytes = *capacity * sizeof(Sample);
    if (!reserve(&memory, &bytes, count * sizeof(Sample)))
        return 0;
    *buffer = static_cast<Sample*>(memory);
    *capacity = bytes / sizeof(Sample);
    return 1;
}

// Makes the 16-bit buffer hold at least `count` samples.
static int reserve_16(FrameSink* sink, uint32_t count)
{
    return reserve_samples(&sink->dither_buffer, &sink->dither_capacity, count);
}

enum {
    DITHER_MAX_CHANNELS = 64, // the library's limit; beyond it frames are rounded
    DITHER_MAX_LANES = 4,     // threads sharing the noise shaping, the output thread included
    // libswresample 4 (found by experiment) takes each channel's dither
    // noise from a table of this many values, drawn from a seed fixed by the
    // channel's position in the context, and reads it round, so that the
    // noise of a channel repeats every 3 s at 44.1 kHz. Another size would
    // only space the channels' noise unevenly.
    DITHER_NOISE_TABLE = 131072,
};

// The channels one thread dithers: lane l takes channels l, l + lanes, ...
struct DitherLane {
    uint32_t index;
    float* mono_in;            // one channel of the frame
    uint32_t in_capacity;      // in samples
    int16_t* mono_out;         // the same, dithered
    uint32_t out_capacity;
    // A lane with a thread of its own reads the frames from the hand-over
    // beside the output thread, which collects its channels from `shaped`.
    int threaded;              // the output thread's
    std::thread thread;
    int16_t* shaped[HANDOVER_SLOTS]; // per slot: the frame, only this lane's channels written
    uint32_t shaped_capacity[HANDOVER_SLOTS]; // in samples
    uint8_t shaped_ok[HANDOVER_SLOTS];        // 0: the channels are left to be rounded
    std::atomic<uint64_t> finished;           // frames the lane is through with
    std::atomic<int> waiting;                 // the output thread waits on `wake`
    std::mutex lock;
    std::condition_variable wake;
};

// One dither state per channel, each a mono libswresample context running on
// across the frames of one file, so that the channels can be shaped on
// separate threads. The bytes do not depend on which thread shapes which
// channel, nor on whether there are threads at all.
struct FrameDither {
    const AvResampleLibrary* av;
    int method;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t lanes;
    SwrContext* swr[DITHER_MAX_CHANNELS]; // null where libswresample refused (rounded)
    uint8_t made[DITHER_MAX_CHANNELS];
    DitherLane lane[DITHER_MAX_LANES];
};

static FrameDither* dither_create(const FrameSink* sink)
{
    FrameDither* d = new (std::nothrow) FrameDither;
    if (!d)
        return nullptr;
    d->av = sink->resample;
    d->method = sink->dither_method;
    d->sample_rate = sink->sample_rate;
    d->channels = sink->channels;
    // Plain and high-passed triangular dither cost next to nothing; noise
    // shaping costs about as much as the decoding.
    d->lanes = 1;
    if (d->method > SWR_DITHER_NS)
        d->lanes = d->channels < DITHER_MAX_LANES ? d->channels : static_cast<uint32_t>(DITHER_MAX_LANES);
    if (d->lanes == 0)
        d->lanes = 1;
    for (uint32_t c = 0; c < DITHER_MAX_CHANNELS; c++) {
        d->swr[c] = nullptr;
        d->made[c] = 0;
    }
    for (uint32_t l = 0; l < DITHER_MAX_LANES; l++) {
        DitherLane* lane = &d->lane[l];
        lane->index = l;
        lane->mono_in = nullptr;
        lane->in_capacity = 0;
        lane->mono_out = nullptr;
        lane->out_capacity = 0;
        lane->threaded = 0;
        for (uint32_t slot = 0; slot < HANDOVER_SLOTS; slot++) {
            lane->shaped[slot] = nullptr;
            lane->shaped_capacity[slot] = 0;
            lane->shaped_ok[slot] = 0;
        }
        lane->finished.store(0);
        lane->waiting.store(0);
    }
    return d;
}

// After every lane thread has ended.
static void dither_release(FrameSink* sink)
{
    FrameDither* d = sink->dither;
    if (!d)
        return;
    for (uint32_t c = 0; c < DITHER_MAX_CHANNELS; c++)
        if (d->swr[c])
            d->av->free(&d->swr[c]);
    for (DitherLane& lane : d->lane) {
        std::free(lane.mono_in);
        std::free(lane.mono_out);
        for (int16_t* shaped : lane.shaped)
            std::free(shaped);
    }
    delete d;
    sink->dither = nullptr;
}

// A frame the per-channel states can take; any other is rounded.
static int dither_takes(const FrameDither* d, uint32_t count, uint32_t channels)
{
    return d && channels == d->channels && channels > 0 && channels <= DITHER_MAX_CHANNELS &&
           count % channels == 0;
}

// Channel c's dither state. Every mono context draws the same noise, so
// channel c of n is first run on over silence (output dropped) c/n of the
// way round the noise table: no two channels' noise coincide within the
// table's period, over which each channel's own noise repeats anyway.
static SwrContext* make_channel_dither(FrameDither* d, DitherLane* lane, uint32_t c, uint32_t frames)
{
    SwrContext* swr = make_dither(d->av, d->method, d->sample_rate, 1);
    if (!swr || c == 0)
        return swr;
    uint32_t skip = c * (DITHER_NOISE_TABLE / d->channels) / frames * frames;
    std::memset(lane->mono_in, 0, frames * sizeof *lane->mono_in);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(lane->mono_in);
    uint8_t* dst = reinterpret_cast<uint8_t*>(lane->mono_out);
    for (uint32_t done = 0; done < skip; done += frames)
        d->av->convert(swr, &dst, static_cast<int>(frames), &src, static_cast<int>(frames));
    return swr;
}

// Dithers the lane's channels of `frames` interleaved frames `in` into the
// same places of `out`; a channel libswresample fails is rounded.
static void dither_lane_frame(FrameDither* d, DitherLane* lane, const float* in, int16_t* out, uint32_t frames)
{
    uint32_t channels = d->channels;
    int buffers = reserve_samples(&lane->mono_in, &lane->in_capacity, frames) &&
                  reserve_samples(&lane->mono_out, &lane->out_capacity, frames);
    for (uint32_t c = lane->index; c < channels; c += d->lanes) {
        int done = -1;
        if (buffers) {
            if (!d->made[c]) {
                d->swr[c] = make_channel_dither(d, lane, c, frames);
                d->made[c] = 1;
            }
            for (uint32_t i = 0; i < frames; i++)
                lane->mono_in[i] = in[i * channels + c];
            if (d->swr[c]) {
                const uint8_t* src = reinterpret_cast<const uint8_t*>(lane->mono_in);
                uint8_t* dst = reinterpret_cast<uint8_t*>(lane->mono_out);
                done = d->av->convert(d->swr[c], &dst, static_cast<int>(frames), &src, static_cast<int>(frames));
            }
        }
        if (done == static_cast<int>(frames)) {
            for (uint32_t i = 0; i < frames; i++)
                out[i * channels + c] = lane->mono_out[i];
        } else {
            for (uint32_t i = 0; i < frames; i++)
                out[i * channels + c] = round_sample(in[i * channels + c]);
        }
    }
}

// The output thread: until the lane is through with frame `index`.
static void wait_for_lane(DitherLane* lane, uint64_t index)
{
    if (lane->finished.load() > index)
        return;
    std::unique_lock<std::mutex> hold(lane->lock);
    lane->waiting.store(1);
    lane->wake.wait(hold, [lane, index] { return lane->finished.load() > index; });
    lane->waiting.store(0);
}

static void wait_for_lanes(FrameDither* d, uint64_t index)
{
    if (!d)
        return;
    for (uint32_t l = 1; l < d->lanes; l++)
        if (d->lane[l].threaded)
            wait_for_lane(&d->lane[l], index);
}

// Dithers frame `index` of the hand-over (any index without one) into
// `out`: the lanes without a thread here, the others collected.
static void dither_frame(FrameSink* sink, const float* in, int16_t* out, uint32_t count, uint32_t channels,
                         uint64_t index)
{
    FrameDither* d = sink->dither;
    if (!dither_takes(d, count, channels)) {
        round_to_16(in, out, count);
        return;
    }
    uint32_t frames = count / channels;
    for (uint32_t l = 0; l < d->lanes; l++)
        if (!d->lane[l].threaded)
            dither_lane_frame(d, &d->lane[l], in, out, frames);
    for (uint32_t l = 1; l < d->lanes; l++) {
        DitherLane* lane = &d->lane[l];
        if (!lane->threaded)
            continue;
        wait_for_lane(lane, index);
        uint32_t slot = static_cast<uint32_t>(index % HANDOVER_SLOTS);
        const int16_t* shaped = lane->shaped[slot];
        for (uint32_t c = l; c < channels; c += d->lanes) {
            for (uint32_t i = 0; i < frames; i++) {
                uint32_t at = i * channels + c;
                out[at] = lane->shaped_ok[slot] ? shaped[at] : round_sample(in[at]);
            }
        }
    }
}

static const void* reorder_frame(FrameSink* sink, const void* in, uint32_t count, uint32_t channels,
                                 uint32_t sample_bytes)
{
    if (!reserve(&sink->reorder_buffer, &sink->reorder_capacity, count * sample_bytes))
        return in;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(sink->reorder_buffer);
    uint32_t frames = count / channels;
    uint32_t stride = channels * sample_bytes;
    for (uint32_t i = 0; i < frames; i++) {
        const uint8_t* from = src + i * stride;
        uint8_t* to = dst + i * stride;
        for (uint32_t c = 0; c < channels; c++)
            std::memcpy(to + c * sample_bytes, from + sink->channel_map[c] * sample_bytes, sample_bytes);
    }
    return dst;
}

static uint32_t decoder_sample_bytes(int32_t format)
{
    switch (format) {
    case OUTPUT_FORMAT_16BIT: return 2;
    case OUTPUT_FORMAT_DOUBLE: return 8;
    default: return 4;
    }
}

// Converts one frame as the job needs and hands it to the writer or the
// device; on the output thread when the job has one (`index` counts the
// hand-over's frames there). FRAME_SINK_FILE_FAILED
// when the file can take no more, FRAME_SINK_DEVICE_LOST when the device
// stopped responding.
static int deliver(FrameSink* sink, const void* samples, const NeAACDecFrameInfo* info, uint64_t index)
{
    uint32_t count = static_cast<uint32_t>(info->samples);
    uint32_t channels = info->channels;
    int whole = channels > 0 && count % channels == 0;
    const void* data = samples;
    uint32_t sample_bytes = decoder_sample_bytes(sink->decoder_format);

    if (sink->dither_method) {
        if (!reserve_16(sink, count))
            return FRAME_SINK_OK;
        dither_frame(sink, static_cast<const float*>(samples), sink->dither_buffer, count, channels, index);
        data = sink->dither_buffer;
        sample_bytes = 2;
    } else if (sink->rebuild_code == OUTPUT_FORMAT_16BIT) {
        if (!reserve_16(sink, count))
            return FRAME_SINK_OK;
        round_to_16(static_cast<const float*>(samples), sink->dither_buffer, count);
        data = sink->dither_buffer;
        sample_bytes = 2;
    } else if (sink->rebuild_code) {
        if (!reserve_samples(&sink->wide_buffer, &sink->wide_capacity, count))
            return FRAME_SINK_OK;
        if (sink->rebuild_code == OUTPUT_FORMAT_24BIT)
            rebuild_24(static_cast<const float*>(samples), sink->wide_buffer, count);
        else
            rebuild_32(static_cast<const float*>(samples), sink->wide_buffer, count);
        data = sink->wide_buffer;
    }
    if (whole) {
        if (!same_layout(sink, info))
            plan_channels(sink, info);
        if (sink->reorder)
            data = reorder_frame(sink, data, count, channels, sample_bytes);
    }

    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        if (playback_submit(data, count * 2) == PLAYBACK_DEVICE_LOST)
            return FRAME_SINK_DEVICE_LOST;
    } else {
        output_write(sink->file, data, count);
        if (sink->file->failed)
            return FRAME_SINK_FILE_FAILED;
    }
    return FRAME_SINK_OK;
}

// The output thread of a job decoding to a file: everything after the
// decoder (dither, channel order, writing) for frame n runs here while the
// decoding thread works on frame n + 1. Reports belong to the job's own
// thread (its report and the name of its file are that thread's): the
// writer's report of a failure is kept here and made there.
struct OutputStage {
    FrameHandover handover;
    std::thread thread;
    std::atomic<int> failed; // the file can take no more; release-stored after `kept`
    char kept[1024];         // the writer's report, composed, and its errno
    int kept_errno;
    int kept_count;          // reports made on the output thread
    int delivered;           // `kept` passed on; the decoding thread's
};

static thread_local OutputStage* reporting_stage = nullptr;

// The output thread's ErrorSink: keeps the first report for the decoding
// thread (the writer makes at most one per file).
static int keep_report(const char* format, ...)
{
    OutputStage* stage = reporting_stage;
    int number = errno;
    if (stage->kept_count++ == 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(stage->kept, sizeof stage->kept, format, args);
        va_end(args);
        stage->kept_errno = number;
    }
    return 0;
}

// A lane's thread: its channels of every frame handed over, into the lane's
// copy for the frame's slot. Once the job has failed, frames are only passed.
static void dither_lane_main(FrameSink* sink, DitherLane* lane)
{
    pthread_setname_np(pthread_self(), "job dither");
    FrameDither* d = sink->dither;
    OutputStage* stage = sink->stage;
    for (uint64_t index = 0;; index++) {
        HandoverFrame* frame = handover_peek(&stage->handover, index);
        if (!frame)
            break;
        uint32_t slot = static_cast<uint32_t>(index % HANDOVER_SLOTS);
        uint32_t count = static_cast<uint32_t>(frame->info.samples);
        int ok = 0;
        if (stage->failed.load(std::memory_order_relaxed) == 0 && dither_takes(d, count, frame->info.channels) &&
            reserve_samples(&lane->shaped[slot], &lane->shaped_capacity[slot], count)) {
            dither_lane_frame(d, lane, static_cast<const float*>(frame->samples), lane->shaped[slot],
                              count / d->channels);
            ok = 1;
        }
        lane->shaped_ok[slot] = static_cast<uint8_t>(ok);
        lane->finished.store(index + 1);
        if (lane->waiting.load()) {
            std::lock_guard<std::mutex> hold(lane->lock);
            lane->wake.notify_one();
        }
    }
}

// Lanes whose thread cannot be created are dithered on the output thread.
static void start_dither_lanes(FrameSink* sink)
{
    FrameDither* d = sink->dither;
    if (!d)
        return;
    for (uint32_t l = 1; l < d->lanes; l++) {
        DitherLane* lane = &d->lane[l];
        lane->threaded = 1;
        try {
            lane->thread = std::thread(dither_lane_main, sink, lane);
        } catch (const std::system_error&) {
            lane->threaded = 0;
        }
    }
}

static void join_dither_lanes(FrameSink* sink)
{
    FrameDither* d = sink->dither;
    if (!d)
        return;
    for (uint32_t l = 1; l < d->lanes; l++)
        if (d->lane[l].threaded)
            d->lane[l].thread.join();
}

static void output_stage_main(FrameSink* sink)
{
    // Named, so that profilers and debuggers tell it from the decoding thread.
    pthread_setname_np(pthread_self(), "job output");
    OutputStage* stage = sink->stage;
    reporting_stage = stage;
    thread_error_sink = keep_report;
    FrameHandover* handover = &stage->handover;
    start_dither_lanes(sink);
    int failed = 0;
    for (uint64_t index = 0; HandoverFrame* frame = handover_take(handover); index++) {
        // After a failure the frames still handed over are let go unwritten.
        if (!failed && deliver(sink, frame->samples, &frame->info, index) != FRAME_SINK_OK) {
            failed = 1;
            stage->failed.store(1, std::memory_order_release);
        }
        // The lanes read the slot until they are through with it.
        wait_for_lanes(sink->dither, index);
        handover_done(handover);
    }
    join_dither_lanes(sink);
}

// The writer's report from the output thread, made on this (the job's)
// thread with the errno it came with, so that it reads as if made directly.
static void pass_on_report(OutputStage* stage)
{
    if (stage->delivered || stage->kept_count == 0)
        return;
    stage->delivered = 1;
    errno = stage->kept_errno;
    current_error_sink()("%s", stage->kept);
}

// Without a thread (none could be created) the frames are delivered on the
// decoding thread, as in playback.
static void start_output_stage(FrameSink* sink)
{
    OutputStage* stage = new (std::nothrow) OutputStage;
    if (!stage)
        return;
    handover_init(&stage->handover);
    stage->failed.store(0);
    stage->kept[0] = '\0';
    stage->kept_errno = 0;
    stage->kept_count = 0;
    stage->delivered = 0;
    sink->stage = stage;
    try {
        stage->thread = std::thread(output_stage_main, sink);
    } catch (const std::system_error&) {
        sink->stage = nullptr;
        delete stage;
    }
}

// Lets the output thread deliver every frame handed over, ends it, and
// passes on what it reported.
static void stop_output_stage(FrameSink* sink)
{
    OutputStage* stage = sink->stage;
    if (!stage)
        return;
    handover_close(&stage->handover);
    stage->thread.join();
    pass_on_report(stage);
    handover_release(&stage->handover);
    delete stage;
    sink->stage = nullptr;
}

int frame_sink_frame(FrameSink* sink, const void* samples, const NeAACDecFrameInfo* info)
{
    uint32_t count = static_cast<uint32_t>(info->samples);
    if (!sink->opened || !samples || count == 0)
        return FRAME_SINK_OK;
    // On this thread, before the frame is handed over: the job ends here.
    if (info->channels != sink->channels) {
        errno = 0;
        current_error_sink()("Error: The number of channels changed from %u to %u.\n",
                             static_cast<unsigned>(sink->channels), static_cast<unsigned>(info->channels));
        return FRAME_SINK_CHANNELS_CHANGED;
    }
    if (OutputStage* stage = sink->stage) {
        if (stage->failed.load(std::memory_order_acquire)) {
            pass_on_report(stage);
            return FRAME_SINK_FILE_FAILED;
        }
        // A frame that finds no memory for its copy is dropped, as a frame
        // the dither stage finds none for.
        uint32_t bytes = count * decoder_sample_bytes(sink->decoder_format);
        if (handover_put(&stage->handover, samples, bytes, info) != 0)
            return FRAME_SINK_OK;
    } else if (int delivered = deliver(sink, samples, info, 0); delivered != FRAME_SINK_OK) {
        return delivered;
    }
    // Counted here, on the job's own thread, where its report lives.
    if (JobReport* report = job_report_current())
        report->frames_out += info->channels > 0 ? count / info->channels : count;
    return FRAME_SINK_OK;
}

void frame_sink_release(FrameSink* sink)
{
    stop_output_stage(sink);
    std::free(sink->reorder_buffer);
    sink->reorder_buffer = nullptr;
    sink->reorder_capacity = 0;
    std::free(sink->dither_buffer);
    sink->dither_buffer = nullptr;
    sink->dither_capacity = 0;
    std::free(sink->wide_buffer);
    sink->wide_buffer = nullptr;
    sink->wide_capacity = 0;
    dither_release(sink);
}

void frame_sink_finish(FrameSink* sink)
{
    stop_output_stage(sink);
    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        playback_finish();
    } else if (sink->file) {
        uint64_t frames_kept = 0;
        int closed = output_close(sink->file, &frames_kept);
        sink->file = nullptr;
        // A file cut short keeps fewer frames than were handed over.
        if (JobReport* report = job_report_current()) {
            report->frames_out = frames_kept;
            report->output_written = closed == OUTPUT_CLOSED_IN_PLACE;
        }
    }
    sink->opened = 0;
    frame_sink_release(sink);
}
