// The bounded hand-over of decoded frames from a job's decoding thread to its
// output thread: a ring of slots, each holding a copy of one frame, so that
// the decoder may overwrite its own buffer at once. One producer, one
// consumer. A side that must wait polls with a short sleep: waking the other
// side once per frame would cost the decoding thread more than the copy. Only
// the close wakes the readers, so that a job ends without a last sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <neaacdec.h>

enum {
    HANDOVER_SLOTS = 256, // frames in flight: 10 ms of decoding, for a writer held up
    HANDOVER_POLL_MS = 1, // the sleep of a side that finds nothing to do
};

struct HandoverFrame {
    NeAACDecFrameInfo info; // as the decoder reported the frame
    void* samples;          // a copy of its samples
    uint32_t bytes;         // held in `samples`
    uint32_t capacity;      // of `samples`; grown, never shrunk
};

struct FrameHandover {
    HandoverFrame slots[HANDOVER_SLOTS];
    std::atomic<uint64_t> put;  // frames put in since the start; the producer's
    std::atomic<uint64_t> done; // frames done with; the consumer's
    std::atomic<int> closed;    // no more frames come
    std::mutex nap_lock;        // the consumer's sleep, cut short by the close
    std::condition_variable nap;
};

// An empty hand-over; its slots get memory as frames arrive.
void handover_init(FrameHandover* handover);

// Producer: copies `bytes` of `samples` and the frame's information into the
// next free slot, first waiting while every slot is full. 0, or -1 when no
// memory can be had for a frame larger than the slot's (nothing is put).
int handover_put(FrameHandover* handover, const void* samples, uint32_t bytes, const NeAACDecFrameInfo* info);

// Producer: no more frames come; the consumer takes what is left, then null.
void handover_close(FrameHandover* handover);

// Consumer: the oldest frame not yet taken, waiting for one; null once the
// producer has closed and every frame has been taken.
HandoverFrame* handover_take(FrameHandover* handover);

// A second reader beside the consumer: frame `index` (counted from the
// start) once it has been put in, waiting for it; null once the producer has
// closed before putting it in. The slot stays the reader's to read until the
// consumer is done with it, so the consumer must wait for the reader before
// calling handover_done for that frame.
HandoverFrame* handover_peek(FrameHandover* handover, uint64_t index);

// Consumer: finished with the frame handover_take gave; its slot is free.
void handover_done(FrameHandover* handover);

// Frees the slots' memory. Neither side may use the hand-over any more.
void handover_release(FrameHandover* handover);
