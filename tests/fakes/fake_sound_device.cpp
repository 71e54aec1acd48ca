// The simulated sound device: a queue played by its own thread at the pace
// the test chose, with a record of every call and every byte played.
#include "fakes/fake_sound_device.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Client calls arrive through the table fake_ops and work on one shared Fake, guarded by its
// mutex. A written buffer becomes an Entry in the queue; the device thread takes out those that
// are due, marks them done and reports them through the client's callback with the lock released.
// Resets, releases and time steps are requests that the caller posts and waits for in serve. A
// client opens, prepares, writes, unprepares once a buffer is done, and closes when nothing is
// queued; departures go into the misuse list.
struct Entry {
    SoundBufferHeader* header;
    int seq;
    uint32_t bytes_played;
};

struct Fake {
    std::mutex mutex;
    std::condition_variable wake;     // the device thread's
    std::condition_variable finished; // requests done
    FakeSoundConfig config = fake_sound_default_config();
    FakeSoundRecord record = {};

    SoundDevice device = {nullptr};
    bool open = false;
    std::thread thread;
    // Set by fake_open; check_call compares later callers with it.
    std::thread::id owner;
    SoundCallback callback = nullptr;
    uintptr_t instance = 0;
    SoundFormat format = {};

    std::deque<Entry> queue;                // written, not handed back
    // An entry outlives its place in the queue: a buffer that is done stays here until
    // fake_unprepare or fake_close removes it.
    std::map<SoundBufferHeader*, int> held; // written, not unprepared
    int next_seq = 1;
    int prepares = 0;
    int writes = 0;

    // Requests to the device thread.
    uint64_t budget = 0; // bytes x 1000 the device may play now
    int release = 0;     // buffers to finish at once; -1: all
    bool reset = false;
    bool quit = false;
    // Ticket numbers: serve raises requested, and the device thread brings served up to it once
    // the work and its callbacks are finished. They keep counting across opens.
    uint64_t requested = 0;
    uint64_t served = 0;
    bool stalled = false;
    // Simulated time, moved by fake_sound_sleep_ms and by polling an open that hangs;
    // fake_sound_advance_ms alone leaves it as it is.
    uint64_t clock_ms = 0;
    std::chrono::steady_clock::time_point tick;
};

Fake fake;

// The caller holds the mutex.
void misuse(const std::string& what) { fake.record.misuse.push_back(what); }

// Calls count from 1, and an `at` of 0 turns the failure off. With at = 3 only the third call
// fails; with fail_persistent set the third and all later ones do.
bool fails(int nth, int at) { return at > 0 && (nth == at || (fake.config.fail_persistent && nth > at)); }

void note_in_queue(void)
{
    int n = static_cast<int>(fake.queue.size());
    if (n > fake.record.max_in_queue)
        fake.record.max_in_queue = n;
}

