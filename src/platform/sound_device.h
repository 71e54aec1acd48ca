// The sound-device operations: the default output device, fed with buffers
// that are played in order without gaps and handed back one by one through a
// completion callback. ALSA is one implementation, the simulated device in
// tests/fakes/fake_sound_device.h the other.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the operations. The numbering is the wave-out one, which the
// playback messages are keyed on.
enum : int {
    SOUND_OK = 0,
    SOUND_ERR_UNKNOWN = 1,    // any failure without a more specific code
    SOUND_ERR_BAD_DEVICE = 2, // no such device
    SOUND_ERR_ALLOCATED = 4,  // the device is busy (open elsewhere)
    SOUND_ERR_INVALID_HANDLE = 5,
    SOUND_ERR_NO_DRIVER = 6,
    SOUND_ERR_NO_MEM = 7,
    SOUND_ERR_BAD_FORMAT = 32,    // the device refuses the format
    SOUND_ERR_STILL_PLAYING = 33, // buffer (or device) still has buffers queued
    SOUND_ERR_UNPREPARED = 34,    // write of a buffer that was not prepared
    SOUND_ERR_SYNC = 35,
    // Ours, beyond the wave-out set:
    SOUND_ERR_PENDING = 64,        // the open has not settled yet (see opened)
    SOUND_ERR_NOT_RESPONDING = 65, // the device gave no sign of life in time
};

// Messages of the completion callback.
enum : uint32_t {
    SOUND_MSG_OPEN = 955,  // sent during open
    SOUND_MSG_CLOSE = 956, // sent during close
    SOUND_MSG_DONE = 957,  // param1 is the finished buffer's header
};

// The device format: linear PCM, interleaved.
struct SoundFormat {
    uint16_t format_tag; // 1: PCM; anything else is refused
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align; // bytes per frame
    uint16_t bits_per_sample;
    uint16_t extra_size; // 0
};

enum : uint16_t { SOUND_FORMAT_PCM = 1 };

// A buffer header. The owner fills `data` and `length` and leaves the rest 0;
// `flags` belongs to the device from prepare to unprepare.
struct SoundBufferHeader {
    char* data;
    uint32_t length;   // bytes, a whole number of frames
    uint32_t flags;    // SOUND_BUFFER_*
    uint64_t user;     // free for the owner
    uint64_t reserved; // 0
};

enum : uint32_t {
    SOUND_BUFFER_DONE = 1u, // set when the device hands the buffer back
    SOUND_BUFFER_PREPARED = 2u,
    SOUND_BUFFER_IN_QUEUE = 16u,
};

// The size argument of prepare, write and unprepare: sizeof the header.
enum : uint32_t { SOUND_BUFFER_HEADER_SIZE = sizeof(SoundBufferHeader) };

// An open device. Each implementation extends it with its own fields.
struct SoundDevice {
    const struct SoundDeviceOps* ops;
};

// Runs on a thread of the device's. It must make no device calls.
typedef void (*SoundCallback)(SoundDevice* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                              uintptr_t param2);

// The operations. All but device_count return SOUND_OK or a SOUND_ERR_ code.
// All calls for one device come from one thread (the owner's).
//
// No operation waits for the sound server without a bound: a server that
// stops answering must not take its caller with it. open returns before the
// device is ready (opened says when it is), and reset and close return at
// once even when the device is stuck; what is left to do with the server
// the device finishes on a thread of its own.
struct SoundDeviceOps {
    // Number of output devices; 0 when there is none that could be opened.
    // Answers within a quarter of a second; a device too slow to tell counts.
    int (*device_count)(void);
    // Starts opening the default device for `format` and sets *device; or
    // fails at once (a format it never takes) and leaves *device alone.
    int (*open)(SoundDevice** device, const SoundFormat* format, SoundCallback callback, uintptr_t instance);
    // Waits at most `wait_ms` for the open to settle: SOUND_OK once the
    // device is ready, SOUND_ERR_PENDING while it is still opening, else why
    // it failed. A device whose open failed or is given up is still closed.
    int (*opened)(SoundDevice* device, uint32_t wait_ms);
    // Makes a filled header usable by the device.
    int (*prepare)(SoundDevice* device, SoundBufferHeader* header, uint32_t header_size);
    // Queues a prepared buffer behind those already queued; returns at once.
    // The callback gets SOUND_MSG_DONE for it once its sound has been played
    // (or it was dropped by reset); buffers come back in the order written.
    int (*write)(SoundDevice* device, SoundBufferHeader* header, uint32_t header_size);
    // Releases the device's hold on a header; SOUND_ERR_STILL_PLAYING while
    // it is queued.
    int (*unprepare)(SoundDevice* device, SoundBufferHeader* header, uint32_t header_size);
    // Stops at once and hands every queued buffer back through the callback
    // before returning (on the caller's thread, when the device is stuck).
    int (*reset)(SoundDevice* device);
    // Closes the device; SOUND_ERR_STILL_PLAYING while buffers are queued.
    // After a successful close no callback comes any more and the device
    // touches no header again.
    int (*close)(SoundDevice* device);
};

// The real device: ALSA's "default" PCM.
const SoundDeviceOps* alsa_sound_device_ops(void);
