// The decoded-frame hand-over between a job's two threads. A slot between
// `done` and `put` belongs to the consumer, every other slot to the producer;
// the release store of a counter hands its slot over, so samples are copied
// in and out without a lock.
#include "output/frame_handover.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

static void nap(void) { std::this_thread::sleep_for(std::chrono::milliseconds(HANDOVER_POLL_MS)); }

void handover_init(FrameHandover* handover)
{
    for (HandoverFrame& slot : handover->slots) {
        std::memset(&slot.info, 0, sizeof slot.info);
        slot.samples = nullptr;
        slot.bytes = 0;
        slot.capacity = 0;
    }
    handover->put.store(0);
    handover->done.store(0);
    handover->closed.store(0);
}

int handover_put(FrameHandover* handover, const void* samples, uint32_t bytes, const NeAACDecFrameInfo* info)
{
    uint64_t index = handover->put.load(std::memory_order_relaxed);
    while (index - handover->done.load(std::memory_order_acquire) == HANDOVER_SLOTS)
        nap();
    HandoverFrame* slot = &handover->slots[index % HANDOVER_SLOTS];
    if (slot->capacity < bytes) {
        void* bigger = std::realloc(slot->samples, bytes);
        if (!bigger)
            return -1;
        slot->samples = bigger;
        slot->capacity = bytes;
    }
    if (bytes > 0)
        std::memcpy(slot->samples, samples, bytes);
    slot->bytes = bytes;
    slot->info = *info;
    handover->put.store(index + 1, std::memory_order_release);
    return 0;
}

void handover_close(FrameHandover* handover)
{
    std::lock_guard<std::mutex> hold(handover->nap_lock);
    handover->closed.store(1, std::memory_order_release);
    handover->nap.notify_all();
}

HandoverFrame* handover_take(FrameHandover* handover)
{
    return handover_peek(handover, handover->done.load(std::memory_order_relaxed));
}

HandoverFrame* handover_peek(FrameHandover* handover, uint64_t index)
{
    for (;;) {
        // `closed` before `put`: once closed is seen, so is the last frame.
        int closed = handover->closed.load(std::memory_order_acquire);
        if (handover->put.load(std::memory_order_acquire) > index)
            return &handover->slots[index % HANDOVER_SLOTS];
        if (closed)
            return nullptr;
        std::unique_lock<std::mutex> hold(handover->nap_lock);
        handover->nap.wait_for(hold, std::chrono::milliseconds(HANDOVER_POLL_MS),
                               [handover] { return handover->closed.load() != 0; });
    }
}

void handover_done(FrameHandover* handover) { handover->done.fetch_add(1, std::memory_order_release); }

void handover_release(FrameHandover* handover)
{
    for (HandoverFrame& slot : handover->slots) {
        std::free(slot.samples);
        slot.samples = nullptr;
        slot.capacity = 0;
    }
}
