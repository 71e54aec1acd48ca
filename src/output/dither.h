// Dithering float frames to 16 bits with libswresample: one mono dither
// state per channel, running on across the frames of one file, and for the
// noise-shaped formats the channels shared out to groups, each but the first
// shaped on a thread of its own beside the output thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "output/frame_handover.h"
#include "platform/av_library.h"

struct FrameDither;

// The libswresample dither method used for OutputFormat `code` (6 to 9) at
// `sample_rate`; 0 for any other code.
int dither_method_for(int32_t code, uint32_t sample_rate);

// The dither states of one file, made lazily per channel; null when there is
// no memory (frames are then rounded).
FrameDither* dither_create(const AvResampleLibrary* av, int method, uint32_t sample_rate, uint32_t channels);

// Starts the threads of the groups after the first, which read every frame
// of `handover` beside its consumer; once `*failed` is set they only pass the
// frames on. A group whose thread cannot be created is shaped by the caller.
void dither_start_threads(FrameDither* d, FrameHandover* handover, const std::atomic<int>* failed);

// Dithers frame `index` of the hand-over (any index when no threads run) into
// `out`: the groups without a thread here, the others' channels collected.
// A frame the states cannot take, and a channel libswresample fails, is
// rounded as the library's own 16-bit output would be.
void dither_frame(FrameDither* d, const float* in, int16_t* out, uint32_t count, uint32_t channels,
                  uint64_t index);

// Until every threaded group is through with frame `index`, whose slot the
// consumer may then hand back.
void dither_wait(FrameDither* d, uint64_t index);

// After the hand-over is closed: ends the groups' threads.
void dither_join_threads(FrameDither* d);

// After dither_join_threads; null is let be.
void dither_release(FrameDither* d);