// Under the lock: takes the buffers due now off the queue and marks them.
std::deque<Entry> due_buffers(void)
{
    std::deque<Entry> out;
    // A reset comes before the stall check, so a stalled device still gives its buffers back. They
    // are returned as done but not added to the played bytes, and leftover credit is dropped so
    // that it cannot play a later buffer.
    if (fake.reset) {
        for (Entry& e : fake.queue) {
            fake.record.dropped_by_reset++;
            fake.record.log.push_back("dropped " + std::to_string(e.seq));
            out.push_back(e);
        }
        fake.queue.clear();
        fake.reset = false;
        fake.release = 0;
        fake.budget = 0;
    }
    // The bytes are read when the buffer finishes, not when it is written, so a client that
    // changes a queued buffer changes what is recorded.
    auto play = [&out](Entry e) {
        SoundBufferHeader* h = e.header;
        fake.record.played.insert(fake.record.played.end(), h->data, h->data + h->length);
        fake.record.plays.push_back(h->length);
        fake.record.log.push_back("done " + std::to_string(e.seq));
        out.push_back(e);
    };
    // Releases and time granted during a stall are discarded, not saved up for its end.
    if (fake.stalled) {
        fake.release = 0;
        fake.budget = 0;
        return out;
    }
    if (fake.config.pace == FAKE_SOUND_INSTANT)
        fake.release = -1;
    // A release of -1 is never counted down, so the loop runs until the queue is empty. A count
    // larger than the queue loses its excess below.
    while (fake.release != 0 && !fake.queue.empty()) {
        play(fake.queue.front());
        fake.queue.pop_front();
        if (fake.release > 0)
            fake.release--;
    }
    fake.release = 0;
    while (!fake.queue.empty()) {
        Entry& e = fake.queue.front();
        // In thousandths of a byte, like the budget, so that milliseconds times bytes per second
        // needs no division. A buffer of length 0 is due at once.
        uint64_t left = static_cast<uint64_t>(e.header->length - e.bytes_played) * 1000u;
        if (fake.budget < left) {
            // Keeps the fraction for the next pass. At 44100 bytes per second, 5 ms give 220500:
            // 220 bytes played and 500 left over. Another 5 ms make 221000, so 221 bytes, and 441
            // in all for 10 ms.
            e.bytes_played += static_cast<uint32_t>(fake.budget / 1000u);
            fake.budget %= 1000u;
            break;
        }
        fake.budget -= left;
        play(e);
        fake.queue.pop_front();
    }
    if (fake.queue.empty())
        fake.budget = 0; // idle time is not banked
    return out;
}

// Holds the lock except while waiting and during callbacks. Each pass credits elapsed time,
// collects the due buffers, reports them, marks requests served and waits again.
void device_thread(void)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    bool playing = false; // the queue was not empty while waiting
    for (;;) {
        if (fake.quit)
            return;
        if (fake.config.pace == FAKE_SOUND_REAL_TIME) {
            auto now = std::chrono::steady_clock::now();
            // Time spent waiting with an empty queue earns nothing; otherwise the first buffer
            // after a pause would finish early.
            if (playing) {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - fake.tick).count();
                // Nanoseconds times bytes per second over a million gives thousandths of a byte: 5
                // ms at 44100 is 220500.
                fake.budget += static_cast<uint64_t>(ns) * fake.format.avg_bytes_per_sec / 1000000u;
            }
            fake.tick = now;
        }
        // Read before the work, since a request may come in while the callbacks run unlocked. Read
        // afterwards, it would be marked served without having been looked at.
        uint64_t serving = fake.requested;
        std::deque<Entry> done = due_buffers();
        if (!done.empty()) {
            // The flags change before the callback, so a client told of the buffer can already
            // unprepare or rewrite it.
            for (Entry& e : done)
                e.header->flags = (e.header->flags & ~SOUND_BUFFER_IN_QUEUE) | SOUND_BUFFER_DONE;
            SoundCallback callback = fake.callback;
            uintptr_t instance = fake.instance;
            // The callback may call back into the device, which takes this mutex. It must not make
            // a call that goes through serve, because this thread is the one that would answer.
            hold.unlock();
            for (const Entry& e : done)
                callback(&fake.device, SOUND_MSG_DONE, instance, reinterpret_cast<uintptr_t>(e.header), 0);
            hold.lock();
        }
        fake.served = serving;
        fake.finished.notify_all();

        playing = !fake.queue.empty();
        // Wakeups sent while the lock was released for callbacks are not lost: the wait tests this
        // condition before it sleeps.
        auto ready = [] {
            return fake.quit || fake.requested != fake.served ||
                   (fake.config.pace == FAKE_SOUND_INSTANT && !fake.queue.empty() && !fake.stalled);
        };
        if (fake.config.pace == FAKE_SOUND_REAL_TIME && playing && !fake.stalled) {
            const Entry& e = fake.queue.front();
            uint64_t left = static_cast<uint64_t>(e.header->length - e.bytes_played) * 1000u - fake.budget;
            uint64_t rate = fake.format.avg_bytes_per_sec ? fake.format.avg_bytes_per_sec : 1;
            fake.wake.wait_for(hold, std::chrono::nanoseconds(left * 1000u / rate + 1), ready);
        } else {
            // Without a timeout, for a device that is idle, stalled or paced by hand. The added
            // condition starts real-time play when a first buffer arrives or a stall ends.
            fake.wake.wait(hold, [&ready] {
                return ready() ||
                       (fake.config.pace == FAKE_SOUND_REAL_TIME && !fake.queue.empty() && !fake.stalled);
            });
        }
    }
}

