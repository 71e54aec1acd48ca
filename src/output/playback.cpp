// Playback on the default sound device: every submitted frame becomes one
// device buffer; at most 32 are queued, finished ones come back through the
// completion callback and are released lazily by the worker. A device that
// stops handing buffers back is given up after a bound, never waited on.
#include "output/playback.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <sys/resource.h>

#include "job/error_sink.h"
#include "job/messages.h"
#include "platform/message_box.h"

PlaybackState playback_state;

// Wait of playback_submit while the queue is full.
static const uint32_t full_queue_retry_ms = 26;
// How long one look at an open still in progress may wait.
static const uint32_t open_poll_ms = 20;

static void real_sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

static void* default_allocate(size_t size, int zero_fill)
{
    // One byte at least, so that an empty frame is not mistaken for a failure.
    if (size == 0)
        size = 1;
    return zero_fill ? calloc(1, size) : malloc(size);
}

static void default_release(void* block) { free(block); }

static uint64_t steady_now_ms(void)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

static PlaybackServices services = {nullptr, real_sleep_ms, default_allocate, default_release, steady_now_ms};

void playback_set_services(const PlaybackServices* s)
{
    services.device = s ? s->device : nullptr;
    services.sleep_ms = (s && s->sleep_ms) ? s->sleep_ms : real_sleep_ms;
    services.allocate = (s && s->allocate) ? s->allocate : default_allocate;
    services.release = (s && s->release) ? s->release : default_release;
    services.now_ms = (s && s->now_ms) ? s->now_ms : steady_now_ms;
}

// The device's completion callback. Acts only on SOUND_MSG_DONE, whose
// param1 is the finished buffer's header: pushes it onto the finished-buffer
// stack. Makes no device call and releases nothing.
static void playback_callback(SoundDevice* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                              uintptr_t param2);

// Pops every finished buffer, unprepares it and frees its data copy and its
// header. Worker thread only (the only one that lowers `top`).
static void release_finished_buffers(void);

// Thin wrappers over the device table; every device call goes through them.

static const SoundDeviceOps* device_ops(void)
{
    return services.device ? services.device : alsa_sound_device_ops();
}

static int sound_device_count(void) { return device_ops()->device_count(); }

static int sound_open(SoundDevice** device, const SoundFormat* format)
{
    return device_ops()->open(device, format, playback_callback, 0);
}

// The two calls on a device that is not yet playback's.
static int sound_opened(SoundDevice* device, uint32_t wait_ms)
{
    return device->ops->opened(device, wait_ms);
}

static int sound_close_unopened(SoundDevice* device) { return device->ops->close(device); }

static int sound_prepare(SoundBufferHeader* header)
{
    assert(playback_state.device);
    return playback_state.device->ops->prepare(playback_state.device, header, SOUND_BUFFER_HEADER_SIZE);
}

static int sound_write(SoundBufferHeader* header)
{
    assert(playback_state.device);
    return playback_state.device->ops->write(playback_state.device, header, SOUND_BUFFER_HEADER_SIZE);
}

static int sound_unprepare(SoundBufferHeader* header)
{
    assert(playback_state.device);
    return playback_state.device->ops->unprepare(playback_state.device, header, SOUND_BUFFER_HEADER_SIZE);
}

static int sound_reset(void)
{
    assert(playback_state.device);
    return playback_state.device->ops->reset(playback_state.device);
}

static int sound_close(void)
{
    assert(playback_state.device);
    return playback_state.device->ops->close(playback_state.device);
}

static void show_message(const char* text)
{
    platform_message_box(MSG_DEVICE_CAPTION, text, MESSAGE_BOX_WARNING);
}

static const char* open_error_text(int code)
{
    switch (code) {
    case SOUND_ERR_BAD_DEVICE:
        return MSG_DEVICE_OUT_OF_RANGE;
    case SOUND_ERR_ALLOCATED:
        return MSG_DEVICE_ALLOCATED;
    case SOUND_ERR_NO_DRIVER:
        return MSG_NO_DRIVER;
    case SOUND_ERR_NO_MEM:
        return MSG_NO_MEMORY;
    case SOUND_ERR_BAD_FORMAT:
        return MSG_BAD_FORMAT;
    case SOUND_ERR_SYNC:
        return MSG_SYNCHRONOUS;
    case SOUND_ERR_NOT_RESPONDING:
        return MSG_DEVICE_NOT_RESPONDING;
    default:
        return MSG_UNKNOWN_MEDIA_ERROR;
    }
}

