// The sound device on ALSA's "default" PCM (which reaches PulseAudio or
// PipeWire on a desktop). A device thread owns the PCM: it writes the queued
// buffers back to back and hands each one back only when snd_pcm_delay says
// its last frame has been played. After an error it cannot recover from, it
// hands buffers back unplayed, so that no caller waits for them forever.
#include "platform/sound_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct AlsaDevice {
    SoundDevice base;
    snd_pcm_t* pcm;
    SoundCallback callback;
    uintptr_t instance;
    uint32_t rate;
    uint32_t frame_bytes;
    uint32_t sample_bytes;
    uint32_t channels;
    bool reorder; // 5.1/7.1 from WAV order to ALSA's, when no channel map could be set
    int wake_fd;  // eventfd: a write, a reset or the close request
    int tick_ms;  // the device thread's wake-up interval while playing
    uint32_t ring_frames; // the PCM's buffer size
    std::thread thread;

    std::mutex mutex; // guards the fields below
    std::condition_variable changed;
    std::deque<SoundBufferHeader*> incoming; // written, not yet taken by the thread
    int outstanding;                         // written, not yet handed back
    bool wake_on_write;                      // the thread is idle or its ring runs low
    bool reset_requested;
    bool quit;
};

// A buffer the device thread has taken on; `end` is the frame count written
// in total once its last frame is in the PCM.
struct Queued {
    SoundBufferHeader* header;
    uint64_t end;
};

// How long the thread waits after the last write before it starts a PCM that
// has not filled up (the stream's first frames arrive in a burst).
const int start_grace_ms = 5;
// The device thread wakes every quarter of the ring, at most every 80 ms,
// while anything is in flight: it tops the ring up and hands back what has
// played since (a buffer comes back at most one tick after its end). Writes
// wake it only when it is idle or the ring runs low.
const int max_tick_ms = 80;

void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa(void)
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silent_alsa_error); });
}

int map_error(int err)
{
    switch (-err) {
    case EBUSY:
    case EAGAIN:
        return SOUND_ERR_ALLOCATED;
    case ENOMEM:
        return SOUND_ERR_NO_MEM;
    case EINVAL:
        return SOUND_ERR_BAD_FORMAT;
    default:
        return SOUND_ERR_UNKNOWN;
    }
}

AlsaDevice* alsa(SoundDevice* device)
{
    return reinterpret_cast<AlsaDevice*>(device);
}

void wake(AlsaDevice* d)
{
    uint64_t one = 1;
    ssize_t n = ::write(d->wake_fd, &one, sizeof one);
    (void)n; // the counter saturating still leaves it readable
}

void drain_wake(AlsaDevice* d)
{
    uint64_t value;
    ssize_t n = ::read(d->wake_fd, &value, sizeof value);
    (void)n;
}

void hand_back(AlsaDevice* d, SoundBufferHeader* header)
{
    {
        std::lock_guard<std::mutex> hold(d->mutex);
        d->outstanding--;
    }
    header->flags = (header->flags & ~SOUND_BUFFER_IN_QUEUE) | SOUND_BUFFER_DONE;
    d->callback(&d->base, SOUND_MSG_DONE, d->instance, reinterpret_cast<uintptr_t>(header), 0);
}