// Under the lock: asks the device thread to look, and waits until it has.
void serve(std::unique_lock<std::mutex>& hold)
{
    // On return the DONE callbacks of this request have run. The wait releases the lock, so other
    // state may have changed; a close also ends it.
    uint64_t id = ++fake.requested;
    fake.wake.notify_all();
    fake.finished.wait(hold, [id] { return fake.served >= id || !fake.open; });
}

// The caller holds the mutex. A wrong device fails the call, while a wrong thread is only recorded
// and the call goes on.
bool check_call(const char* what, SoundDevice* device)
{
    if (!fake.open || device != &fake.device) {
        misuse(std::string(what) + " on a device that is not open");
        return false;
    }
    if (std::this_thread::get_id() != fake.owner)
        misuse(std::string(what) + " from a thread other than the one that opened the device");
    return true;
}

int fake_device_count(void)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.record.count_calls++;
    fake.record.log.push_back("count");
    return fake.config.device_count;
}

int fake_open(SoundDevice** device, const SoundFormat* format, SoundCallback callback, uintptr_t instance)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    fake.record.open_calls++;
    fake.record.log.push_back("open");
    if (fake.open) {
        misuse("open while a device is open");
        return SOUND_ERR_ALLOCATED;
    }
    // A configured failure comes before the argument checks and leaves no format in the record.
    if (fake.config.open_result != SOUND_OK)
        return fake.config.open_result;
    if (!device || !format || !callback) {
        misuse("open without a device pointer, format or callback");
        return SOUND_ERR_UNKNOWN;
    }
    fake.record.formats.push_back(*format);
    fake.format = *format;
    fake.callback = callback;
    fake.instance = instance;
    fake.device.ops = fake_sound_device_ops();
    fake.owner = std::this_thread::get_id();
    fake.open = true;
    fake.record.open_now = 1;
    fake.quit = false;
    fake.budget = 0;
    fake.release = 0;
    fake.reset = false;
    fake.tick = std::chrono::steady_clock::now();
    // The new thread blocks on the mutex, still held here, until the device is fully set up.
    fake.thread = std::thread(device_thread);
    *device = &fake.device;
    // The open callback runs on the caller's thread, unlocked so it may call in, and after *device
    // has been filled.
    hold.unlock();
    callback(&fake.device, SOUND_MSG_OPEN, instance, 0, 0);
    return SOUND_OK;
}

int fake_opened(SoundDevice* device, uint32_t wait_ms)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    if (!check_call("opened", device))
        return SOUND_ERR_INVALID_HANDLE;
    if (!fake.config.open_hangs)
        return SOUND_OK;
    // Waits only on the simulated clock, so a client timing out by fake_sound_now_ms gets there
    // without real delay.
    fake.clock_ms += wait_ms;
    return SOUND_ERR_PENDING;
}

