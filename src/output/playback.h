// Playback on the default sound device: a bounded queue of at most 32
// buffers, one decoded frame each. One job's thread at a time (the
// completion callback runs on the device's thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/sound_device.h"

// No wait of playback is unbounded. A device that hands nothing back for
// PLAYBACK_STALL_LIMIT_MS while buffers wait (or does not finish opening in
// that time) is given up; while the stop request is set, playback gives up on
// a device that has been silent for PLAYBACK_STOP_PATIENCE_MS.
enum { PLAYBACK_STALL_LIMIT_MS = 5000, PLAYBACK_STOP_PATIENCE_MS = 300 };

// Opens the device for 16-bit PCM at `sample_rate`. 0 when open, -1 after a
// message box saying why not (none when the stop request ended the wait).
// `stop` (null: none) is the job's stop request, which the waits of this
// open and of every later call until the finish honour.
int playback_open(double sample_rate, uint16_t bits, uint16_t channels, const std::atomic<int32_t>* stop);

enum { PLAYBACK_DEVICE_LOST = -2 };

// Queues a copy of `byte_count` bytes of interleaved little-endian samples,
// waiting while 32 buffers are queued. The byte count; -1 when the frame was
// skipped (also when the stop request ended the wait); PLAYBACK_DEVICE_LOST
// when the device stopped responding: that was reported through the
// ErrorSink, the device is closed, and the job should end.
int playback_submit(const void* samples, uint32_t byte_count);

// Waits until everything queued has played, then closes the device. Returns
// at once when no device is open. A device that stops responding meanwhile
// is reported through the ErrorSink and closed all the same. Always 0.
int playback_finish(void);

enum { PLAYBACK_MAX_QUEUED = 32 };

// The one playback state of the process.
struct PlaybackState {
    SoundDevice* device;                              // null while closed
    std::mutex* lock;                                 // exists from a successful open to the matching finish
    SoundBufferHeader* finished[PLAYBACK_MAX_QUEUED]; // guarded by lock
    std::atomic<int32_t> top;                         // entries on `finished`; changed under lock
    std::atomic<int32_t> queued;                      // written and not yet released; changed under lock
    uint64_t last_return_ms;                          // when the device last handed a buffer back (or opened)
    const std::atomic<int32_t>* stop;                 // the job's stop request, or null
};

extern PlaybackState playback_state;

// Test hook: the services playback uses. A null field (or a null record)
// selects the default: ALSA, a real sleep, malloc/calloc and free, the
// steady clock.
struct PlaybackServices {
    const SoundDeviceOps* device;
    void (*sleep_ms)(uint32_t ms);
    // zero_fill: 1 for the header, 0 for the data copy. Null on failure.
    void* (*allocate)(size_t size, int zero_fill);
    void (*release)(void* block);
    uint64_t (*now_ms)(void); // a monotonic clock, for the bounds above
};

void playback_set_services(const PlaybackServices* services);