// Raises every thread of the process (Linux priorities are per thread, and
// the device's thread already exists) to a high priority. Never lowers one;
// a refusal (no privilege) is ignored.
static void raise_process_priority(void)
{
    const int high = -10;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        errno = 0;
        int now = getpriority(PRIO_PROCESS, 0);
        if (errno == 0 && now > high)
            (void)setpriority(PRIO_PROCESS, 0, high);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long tid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || tid <= 0)
            continue;
        errno = 0;
        int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0 && now > high)
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), high);
    }
    closedir(dir);
}

static int stop_requested(void)
{
    const std::atomic<int32_t>* stop = playback_state.stop;
    return stop && stop->load() != 0;
}

// Not a device code: the stop request ended the wait for the open.
static const int gave_up_on_stop = -1;

static int wait_until_opened(SoundDevice* device)
{
    uint64_t start = services.now_ms();
    for (;;) {
        int code = sound_opened(device, open_poll_ms);
        if (code != SOUND_ERR_PENDING)
            return code;
        if (stop_requested())
            return gave_up_on_stop;
        if (services.now_ms() - start >= PLAYBACK_STALL_LIMIT_MS)
            return SOUND_ERR_NOT_RESPONDING;
    }
}

int playback_open(double sample_rate, uint16_t bits, uint16_t channels, const std::atomic<int32_t>* stop)
{
    playback_state.stop = stop;
    if (sound_device_count() == 0) {
        show_message(MSG_NO_DEVICE);
        return -1;
    }

    SoundFormat format = {};
    format.format_tag = SOUND_FORMAT_PCM;
    format.channels = channels;
    // Truncated toward zero; out-of-range rates (negative, NaN) become 0 and
    // are refused by the device rather than being undefined here.
    format.samples_per_sec =
        (sample_rate >= 0.0 && sample_rate < 4294967296.0) ? static_cast<uint32_t>(sample_rate) : 0u;
    format.avg_bytes_per_sec =
        format.samples_per_sec * static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits) / 8u;
    format.block_align = static_cast<uint16_t>(static_cast<uint32_t>(channels) * bits / 8u);
    format.bits_per_sample = bits;
    format.extra_size = 0;

    SoundDevice* device = nullptr;
    int code = sound_open(&device, &format);
    if (code == SOUND_OK && device) {
        code = wait_until_opened(device);
        if (code != SOUND_OK) {
            sound_close_unopened(device);
            device = nullptr;
        }
    }
    if (code == gave_up_on_stop)
        return -1;
    if (code != SOUND_OK || !device) {
        show_message(open_error_text(code == SOUND_OK ? SOUND_ERR_UNKNOWN : code));
        return -1;
    }
    playback_state.device = device;
    playback_state.last_return_ms = services.now_ms();
    sound_reset();
    playback_state.lock = new std::mutex;
    raise_process_priority();
    return 0;
}

static void playback_callback(SoundDevice*, uint32_t message, uintptr_t, uintptr_t param1, uintptr_t)
{
    if (message != SOUND_MSG_DONE)
        return;
    std::mutex* lock = playback_state.lock;
    SoundBufferHeader* header = reinterpret_cast<SoundBufferHeader*>(param1);
    if (!lock || !header)
        return;
    std::lock_guard<std::mutex> hold(*lock);
    int32_t top = playback_state.top.load(std::memory_order_relaxed);
    // A device never returns more buffers than were queued; a stack overrun
    // here would corrupt the state, so a surplus return is dropped.
    if (top >= PLAYBACK_MAX_QUEUED)
        return;
    playback_state.finished[top] = header;
    playback_state.top.store(top + 1, std::memory_order_release);
}