int fake_prepare(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.record.prepare_calls++;
    if (!check_call("prepare", device))
        return SOUND_ERR_INVALID_HANDLE;
    if (!h || size != SOUND_BUFFER_HEADER_SIZE) {
        misuse("prepare with a bad header or size");
        return SOUND_ERR_UNKNOWN;
    }
    // Only calls with an open device and a valid header are numbered, counting from the last
    // configure. A failed prepare leaves the flags alone.
    if (fails(++fake.prepares, fake.config.fail_prepare_at)) {
        fake.record.log.push_back("prepare failed");
        return fake.config.fail_code;
    }
    if (h->flags & SOUND_BUFFER_PREPARED)
        misuse("prepare of a prepared header");
    h->flags |= SOUND_BUFFER_PREPARED;
    fake.record.log.push_back("prepare");
    return SOUND_OK;
}

int fake_write(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    fake.record.write_calls++;
    if (!check_call("write", device))
        return SOUND_ERR_INVALID_HANDLE;
    if (!h || size != SOUND_BUFFER_HEADER_SIZE) {
        misuse("write with a bad header or size");
        return SOUND_ERR_UNKNOWN;
    }
    if (!(h->flags & SOUND_BUFFER_PREPARED)) {
        misuse("write of an unprepared header");
        return SOUND_ERR_UNPREPARED;
    }
    if (h->flags & SOUND_BUFFER_IN_QUEUE) {
        misuse("write of a header already queued");
        return SOUND_ERR_STILL_PLAYING;
    }
    // Checked after the misuse cases, so only otherwise valid writes count. On failure the header
    // stays prepared and unqueued.
    if (fails(++fake.writes, fake.config.fail_write_at)) {
        fake.record.log.push_back("write failed");
        return fake.config.fail_code;
    }
    h->flags = (h->flags | SOUND_BUFFER_IN_QUEUE) & ~SOUND_BUFFER_DONE;
    // Failed writes use up no number, so "write 2", "done 2" and "unprepare 2" in the log mean the
    // same write.
    int seq = fake.next_seq++;
    fake.queue.push_back(Entry{h, seq, 0});
    fake.held[h] = seq;
    note_in_queue();
    if (static_cast<int>(fake.held.size()) > fake.record.max_held)
        fake.record.max_held = static_cast<int>(fake.held.size());
    fake.record.log.push_back("write " + std::to_string(seq));
    // At manual pace the buffer just lies in the queue until the test advances time or releases
    // it.
    if (fake.config.pace != FAKE_SOUND_MANUAL)
        fake.wake.notify_all();
    return SOUND_OK;
}

int fake_unprepare(SoundDevice* device, SoundBufferHeader* h, uint32_t size)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.record.unprepare_calls++;
    if (!check_call("unprepare", device))
        return SOUND_ERR_INVALID_HANDLE;
    if (!h || size != SOUND_BUFFER_HEADER_SIZE) {
        misuse("unprepare with a bad header or size");
        return SOUND_ERR_UNKNOWN;
    }
    if (h->flags & SOUND_BUFFER_IN_QUEUE) {
        misuse("unprepare of a header still queued");
        return SOUND_ERR_STILL_PLAYING;
    }
    auto it = fake.held.find(h);
    // A header prepared but never written has no number to log.
    if (it != fake.held.end()) {
        fake.record.log.push_back("unprepare " + std::to_string(it->second));
        fake.held.erase(it);
    } else {
        fake.record.log.push_back("unprepare");
    }
    h->flags &= ~SOUND_BUFFER_PREPARED;
    return SOUND_OK;
}

int fake_reset(SoundDevice* device)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    fake.record.reset_calls++;
    if (!check_call("reset", device))
        return SOUND_ERR_INVALID_HANDLE;
    fake.record.log.push_back("reset");
    fake.reset = true;
    // Returns once the dropped buffers have been reported done, so the client can unprepare them
    // straight away.
    serve(hold);
    return SOUND_OK;
}

