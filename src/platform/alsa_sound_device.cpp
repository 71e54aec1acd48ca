// The sound device on ALSA's "default" PCM (which reaches PulseAudio or
// PipeWire on a desktop). A device thread owns the PCM and makes every call
// on it, from the open to the close: it writes the queued buffers back to
// back and hands each one back only when snd_pcm_delay says its last frame
// has been played. After an error it cannot recover from, it hands buffers
// back unplayed, so that no caller waits for them forever.
//
// A sound server that stops answering blocks the PCM calls that wait for a
// reply (open, drop, close) inside the plugin, with no time limit. So the
// caller never waits for the device thread: reset hands the buffers back
// itself, close leaves the thread to finish with the PCM and free the device
// whenever the server lets it, and the thread touches buffers only under the
// device's lock, so that none is touched once the caller has them back.
#include "platform/sound_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// A buffer the device has been given; `end` is the frame count written in
// total once its last frame is in the PCM.
struct Queued {
    SoundBufferHeader* header;
    uint64_t end;
};

struct AlsaDevice {
    SoundDevice base;
    SoundFormat format;
    SoundCallback callback;
    uintptr_t instance;
    uint32_t rate;
    uint32_t frame_bytes;
    uint32_t sample_bytes;
    uint32_t channels;
    int wake_fd; // eventfd: a write, a reset or the close request
    std::thread thread;

    std::mutex mutex; // guards the fields below, and every use of a header
    std::condition_variable changed;
    int open_result;          // SOUND_ERR_PENDING until the thread has opened the PCM
    std::deque<Queued> queue; // written, not yet handed back, in order
    size_t write_index;       // queue[0, write_index) is wholly in the PCM
    uint32_t write_offset;    // bytes of queue[write_index] already in the PCM
    uint64_t generation;      // raised by every reset: earlier positions are void
    uint64_t writes;          // buffers written since open
    bool wake_on_write;       // the thread is idle or its ring runs low
    bool drop_requested;      // a reset the thread has still to make on the PCM
    bool quit;                // closed: the thread finishes and frees the device
};

// How long the thread waits after the last write before it starts a PCM that
// has not filled up (the stream's first frames arrive in a burst).
const int start_grace_ms = 5;
// The device thread wakes every quarter of the ring, at most every 80 ms,
// while anything is in flight: it tops the ring up and hands back what has
// played since (a buffer comes back at most one tick after its end). Writes
// wake it only when it is idle or the ring runs low.
const int max_tick_ms = 80;
// device_count's patience with a trial open.
const int count_wait_ms = 250;

void silent_alsa_error(const char*, int, const char*, int, const char*, ...) { }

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

AlsaDevice* alsa(SoundDevice* device) { return reinterpret_cast<AlsaDevice*>(device); }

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

// Under the device's lock.
void hand_back(AlsaDevice* d, SoundBufferHeader* header)
{
    header->flags = (header->flags & ~SOUND_BUFFER_IN_QUEUE) | SOUND_BUFFER_DONE;
    d->callback(&d->base, SOUND_MSG_DONE, d->instance, reinterpret_cast<uintptr_t>(header), 0);
}

// Under the device's lock.
void hand_back_all(AlsaDevice* d)
{
    for (const Queued& q : d->queue)
        hand_back(d, q.header);
    d->queue.clear();
    d->write_index = 0;
    d->write_offset = 0;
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

int open_pcm(AlsaDevice* d, snd_pcm_t** pcm, int* tick_ms, uint32_t* ring_frames, bool* reorder);

// Waits until the device is closed, then lets go of the PCM and the device.
void finish_thread(AlsaDevice* d, snd_pcm_t* pcm)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            if (d->quit)
                break;
        }
        struct pollfd fd = {d->wake_fd, POLLIN, 0};
        if (poll(&fd, 1, -1) > 0 && (fd.revents & POLLIN))
            drain_wake(d);
    }
    if (pcm) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }
    ::close(d->wake_fd);
    delete d;
}

