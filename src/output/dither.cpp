// One dither state per channel, so that the channels can be shaped on
// separate threads; the bytes do not depend on which thread shapes which
// channel, nor on whether there are threads at all.
#include "output/dither.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "job/decode_job.h"
#include "output/sample_convert.h"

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

int dither_method_for(int32_t code, uint32_t sample_rate)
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

// A fresh dither state for `channels` channels; null when libswresample
// cannot provide one (the frame is then rounded without dither).
static SwrContext* make_dither(const AvResampleLibrary* av, int method, uint32_t sample_rate,
                               uint32_t channels)
{
    AVChannelLayout layout;
    av->channel_layout_default(&layout, static_cast<int>(channels));
    SwrContext* swr = nullptr;
    int rate = static_cast<int>(sample_rate);
    int status = av->alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, rate, &layout, AV_SAMPLE_FMT_FLT, rate,
                                     0, nullptr);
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

enum {
    DITHER_MAX_CHANNELS = 64, // the library's limit; beyond it frames are rounded
    DITHER_MAX_GROUPS = 4,    // threads sharing the noise shaping, the output thread included
    // libswresample 4 (found by experiment) takes each channel's dither
    // noise from a table of this many values, drawn from a seed fixed by the
    // channel's position in the context, and reads it round, so that the
    // noise of a channel repeats every 3 s at 44.1 kHz. Another size would
    // only space the channels' noise unevenly.
    DITHER_NOISE_TABLE = 131072,
};

// The channels one thread dithers: group l takes channels l, l + groups, ...
struct DitherGroup {
    uint32_t index;
    float* mono_in;       // one channel of the frame
    uint32_t in_capacity; // in samples
    int16_t* mono_out;    // the same, dithered
    uint32_t out_capacity;
    // A group with a thread of its own reads the frames from the hand-over
    // beside the output thread, which collects its channels from `shaped`.
    int threaded; // the output thread's
    std::thread thread;
    int16_t* shaped[HANDOVER_SLOTS];          // per slot: the frame, only this group's channels written
    uint32_t shaped_capacity[HANDOVER_SLOTS]; // in samples
    uint8_t shaped_ok[HANDOVER_SLOTS];        // 0: the channels are left to be rounded
    std::atomic<uint64_t> finished;           // frames the group is through with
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
    uint32_t groups;
    SwrContext* swr[DITHER_MAX_CHANNELS]; // null where libswresample refused (rounded)
    uint8_t made[DITHER_MAX_CHANNELS];
    DitherGroup group[DITHER_MAX_GROUPS];
    FrameHandover* handover;        // the frames the threaded groups read
    const std::atomic<int>* failed; // set once the job's file can take no more
};

FrameDither* dither_create(const AvResampleLibrary* av, int method, uint32_t sample_rate, uint32_t channels)
{
    FrameDither* d = new (std::nothrow) FrameDither;
    if (!d)
        return nullptr;
    d->av = av;
    d->method = method;
    d->sample_rate = sample_rate;
    d->channels = channels;
    d->handover = nullptr;
    d->failed = nullptr;
    // Plain and high-passed triangular dither cost next to nothing; noise
    // shaping costs about as much as the decoding.
    d->groups = 1;
    if (d->method > SWR_DITHER_NS)
        d->groups = d->channels < DITHER_MAX_GROUPS ? d->channels : static_cast<uint32_t>(DITHER_MAX_GROUPS);
    if (d->groups == 0)
        d->groups = 1;
    for (uint32_t c = 0; c < DITHER_MAX_CHANNELS; c++) {
        d->swr[c] = nullptr;
        d->made[c] = 0;
    }
    for (uint32_t l = 0; l < DITHER_MAX_GROUPS; l++) {
        DitherGroup* group = &d->group[l];
        group->index = l;
        group->mono_in = nullptr;
        group->in_capacity = 0;
        group->mono_out = nullptr;
        group->out_capacity = 0;
        group->threaded = 0;
        for (uint32_t slot = 0; slot < HANDOVER_SLOTS; slot++) {
            group->shaped[slot] = nullptr;
            group->shaped_capacity[slot] = 0;
            group->shaped_ok[slot] = 0;
        }
        group->finished.store(0);
        group->waiting.store(0);
    }
    return d;
}