int fake_close(SoundDevice* device)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    fake.record.close_calls++;
    if (!check_call("close", device))
        return SOUND_ERR_INVALID_HANDLE;
    if (!fake.queue.empty()) {
        misuse("close with buffers queued");
        return SOUND_ERR_STILL_PLAYING;
    }
    // Recorded only; the close still goes through.
    if (!fake.held.empty())
        misuse("close with buffers not unprepared");
    fake.record.log.push_back("close");
    fake.quit = true;
    fake.wake.notify_all();
    // The device thread needs the mutex to see quit, so joining with it held would deadlock.
    hold.unlock();
    fake.thread.join();
    hold.lock();
    fake.open = false;
    fake.record.open_now = 0;
    fake.held.clear();
    SoundCallback callback = fake.callback;
    uintptr_t instance = fake.instance;
    fake.finished.notify_all();
    hold.unlock();
    // Comes after the join, so no DONE callback can follow it.
    callback(&fake.device, SOUND_MSG_CLOSE, instance, 0, 0);
    return SOUND_OK;
}

const SoundDeviceOps fake_ops = {
    fake_device_count, fake_open,      fake_opened, fake_prepare,
    fake_write,        fake_unprepare, fake_reset,  fake_close,
};

} // namespace

FakeSoundConfig fake_sound_default_config(void)
{
    // The fields left at zero switch off the injected failures; fail_code matters once one is
    // switched on.
    FakeSoundConfig c = {};
    c.device_count = 1;
    c.open_result = SOUND_OK;
    c.pace = FAKE_SOUND_INSTANT;
    c.fail_code = SOUND_ERR_NO_MEM;
    return c;
}

void fake_sound_configure(const FakeSoundConfig* config)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    if (fake.open)
        misuse("configure while a device is open");
    // Null restores the defaults. The record and the call counters start over, so failure
    // positions count from here.
    fake.config = config ? *config : fake_sound_default_config();
    fake.record = FakeSoundRecord{};
    fake.record.open_now = fake.open ? 1 : 0;
    fake.next_seq = 1;
    fake.prepares = 0;
    fake.writes = 0;
    fake.stalled = false;
    fake.clock_ms = 0;
}

const SoundDeviceOps* fake_sound_device_ops(void) { return &fake_ops; }

void fake_sound_advance_ms(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    if (!fake.open)
        return;
    // With nothing queued the time is lost. Otherwise 10 ms at 44100 bytes per second add 441000,
    // which is 441 bytes.
    if (!fake.queue.empty())
        fake.budget += static_cast<uint64_t>(ms) * fake.format.avg_bytes_per_sec;
    serve(hold);
}

void fake_sound_release(int count)
{
    std::unique_lock<std::mutex> hold(fake.mutex);
    if (!fake.open)
        return;
    // Takes -1 for all queued buffers.
    fake.release = count;
    serve(hold);
}

void fake_sound_sleep_ms(uint32_t ms)
{
    FakeSoundPace pace;
    {
        // The lock ends with this block because fake_sound_advance_ms takes it again.
        std::lock_guard<std::mutex> hold(fake.mutex);
        fake.record.sleeps.push_back(ms);
        fake.record.log.push_back("sleep " + std::to_string(ms));
        fake.clock_ms += ms;
        pace = fake.config.pace;
    }
    if (pace == FAKE_SOUND_MANUAL) {
        fake_sound_advance_ms(ms);
    } else if (pace == FAKE_SOUND_REAL_TIME) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
        // The device has played all it was given by the time the sleep ends.
        std::unique_lock<std::mutex> hold(fake.mutex);
        if (fake.open)
            serve(hold);
    }
}

uint64_t fake_sound_now_ms(void)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    return fake.clock_ms;
}

void fake_sound_stall(bool stalled)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.stalled = stalled;
    // Lets a waiting device thread see the end of a stall; unlike a release, this does not wait
    // for it.
    fake.wake.notify_all();
}

FakeSoundRecord fake_sound_record(void)
{
    std::lock_guard<std::mutex> hold(fake.mutex);
    // A copy made under the lock, so the test can read it while the device thread goes on.
    return fake.record;
}
