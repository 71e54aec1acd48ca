// Playback on the default sound device: a bounded queue of at most 32
// buffers, one decoded frame each. Worker thread only (the completion
// callback runs on the device's thread).
#pragma once

#include <cstdint>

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