void device_thread(AlsaDevice* d)
{
    snd_pcm_t* pcm = nullptr;
    int tick_ms = max_tick_ms;
    uint32_t ring_frames = 1;
    bool reorder = false;
    int result = open_pcm(d, &pcm, &tick_ms, &ring_frames, &reorder);
    {
        std::lock_guard<std::mutex> hold(d->mutex);
        d->open_result = result;
        d->changed.notify_all();
    }
    if (result != SOUND_OK) {
        finish_thread(d, nullptr);
        return;
    }

    uint64_t written = 0;   // frames written since open
    uint64_t ring_base = 0; // frames written before the last prepare: all played
    bool broken = false;    // unrecoverable error: buffers come back unplayed
    uint64_t writes_seen = 0;
    auto last_write = std::chrono::steady_clock::now();
    const uint32_t staging_frames = ring_frames;
    std::vector<char> staging(static_cast<size_t>(staging_frames) * d->frame_bytes);

    for (;;) {
        bool drop = false;
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            if (d->quit)
                break;
            if (d->writes != writes_seen) {
                writes_seen = d->writes;
                last_write = std::chrono::steady_clock::now();
            }
            drop = d->drop_requested;
            d->drop_requested = false;
        }
        if (drop) {
            // The buffers went back with the reset; here only the PCM stops.
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
            ring_base = written;
            continue;
        }

        // Top the ring up: gather what it takes from the queued buffers into
        // one block (in ALSA's channel order) and write that in one call.
        int failures = 0;     // recoveries in this round; a PCM that keeps failing is broken
        bool pending = false; // buffers wait to be written
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(d->mutex);
                pending = d->write_index < d->queue.size();
            }
            if (broken || !pending)
                break;
            snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (++failures > 3 || snd_pcm_recover(pcm, static_cast<int>(avail), 1) < 0)
                    broken = true;
                ring_base = written;
                continue;
            }
            uint32_t room = static_cast<uint32_t>(std::min<snd_pcm_sframes_t>(avail, staging_frames));
            uint32_t gathered = 0;
            uint64_t generation;
            {
                std::lock_guard<std::mutex> hold(d->mutex);
                generation = d->generation;
                size_t index = d->write_index;
                uint32_t offset = d->write_offset;
                while (gathered < room && index < d->queue.size()) {
                    const SoundBufferHeader* h = d->queue[index].header;
                    uint32_t frames = h->length / d->frame_bytes - offset / d->frame_bytes;
                    uint32_t take = std::min(frames, room - gathered);
                    const char* src = h->data + offset;
                    char* dst = staging.data() + static_cast<size_t>(gathered) * d->frame_bytes;
                    if (reorder)
                        reorder_frames(d, src, dst, take);
                    else
                        memcpy(dst, src, static_cast<size_t>(take) * d->frame_bytes);
                    gathered += take;
                    offset = 0;
                    index++;
                }
            }
            snd_pcm_sframes_t n = 0;
            if (gathered > 0) {
                n = snd_pcm_writei(pcm, staging.data(), gathered);
                if (n == -EAGAIN)
                    n = 0;
                if (n < 0) {
                    if (++failures > 3 || snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0)
                        broken = true;
                    ring_base = written;
                    continue;
                }
            }
            written += static_cast<uint64_t>(n);
            std::lock_guard<std::mutex> hold(d->mutex);
            if (d->generation != generation)
                break; // a reset took those buffers back; the drop follows
            // Advance over what the PCM took; a buffer whose last frame is in
            // gets its end position (empty and partial-frame tails included).
            uint32_t left = static_cast<uint32_t>(n);
            while (d->write_index < d->queue.size()) {
                const SoundBufferHeader* h = d->queue[d->write_index].header;
                uint32_t frames = h->length / d->frame_bytes - d->write_offset / d->frame_bytes;
                uint32_t take = std::min(frames, left);
                left -= take;
                d->write_offset += take * d->frame_bytes;
                if (take < frames)
                    break;
                d->queue[d->write_index].end = written - left;
                d->write_index++;
                d->write_offset = 0;
            }
            pending = d->write_index < d->queue.size();
            if (static_cast<uint32_t>(n) < room || gathered == 0 || !pending)
                break;
        }

        // Frames played so far: everything before the last prepare, and of
        // the rest all but those still in the delay.
        uint64_t played = written;
        int wait_ms = -1;
        bool want_room = !broken && pending;

        if (!broken) {
            snd_pcm_state_t state = snd_pcm_state(pcm);
            if (state == SND_PCM_STATE_PREPARED && written > ring_base && !want_room) {
                auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - last_write)
                                .count();
                if (idle >= start_grace_ms) {
                    broken = snd_pcm_start(pcm) < 0;
                    state = snd_pcm_state(pcm);
                } else {
                    wait_ms = start_grace_ms - static_cast<int>(idle);
                }
            }
            if (state == SND_PCM_STATE_PREPARED) {
                played = ring_base;
            } else if (state == SND_PCM_STATE_XRUN) {
                // The ring ran empty: all written has played (whatever delay
                // the plugin still reports).
                if (snd_pcm_recover(pcm, -EPIPE, 1) < 0)
                    broken = true;
                ring_base = written;
            } else {
                snd_pcm_sframes_t delay = 0;
                int err = snd_pcm_delay(pcm, &delay);
                if (err < 0) {
                    // An underrun: the ring has played out.
                    if (snd_pcm_recover(pcm, err, 1) < 0)
                        broken = true;
                    ring_base = written;
                } else if (delay > 0) {
                    uint64_t in_ring = written - ring_base;
                    played = written - std::min<uint64_t>(in_ring, static_cast<uint64_t>(delay));
                }
            }
        }

        bool busy;
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            while (d->write_index > 0 && d->queue.front().end <= played) {
                hand_back(d, d->queue.front().header);
                d->queue.pop_front();
                d->write_index--;
            }
            if (broken)
                hand_back_all(d);
            busy = !d->queue.empty();
        }

        if (busy && wait_ms < 0)
            wait_ms = tick_ms;
        bool low = (written - played) * 1000u < static_cast<uint64_t>(d->rate) * 2u * tick_ms;
        {
            std::lock_guard<std::mutex> hold(d->mutex);
            d->wake_on_write = wait_ms < 0 || low;
            // A write that came meanwhile without waking us is taken at once.
            if (d->wake_on_write && d->writes != writes_seen)
                continue;
        }
        struct pollfd fd = {d->wake_fd, POLLIN, 0};
        if (poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN))
            drain_wake(d);
    }
    finish_thread(d, pcm);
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