static void release_buffer(SoundBufferHeader* header)
{
    services.release(header->data);
    services.release(header);
}

static void release_finished_buffers(void)
{
    if (playback_state.top.load(std::memory_order_acquire) > 0)
        playback_state.last_return_ms = services.now_ms();
    // Only this function lowers top, so the test outside the lock is safe.
    while (playback_state.top.load(std::memory_order_acquire) > 0) {
        SoundBufferHeader* header;
        {
            std::lock_guard<std::mutex> hold(*playback_state.lock);
            int32_t top = playback_state.top.load(std::memory_order_relaxed) - 1;
            header = playback_state.finished[top];
            playback_state.finished[top] = nullptr;
            playback_state.top.store(top, std::memory_order_relaxed);
            playback_state.queued.fetch_sub(1, std::memory_order_relaxed);
        }
        sound_unprepare(header);
        release_buffer(header);
    }
}

// How long the device has handed nothing back.
static uint64_t silent_ms(void) { return services.now_ms() - playback_state.last_return_ms; }

// Takes every buffer back from the device (a reset does not wait for the
// device) and closes it.
static void close_device(void)
{
    sound_reset();
    release_finished_buffers();
    sound_close();
    playback_state.device = nullptr;

    delete playback_state.lock;
    playback_state.lock = nullptr;
    playback_state.queued.store(0);
}

static void give_up_device(void)
{
    close_device();
    // The report may wait for the user (a message box); the device is gone by
    // then. No system call failed, so no errno text goes with it.
    errno = 0;
    current_error_sink()(MSG_DEVICE_STOPPED);
}

int playback_submit(const void* samples, uint32_t byte_count)
{
    // Without an open device there is nothing to queue on (the open failed
    // and the caller carried on).
    if (!playback_state.device)
        return -1;

    for (;;) {
        release_finished_buffers();
        if (playback_state.queued.load(std::memory_order_acquire) < PLAYBACK_MAX_QUEUED)
            break;
        if (silent_ms() >= PLAYBACK_STALL_LIMIT_MS) {
            give_up_device();
            return PLAYBACK_DEVICE_LOST;
        }
        // The decode loop ends at this frame; the drain decides what plays.
        if (stop_requested())
            return -1;
        services.sleep_ms(full_queue_retry_ms);
    }

    char* data = static_cast<char*>(services.allocate(byte_count, 0));
    if (!data) {
        show_message(MSG_NO_SOUND_MEMORY);
        return -1;
    }
    if (byte_count > 0)
        memcpy(data, samples, byte_count);

    SoundBufferHeader* header =
        static_cast<SoundBufferHeader*>(services.allocate(sizeof(SoundBufferHeader), 1));
    if (!header) {
        services.release(data);
        return -1;
    }
    header->data = data;
    header->length = byte_count;

    if (sound_prepare(header) != SOUND_OK) {
        release_buffer(header);
        return -1;
    }
    if (sound_write(header) != SOUND_OK) {
        sound_unprepare(header);
        release_buffer(header);
        return -1;
    }

    {
        std::lock_guard<std::mutex> hold(*playback_state.lock);
        // A device idle until now has had no chance to hand anything back.
        if (playback_state.queued.fetch_add(1, std::memory_order_relaxed) == 0)
            playback_state.last_return_ms = services.now_ms();
    }
    return static_cast<int>(byte_count);
}

int playback_finish(void)
{
    if (!playback_state.device) {
        playback_state.queued.store(0);
        return 0;
    }

    // Everything queued plays to its end, also after a stop request, as
    // long as the device keeps handing buffers back.
    for (;;) {
        int32_t queued = playback_state.queued.load(std::memory_order_acquire);
        if (queued <= 0)
            break;
        uint64_t silent = silent_ms();
        if (silent >= PLAYBACK_STALL_LIMIT_MS) {
            give_up_device();
            return 0;
        }
        if (stop_requested() && silent >= PLAYBACK_STOP_PATIENCE_MS)
            break;
        services.sleep_ms(static_cast<uint32_t>(queued));
        release_finished_buffers();
    }

    close_device();
    return 0;
}