// WAV order FL FR FC LFE BL BR (SL SR) into ALSA's FL FR RL RR FC LFE (SL SR).
void reorder_frames(const AlsaDevice* d, const char* in, char* out, uint32_t frames)
{
    static const uint32_t source[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    const uint32_t s = d->sample_bytes;
    for (uint32_t f = 0; f < frames; f++) {
        const char* src = in + static_cast<size_t>(f) * d->frame_bytes;
        char* dst = out + static_cast<size_t>(f) * d->frame_bytes;
        for (uint32_t c = 0; c < d->channels; c++)
            memcpy(dst + c * s, src + source[c] * s, s);
    }
}

void device_thread(AlsaDevice* d)
{
    std::deque<Queued> queue; // taken on, in order; [0, write_index) fully written
    size_t write_index = 0;
    uint32_t write_offset = 0; // bytes of queue[write_index] already written
    uint64_t written = 0;      // frames written since open
    uint64_t ring_base = 0;    // frames written before the last prepare: all played
    bool broken = false;       // unrecoverable error: buffers come back unplayed
    auto last_write = std::chrono::steady_clock::now();
    const uint32_t staging_frames = d->ring_frames;
    std::vector<char> staging(static_cast<size_t>(staging_frames) * d->frame_bytes);

    for (;;) {
        bool reset = false;
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            if (d->quit)
                return;
            if (!d->incoming.empty())
                last_write = std::chrono::steady_clock::now();
            for (SoundBufferHeader* h : d->incoming)
                queue.push_back(Queued{h, 0});
            d->incoming.clear();
            reset = d->reset_requested;
        }

        if (reset) {
            snd_pcm_drop(d->pcm);
            snd_pcm_prepare(d->pcm);
            ring_base = written;
            for (const Queued& q : queue)
                hand_back(d, q.header);
            queue.clear();
            write_index = 0;
            write_offset = 0;
            std::lock_guard<std::mutex> hold(d->mutex);
            d->reset_requested = false;
            d->changed.notify_all();
            continue;
        }

        // Top the ring up: gather what it takes from the queued buffers into
        // one block (in ALSA's channel order) and write that in one call.
        int failures = 0; // recoveries in this round; a PCM that keeps failing is broken
        while (!broken && write_index < queue.size()) {
            snd_pcm_sframes_t avail = snd_pcm_avail_update(d->pcm);
            if (avail < 0) {
                if (++failures > 3 || snd_pcm_recover(d->pcm, static_cast<int>(avail), 1) < 0)
                    broken = true;
                ring_base = written;
                continue;
            }
            uint32_t room = static_cast<uint32_t>(std::min<snd_pcm_sframes_t>(avail, staging_frames));
            uint32_t gathered = 0;
            size_t index = write_index;
            uint32_t offset = write_offset;
            while (gathered < room && index < queue.size()) {
                const SoundBufferHeader* h = queue[index].header;
                uint32_t frames = h->length / d->frame_bytes - offset / d->frame_bytes;
                uint32_t take = std::min(frames, room - gathered);
                const char* src = h->data + offset;
                char* dst = staging.data() + static_cast<size_t>(gathered) * d->frame_bytes;
                if (d->reorder)
                    reorder_frames(d, src, dst, take);
                else
                    memcpy(dst, src, static_cast<size_t>(take) * d->frame_bytes);
                gathered += take;
                offset = 0;
                index++;
            }
            snd_pcm_sframes_t n = 0;
            if (gathered > 0) {
                n = snd_pcm_writei(d->pcm, staging.data(), gathered);
                if (n == -EAGAIN)
                    n = 0;
                if (n < 0) {
                    if (++failures > 3 || snd_pcm_recover(d->pcm, static_cast<int>(n), 1) < 0)
                        broken = true;
                    ring_base = written;
                    continue;
                }
            }
            // Advance over what the PCM took; a buffer whose last frame is in
            // gets its end position (empty and partial-frame tails included).
            uint32_t left = static_cast<uint32_t>(n);
            written += left;
            while (write_index < queue.size()) {
                const SoundBufferHeader* h = queue[write_index].header;
                uint32_t frames = h->length / d->frame_bytes - write_offset / d->frame_bytes;
                uint32_t take = std::min(frames, left);
                left -= take;
                write_offset += take * d->frame_bytes;
                if (take < frames)
                    break;
                queue[write_index].end = written - left;
                write_index++;
                write_offset = 0;
            }
            if (static_cast<uint32_t>(n) < room || gathered == 0)
                break;
        }

        // Frames played so far: everything before the last prepare, and of
        // the rest all but those still in the delay.
        uint64_t played = written;
        int wait_ms = -1;
        bool want_room = !broken && write_index < queue.size();

        if (!broken) {
            snd_pcm_state_t state = snd_pcm_state(d->pcm);
            if (state == SND_PCM_STATE_PREPARED && written > ring_base && !want_room) {
                auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - last_write)
                                .count();
                if (idle >= start_grace_ms) {
                    broken = snd_pcm_start(d->pcm) < 0;
                    state = snd_pcm_state(d->pcm);
                } else {
                    wait_ms = start_grace_ms - static_cast<int>(idle);
                }
            }
            if (state == SND_PCM_STATE_PREPARED) {
                played = ring_base;
            } else if (state == SND_PCM_STATE_XRUN) {
                // The ring ran empty: all written has played (whatever delay
                // the plugin still reports).
                if (snd_pcm_recover(d->pcm, -EPIPE, 1) < 0)
                    broken = true;
                ring_base = written;
            } else {
                snd_pcm_sframes_t delay = 0;
                int err = snd_pcm_delay(d->pcm, &delay);
                if (err < 0) {
                    // An underrun: the ring has played out.
                    if (snd_pcm_recover(d->pcm, err, 1) < 0)
                        broken = true;
                    ring_base = written;
                } else if (delay > 0) {
                    uint64_t in_ring = written - ring_base;
                    played = written - std::min<uint64_t>(in_ring, static_cast<uint64_t>(delay));
                }
            }
        }

        while (write_index > 0 && queue.front().end <= played) {
            hand_back(d, queue.front().header);
            queue.pop_front();
            write_index--;
        }
        if (broken) {
            for (const Queued& q : queue)
                hand_back(d, q.header);
            queue.clear();
            write_index = 0;
            write_offset = 0;
        }

        if (!queue.empty() && wait_ms < 0)
            wait_ms = d->tick_ms;
        bool low = (written - played) * 1000u < static_cast<uint64_t>(d->rate) * 2u * d->tick_ms;
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            d->wake_on_write = wait_ms < 0 || low;
            // A write that came meanwhile without waking us is taken at once.
            if (d->wake_on_write && !d->incoming.empty())
                continue;
        }
        struct pollfd fd = {d->wake_fd, POLLIN, 0};
        if (poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN))
            drain_wake(d);
    }
}