// Opens and sets up the PCM for the device's format; on the device thread.
int open_pcm(AlsaDevice* d, snd_pcm_t** out, int* tick_ms, uint32_t* ring_frames, bool* reorder)
{
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return err == -EINVAL ? SOUND_ERR_UNKNOWN : map_error(err);
    int code = configure(pcm, &d->format, tick_ms, ring_frames);
    if (code != SOUND_OK) {
        snd_pcm_close(pcm);
        return code;
    }
    if (d->channels == 6 || d->channels == 8)
        *reorder = !set_wav_channel_map(pcm, d->channels);
    *out = pcm;
    return SOUND_OK;
}

// A trial open for device_count, on a thread of its own so that a server
// that does not answer cannot hold the caller; whoever is last frees it.
struct Probe {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    int present = 0;
};

void probe_thread(std::shared_ptr<Probe> probe)
{
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == 0)
        snd_pcm_close(pcm);
    std::lock_guard<std::mutex> hold(probe->mutex);
    // Busy still means present.
    probe->present = (err == 0 || err == -EBUSY || err == -EAGAIN) ? 1 : 0;
    probe->done = true;
    probe->done_changed.notify_all();
}

int alsa_device_count(void)
{
    silence_alsa();
    auto probe = std::make_shared<Probe>();
    // std::thread reports a failure to create the thread only by throwing.
    try {
        std::thread(probe_thread, probe).detach();
    } catch (const std::system_error&) {
        return 1; // the open will tell
    }
    std::unique_lock<std::mutex> hold(probe->mutex);
    if (!probe->done_changed.wait_for(hold, std::chrono::milliseconds(count_wait_ms),
                                      [&] { return probe->done; }))
        return 1; // there, but slow to answer: the open is bounded too
    return probe->present;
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

    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return errno == ENOMEM ? SOUND_ERR_NO_MEM : SOUND_ERR_UNKNOWN;
    AlsaDevice* d = new (std::nothrow) AlsaDevice();
    if (!d) {
        ::close(fd);
        return SOUND_ERR_NO_MEM;
    }
    d->base.ops = alsa_sound_device_ops();
    d->format = *f;
    d->callback = callback;
    d->instance = instance;
    d->rate = f->samples_per_sec;
    d->channels = f->channels;
    d->sample_bytes = f->bits_per_sample / 8u;
    d->frame_bytes = f->block_align;
    d->wake_fd = fd;
    d->open_result = SOUND_ERR_PENDING;
    d->write_index = 0;
    d->write_offset = 0;
    d->generation = 0;
    d->writes = 0;
    d->wake_on_write = true;
    d->drop_requested = false;
    d->quit = false;
    try {
        d->thread = std::thread(device_thread, d);
    } catch (const std::system_error&) {
        ::close(fd);
        delete d;
        return SOUND_ERR_NO_MEM;
    }
    *device = &d->base;
    callback(&d->base, SOUND_MSG_OPEN, instance, 0, 0);
    return SOUND_OK;
}

