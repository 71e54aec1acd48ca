// Playback on the default sound device: a bounded queue of at most 32
// buffers, one decoded frame each. Worker thread only (the completion
// callback runs on the device's thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/sound_device.h"

// Opens the device for 16-bit PCM at `sample_rate`. 0 when open, -1 after a
// message box saying why not.
int playback_open(double sample_rate, uint16_t bits, uint16_t channels);

// Queues a copy of `byte_count` bytes of interleaved little-endian samples,
// waiting while 32 buffers are queued. The byte count, or -1 when the frame
// was skipped.
int playback_submit(const void* samples, uint32_t byte_count);

// Waits until everything queued has played, then closes the device. Returns
// at once when no device is open. Always 0.
int playback_finish(void);

enum { PLAYBACK_MAX_QUEUED = 32 };

// The one playback state of the process.
struct PlaybackState {
    SoundDevice* device;  // null while closed
    std::mutex* lock;     // exists from a successful open to the matching finish
    SoundBufferHeader* finished[PLAYBACK_MAX_QUEUED]; // guarded by lock
    std::atomic<int32_t> top;    // entries on `finished`; changed under lock
    std::atomic<int32_t> queued; // written and not yet released; changed under lock
};

extern PlaybackState playback_state;

// Test hook: the services playback uses. A null field (or a null record)
// selects the default: ALSA, a real sleep, malloc/calloc and free.
struct PlaybackServices {
    const SoundDeviceOps* device;
    void (*sleep_ms)(uint32_t ms);
    // zero_fill: 1 for the header, 0 for the data copy. Null on failure.
    void* (*allocate)(size_t size, int zero_fill);
    void (*release)(void* block);
};

void playback_set_services(const PlaybackServices* services);