snd_pcm_format_t sample_format(uint16_t bits)
{
    switch (bits) {
    case 8:
        return SND_PCM_FORMAT_U8;
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

int configure(snd_pcm_t* pcm, const SoundFormat* f, int* tick_ms, uint32_t* ring_frames)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return map_error(err);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, sample_format(f->bits_per_sample)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, f->channels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, f->samples_per_sec, 0) < 0)
        return SOUND_ERR_BAD_FORMAT;
    // 400 ms of ring in 100 ms periods: few wake-ups here and in the sound
    // server's client, and still less than the 32 frames the caller may
    // queue (743 ms of 1024-sample frames at 44.1 kHz).
    unsigned buffer_us = 400000, period_us = 100000;
    int dir = 0;
    (void)snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir);
    dir = 0;
    (void)snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir);
    err = snd_pcm_hw_params(pcm, hw);
    if (err < 0)
        return map_error(err);

    snd_pcm_uframes_t buffer_size = 0, period_size = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);
    snd_pcm_hw_params_get_period_size(hw, &period_size, &dir);
    long quarter_ms = static_cast<long>(buffer_size * 1000u / f->samples_per_sec / 4u);
    *tick_ms = static_cast<int>(std::max(1L, std::min<long>(quarter_ms, max_tick_ms)));
    *ring_frames = static_cast<uint32_t>(std::max<snd_pcm_uframes_t>(buffer_size, 1));

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    if (err < 0)
        return map_error(err);
    // Starts by itself when the ring is full; the device thread starts it
    // earlier when nothing more is coming.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer_size);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period_size ? period_size : 1);
    err = snd_pcm_sw_params(pcm, sw);
    if (err < 0)
        return map_error(err);
    return SOUND_OK;
}

// 5.1 and 7.1 arrive in WAV order; asks the PCM to take them so. False when
// it cannot, and the device thread reorders instead.
bool set_wav_channel_map(snd_pcm_t* pcm, uint32_t channels)
{
    static const unsigned wav_positions[8] = {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE,
                                              SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_SL, SND_CHMAP_SR};
    snd_pcm_chmap_t* map =
        static_cast<snd_pcm_chmap_t*>(malloc(sizeof(snd_pcm_chmap_t) + channels * sizeof(unsigned)));
    if (!map)
        return false;
    map->channels = channels;
    for (uint32_t c = 0; c < channels; c++)
        map->pos[c] = wav_positions[c];
    bool ok = snd_pcm_set_chmap(pcm, map) == 0;
    free(map);
    if (!ok)
        return false;
    // Some plugins accept any map and ignore it; trust only one that reads back.
    snd_pcm_chmap_t* now = snd_pcm_get_chmap(pcm);
    if (!now)
        return false;
    ok = now->channels == channels;
    for (uint32_t c = 0; ok && c < channels; c++)
        ok = now->pos[c] == wav_positions[c];
    free(now);
    return ok;
}

int alsa_device_count(void)
{
    silence_alsa();
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == 0) {
        snd_pcm_close(pcm);
        return 1;
    }
    // Busy still means present.
    return (err == -EBUSY || err == -EAGAIN) ? 1 : 0;
}