int alsa_opened(SoundDevice* device, uint32_t wait_ms)
{
    if (!device)
        return SOUND_ERR_INVALID_HANDLE;
    AlsaDevice* d = alsa(device);
    std::unique_lock<std::mutex> hold(d->mutex);
    d->changed.wait_for(hold, std::chrono::milliseconds(wait_ms),
                        [d] { return d->open_result != SOUND_ERR_PENDING; });
    return d->open_result;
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
    AlsaDevice* d = alsa(device);
    std::lock_guard<std::mutex> hold(d->mutex);
    if (!(h->flags & SOUND_BUFFER_PREPARED))
        return SOUND_ERR_UNPREPARED;
    if (h->flags & SOUND_BUFFER_IN_QUEUE)
        return SOUND_ERR_STILL_PLAYING;
    h->flags = (h->flags | SOUND_BUFFER_IN_QUEUE) & ~SOUND_BUFFER_DONE;
    d->queue.push_back(Queued{h, 0});
    d->writes++;
    if (d->wake_on_write)
        wake(d);
    return SOUND_OK;
}

int alsa_unprepare(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    if (!device || !h || size != SOUND_BUFFER_HEADER_SIZE)
        return SOUND_ERR_UNKNOWN;
    std::lock_guard<std::mutex> hold(alsa(device)->mutex);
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
    std::lock_guard<std::mutex> hold(d->mutex);
    hand_back_all(d);
    d->generation++;
    d->drop_requested = true;
    wake(d);
    return SOUND_OK;
}

int alsa_close(SoundDevice* device)
{
    if (!device)
        return SOUND_ERR_INVALID_HANDLE;
    AlsaDevice* d = alsa(device);
    SoundCallback callback = d->callback;
    uintptr_t instance = d->instance;
    {
        std::lock_guard<std::mutex> hold(d->mutex);
        if (!d->queue.empty())
            return SOUND_ERR_STILL_PLAYING;
        // From here the thread owns the device: it frees it once the PCM is
        // closed, which a stuck server may delay for as long as it likes.
        d->thread.detach();
        d->quit = true;
        wake(d); // under the lock: the thread cannot be gone before this
    }
    callback(device, SOUND_MSG_CLOSE, instance, 0, 0);
    return SOUND_OK;
}

const SoundDeviceOps alsa_ops = {
    alsa_device_count, alsa_open,      alsa_opened, alsa_prepare,
    alsa_write,        alsa_unprepare, alsa_reset,  alsa_close,
};

} // namespace

const SoundDeviceOps* alsa_sound_device_ops(void) { return &alsa_ops; }