void dither_release(FrameDither* d)
{
    if (!d)
        return;
    for (uint32_t c = 0; c < DITHER_MAX_CHANNELS; c++)
        if (d->swr[c])
            d->av->free(&d->swr[c]);
    for (DitherGroup& group : d->group) {
        std::free(group.mono_in);
        std::free(group.mono_out);
        for (int16_t* shaped : group.shaped)
            std::free(shaped);
    }
    delete d;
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
static SwrContext* make_channel_dither(FrameDither* d, DitherGroup* group, uint32_t c, uint32_t frames)
{
    SwrContext* swr = make_dither(d->av, d->method, d->sample_rate, 1);
    if (!swr || c == 0)
        return swr;
    uint32_t skip = c * (DITHER_NOISE_TABLE / d->channels) / frames * frames;
    std::memset(group->mono_in, 0, frames * sizeof *group->mono_in);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(group->mono_in);
    uint8_t* dst = reinterpret_cast<uint8_t*>(group->mono_out);
    for (uint32_t done = 0; done < skip; done += frames)
        d->av->convert(swr, &dst, static_cast<int>(frames), &src, static_cast<int>(frames));
    return swr;
}

// Dithers the group's channels of `frames` interleaved frames `in` into the
// same places of `out`; a channel libswresample fails is rounded.
static void dither_group_frame(FrameDither* d, DitherGroup* group, const float* in, int16_t* out,
                               uint32_t frames)
{
    uint32_t channels = d->channels;
    int buffers = reserve_samples(&group->mono_in, &group->in_capacity, frames) &&
                  reserve_samples(&group->mono_out, &group->out_capacity, frames);
    for (uint32_t c = group->index; c < channels; c += d->groups) {
        int done = -1;
        if (buffers) {
            if (!d->made[c]) {
                d->swr[c] = make_channel_dither(d, group, c, frames);
                d->made[c] = 1;
            }
            for (uint32_t i = 0; i < frames; i++)
                group->mono_in[i] = in[i * channels + c];
            if (d->swr[c]) {
                const uint8_t* src = reinterpret_cast<const uint8_t*>(group->mono_in);
                uint8_t* dst = reinterpret_cast<uint8_t*>(group->mono_out);
                done =
                    d->av->convert(d->swr[c], &dst, static_cast<int>(frames), &src, static_cast<int>(frames));
            }
        }
        if (done == static_cast<int>(frames)) {
            for (uint32_t i = 0; i < frames; i++)
                out[i * channels + c] = group->mono_out[i];
        } else {
            for (uint32_t i = 0; i < frames; i++)
                out[i * channels + c] = round_sample(in[i * channels + c]);
        }
    }
}

// The output thread: until the group is through with frame `index`.
static void wait_for_group(DitherGroup* group, uint64_t index)
{
    if (group->finished.load() > index)
        return;
    std::unique_lock<std::mutex> hold(group->lock);
    group->waiting.store(1);
    group->wake.wait(hold, [group, index] { return group->finished.load() > index; });
    group->waiting.store(0);
}

void dither_wait(FrameDither* d, uint64_t index)
{
    if (!d)
        return;
    for (uint32_t l = 1; l < d->groups; l++)
        if (d->group[l].threaded)
            wait_for_group(&d->group[l], index);
}

void dither_frame(FrameDither* d, const float* in, int16_t* out, uint32_t count, uint32_t channels,
                  uint64_t index)
{
    if (!dither_takes(d, count, channels)) {
        round_to_16(in, out, count);
        return;
    }
    uint32_t frames = count / channels;
    for (uint32_t l = 0; l < d->groups; l++)
        if (!d->group[l].threaded)
            dither_group_frame(d, &d->group[l], in, out, frames);
    for (uint32_t l = 1; l < d->groups; l++) {
        DitherGroup* group = &d->group[l];
        if (!group->threaded)
            continue;
        wait_for_group(group, index);
        uint32_t slot = static_cast<uint32_t>(index % HANDOVER_SLOTS);
        const int16_t* shaped = group->shaped[slot];
        for (uint32_t c = l; c < channels; c += d->groups) {
            for (uint32_t i = 0; i < frames; i++) {
                uint32_t at = i * channels + c;
                out[at] = group->shaped_ok[slot] ? shaped[at] : round_sample(in[at]);
            }
        }
    }
}

// A group's thread: its channels of every frame handed over, into the group's
// copy for the frame's slot. Once the job has failed, frames are only passed.
static void dither_group_main(FrameDither* d, DitherGroup* group)
{
    pthread_setname_np(pthread_self(), "job dither");
    for (uint64_t index = 0;; index++) {
        HandoverFrame* frame = handover_peek(d->handover, index);
        if (!frame)
            break;
        uint32_t slot = static_cast<uint32_t>(index % HANDOVER_SLOTS);
        uint32_t count = static_cast<uint32_t>(frame->info.samples);
        int ok = 0;
        if (d->failed->load(std::memory_order_relaxed) == 0 && dither_takes(d, count, frame->info.channels) &&
            reserve_samples(&group->shaped[slot], &group->shaped_capacity[slot], count)) {
            dither_group_frame(d, group, static_cast<const float*>(frame->samples), group->shaped[slot],
                               count / d->channels);
            ok = 1;
        }
        group->shaped_ok[slot] = static_cast<uint8_t>(ok);
        group->finished.store(index + 1);
        if (group->waiting.load()) {
            std::lock_guard<std::mutex> hold(group->lock);
            group->wake.notify_one();
        }
    }
}

// Lanes whose thread cannot be created are dithered on the output thread.
void dither_start_threads(FrameDither* d, FrameHandover* handover, const std::atomic<int>* failed)
{
    if (!d)
        return;
    d->handover = handover;
    d->failed = failed;
    for (uint32_t l = 1; l < d->groups; l++) {
        DitherGroup* group = &d->group[l];
        group->threaded = 1;
        try {
            group->thread = std::thread(dither_group_main, d, group);
        } catch (const std::system_error&) {
            group->threaded = 0;
        }
    }
}

void dither_join_threads(FrameDither* d)
{
    if (!d)
        return;
    for (uint32_t l = 1; l < d->groups; l++)
        if (d->group[l].threaded)
            d->group[l].thread.join();
}