int alsa_open(SoundDevice** device, const SoundFormat* f, SoundCallback callback, uintptr_t instance)
{
    silence_alsa();
    if (!device || !f || !callback)
        return SOUND_ERR_UNKNOWN;
    if (f->format_tag != SOUND_FORMAT_PCM || f->channels == 0 || f->samples_per_sec == 0 ||
        sample_format(f->bits_per_sample) == SND_PCM_FORMAT_UNKNOWN ||
        f->block_align != f->channels * (f->bits_per_sample / 8u))
        return SOUND_ERR_BAD_FORMAT;

    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return err == -EINVAL ? SOUND_ERR_UNKNOWN : map_error(err);
    int tick_ms = max_tick_ms;
    uint32_t ring_frames = 0;
    int code = configure(pcm, f, &tick_ms, &ring_frames);
    if (code != SOUND_OK) {
        snd_pcm_close(pcm);
        return code;
    }
    bool reorder = false;
    if (f->channels == 6 || f->channels == 8)
        reorder = !set_wav_channel_map(pcm, f->channels);

    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        snd_pcm_close(pcm);
        return errno == ENOMEM ? SOUND_ERR_NO_MEM : SOUND_ERR_UNKNOWN;
    }
    AlsaDevice* d = new (std::nothrow) AlsaDevice();
    if (!d) {
        ::close(fd);
        snd_pcm_close(pcm);
        return SOUND_ERR_NO_MEM;
    }
    d->base.ops = alsa_sound_device_ops();
    d->pcm = pcm;
    d->callback = callback;
    d->instance = instance;
    d->rate = f->samples_per_sec;
    d->channels = f->channels;
    d->sample_bytes = f->bits_per_sample / 8u;
    d->frame_bytes = f->block_align;
    d->reorder = reorder;
    d->wake_fd = fd;
    d->tick_ms = tick_ms;
    d->ring_frames = ring_frames;
    d->outstanding = 0;
    d->wake_on_write = true;
    d->reset_requested = false;
    d->quit = false;
    // std::thread reports a failure to create the thread only by throwing.
    try {
        d->thread = std::thread(device_thread, d);
    } catch (const std::system_error&) {
        ::close(fd);
        snd_pcm_close(pcm);
        delete d;
        return SOUND_ERR_NO_MEM;
    }
    *device = &d->base;
    callback(&d->base, SOUND_MSG_OPEN, instance, 0, 0);
    return SOUND_OK;
}

int alsa_prepare(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    if (!device || !h || size != SOUND_BUFFER_HEADER_SIZE)
        return SOUND_ERR_UNKNOWN;
    h->flags |= SOUND_BUFFER_PREPARED;
    return SOUND_OK;
}

int alsa_write(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    if (!device || !h || size != SOUND_BUFFER_HEADER_SIZE)
        return SOUND_ERR_UNKNOWN;
    if (!(h->flags & SOUND_BUFFER_PREPARED))
        return SOUND_ERR_UNPREPARED;
    if (h->flags & SOUND_BUFFER_IN_QUEUE)
        return SOUND_ERR_STILL_PLAYING;
    AlsaDevice* d = alsa(device);
    h->flags = (h->flags | SOUND_BUFFER_IN_QUEUE) & ~SOUND_BUFFER_DONE;
    bool needed;
    {
        std::lock_guard<std::mutex> hold(d->mutex);
        d->incoming.push_back(h);
        d->outstanding++;
        needed = d->wake_on_write;
    }
    if (needed)
        wake(d);
    return SOUND_OK;
}

int alsa_unprepare(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    if (!device || !h || size != SOUND_BUFFER_HEADER_SIZE)
        return SOUND_ERR_UNKNOWN;
    if (h->flags & SOUND_BUFFER_IN_QUEUE)
        return SOUND_ERR_STILL_PLAYING;
    h->flags &= ~SOUND_BUFFER_PREPARED;
    return SOUND_OK;
}

int alsa_reset(SoundDevice* device)
{
    if (!device)
        return SOUND_ERR_INVALID_HANDLE;
    AlsaDevice* d = alsa(device);
    std::unique_lock<std::mutex> hold(d->mutex);
    d->reset_requested = true;
    wake(d);
    d->changed.wait(hold, [d] { return !d->reset_requested; });
    return SOUND_OK;
}

int alsa_close(SoundDevice* device)
{
    if (!device)
        return SOUND_ERR_INVALID_HANDLE;
    AlsaDevice* d = alsa(device);
    {
        std::lock_guard<std::mutex> hold(d->mutex);
        if (d->outstanding > 0)
            return SOUND_ERR_STILL_PLAYING;
        d->quit = true;
    }
    wake(d);
    d->thread.join();
    snd_pcm_drop(d->pcm);
    snd_pcm_close(d->pcm);
    ::close(d->wake_fd);
    SoundCallback callback = d->callback;
    uintptr_t instance = d->instance;
    callback(&d->base, SOUND_MSG_CLOSE, instance, 0, 0);
    delete d;
    return SOUND_OK;
}

const SoundDeviceOps alsa_ops = {
    alsa_device_count, alsa_open, alsa_prepare, alsa_write, alsa_unprepare, alsa_reset, alsa_close,
};

} // namespace

const SoundDeviceOps* alsa_sound_device_ops(void)
{
    return &alsa_ops;
}
