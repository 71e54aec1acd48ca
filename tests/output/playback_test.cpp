// Playback's queueing, draining and messages, against the simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_sound_device.h"
#include "job/error_sink.h"
#include "job/shared_status.h"
#include "output/playback.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace {

struct Box {
    std::string caption, text;
    int icon;
};

std::mutex boxes_mutex;
std::vector<Box> boxes;

int record_box(const char* caption, const char* text, int icon)
{
    std::lock_guard<std::mutex> hold(boxes_mutex);
    boxes.push_back(Box{caption, text, icon});
    return MESSAGE_BOX_OK;
}

std::vector<Box> shown(void)
{
    std::lock_guard<std::mutex> hold(boxes_mutex);
    return boxes;
}

// Allocation with a countdown: the Nth call from now fails.
std::atomic<int> allocations{0};
std::atomic<int> fail_allocation_at{0};
std::atomic<int> live_blocks{0};

void* counting_allocate(size_t size, int zero_fill)
{
    int n = ++allocations;
    if (n == fail_allocation_at.load())
        return nullptr;
    void* p = zero_fill ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (p)
        ++live_blocks;
    return p;
}

void counting_release(void* p)
{
    if (p)
        --live_blocks;
    free(p);
}

std::vector<uint8_t> noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

long index_of(const std::vector<std::string>& log, const std::string& entry)
{
    auto it = std::find(log.begin(), log.end(), entry);
    return it == log.end() ? -1 : static_cast<long>(it - log.begin());
}

class Playback : public ::testing::Test {
protected:
    void use(FakeSoundConfig config, bool fake_sleep = true)
    {
        fake_sound_configure(&config);
        PlaybackServices s = {fake_sound_device_ops(), fake_sleep ? fake_sound_sleep_ms : nullptr,
                              counting_allocate, counting_release, fake_sleep ? fake_sound_now_ms : nullptr};
        playback_set_services(&s);
    }

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> hold(boxes_mutex);
            boxes.clear();
        }
        test_support::forget_reports();
        allocations = 0;
        fail_allocation_at = 0;
        live_blocks = 0;
        platform_set_message_box(record_box);
        saved_sink = error_sink.load();
        error_sink.store(test_support::keep_report);
        shared_status.stop_request.store(0);
        use(fake_sound_default_config());
    }

    void TearDown() override
    {
        playback_finish();
        FakeSoundRecord r = fake_sound_record();
        for (const std::string& m : r.misuse)
            ADD_FAILURE() << "device protocol misuse: " << m;
        EXPECT_EQ(r.open_now, 0);
        EXPECT_EQ(live_blocks.load(), 0) << "buffers not released";
        EXPECT_EQ(playback_state.device, nullptr);
        EXPECT_EQ(playback_state.lock, nullptr);
        playback_set_services(nullptr);
        platform_set_message_box(nullptr);
        error_sink.store(saved_sink);
        shared_status.stop_request.store(0);
    }

    ErrorSinkFn saved_sink = nullptr;
};

FakeSoundConfig with_pace(FakeSoundPace pace)
{
    FakeSoundConfig c = fake_sound_default_config();
    c.pace = pace;
    return c;
}

const uint32_t frame_1024_stereo = 1024 * 4;

TEST_F(Playback, NoDeviceShowsItsMessageAndMakesNoDeviceCall)
{
    FakeSoundConfig c = fake_sound_default_config();
    c.device_count = 0;
    use(c);

    EXPECT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), -1);

    std::vector<Box> b = shown();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].caption, "Error Message . . .");
    EXPECT_EQ(b[0].text, "No audio device present.");
    EXPECT_EQ(b[0].icon, MESSAGE_BOX_WARNING);
    EXPECT_EQ(fake_sound_record().log, std::vector<std::string>{"count"});
    EXPECT_EQ(playback_state.device, nullptr);
    EXPECT_EQ(playback_state.lock, nullptr);
}

TEST_F(Playback, EachOpenErrorShowsItsMessageAndLeavesPlaybackClosed)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {2, "The specified device is out of range."},
        {4, "Device is already open."},
        {6, "There is no audio driver in this system."},
        {7, "Unable to allocate sound memory."},
        {32, "This audio format is not supported."},
        {35, "The device is synchronous."},
        {1, "Unknown media error."},
        {3, "Unknown media error."},
        {99, "Unknown media error."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        {
            std::lock_guard<std::mutex> hold(boxes_mutex);
            boxes.clear();
        }
        FakeSoundConfig c = fake_sound_default_config();
        c.open_result = k.code;
        use(c);

        EXPECT_EQ(playback_open(48000.0, 16, 2, &shared_status.stop_request), -1);
        std::vector<Box> b = shown();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].caption, "Error Message . . .");
        EXPECT_EQ(b[0].text, k.text);
        EXPECT_EQ(b[0].icon, MESSAGE_BOX_WARNING);
        EXPECT_EQ(playback_state.device, nullptr);
        EXPECT_EQ(playback_state.lock, nullptr);

        // The job still ends with a finish, which must not touch the device.
        EXPECT_EQ(playback_finish(), 0);
        EXPECT_EQ(fake_sound_record().log, (std::vector<std::string>{"count", "open"}));
    }
}

TEST_F(Playback, DeviceFormatFollowsTheArguments)
{
    struct Case {
        double rate;
        uint16_t channels;
        uint32_t samples_per_sec, avg_bytes;
        uint16_t align;
    } cases[] = {
        {44100.0, 2, 44100, 176400, 4},
        {22050.99, 1, 22050, 44100, 2},
        {48000.0, 6, 48000, 576000, 12},
        {7999.5, 8, 7999, 127984, 16},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        use(fake_sound_default_config());
        ASSERT_EQ(playback_open(k.rate, 16, k.channels, &shared_status.stop_request), 0);
        ASSERT_NE(playback_state.lock, nullptr);
        FakeSoundRecord r = fake_sound_record();
        ASSERT_EQ(r.formats.size(), 1u);
        const SoundFormat& f = r.formats[0];
        EXPECT_EQ(f.format_tag, 1);
        EXPECT_EQ(f.channels, k.channels);
        EXPECT_EQ(f.samples_per_sec, k.samples_per_sec);
        EXPECT_EQ(f.avg_bytes_per_sec, k.avg_bytes);
        EXPECT_EQ(f.block_align, k.align);
        EXPECT_EQ(f.bits_per_sample, 16);
        EXPECT_EQ(f.extra_size, 0);
        // Opened, then reset before anything is queued: the orderings that
        // matter, not the whole transcript.
        auto first = [&r](const std::string& call) {
            return std::find(r.log.begin(), r.log.end(), call) - r.log.begin();
        };
        ASSERT_LT(first("open"), static_cast<long>(r.log.size()));
        EXPECT_LT(first("open"), first("reset"));
        EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                                [](const std::string& call) { return call.rfind("write", 0) == 0; }),
                  0);
        EXPECT_EQ(playback_finish(), 0);
        EXPECT_TRUE(shown().empty());
    }
}

// Many buffers against a device that finishes each at once on its own
// thread: every byte comes out once, in order, from a copy of the caller's.
TEST_F(Playback, PlaysEverySubmittedByteOnceAndInOrder)
{
    use(with_pace(FAKE_SOUND_INSTANT));
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 600; i++) {
        std::vector<uint8_t> frame = noise(4 * (1 + (i * 37) % 1100), i);
        expected.insert(expected.end(), frame.begin(), frame.end());
        EXPECT_EQ(playback_submit(frame.data(), static_cast<uint32_t>(frame.size())),
                  static_cast<int>(frame.size()));
        std::fill(frame.begin(), frame.end(), 0xEE); // the device must hold a copy
        ASSERT_LE(playback_state.queued.load(), 32);
    }
    EXPECT_EQ(playback_finish(), 0);

    FakeSoundRecord r = fake_sound_record();
    EXPECT_TRUE(r.played == expected)
        << "played " << r.played.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(r.write_calls, 600);
    EXPECT_EQ(r.unprepare_calls, 600);
    EXPECT_LE(r.max_held, 32);
    EXPECT_EQ(r.dropped_by_reset, 0);
    EXPECT_EQ(r.close_calls, 1);
    EXPECT_EQ(playback_state.top.load(), 0);
    EXPECT_EQ(playback_state.queued.load(), 0);
    EXPECT_TRUE(shown().empty());
}

// On the device's clock: the 33rd submission sleeps 26 ms, in which the
// device finishes the first buffer, releases it, and only then writes.
TEST_F(Playback, FullQueueRetriesEvery26MsUntilABufferIsReleased)
{
    use(with_pace(FAKE_SOUND_MANUAL));
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    std::vector<uint8_t> frame = noise(frame_1024_stereo, 1); // 23.2 ms
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(playback_submit(frame.data(), frame_1024_stereo), static_cast<int>(frame_1024_stereo));
    EXPECT_TRUE(fake_sound_record().sleeps.empty());
    EXPECT_EQ(playback_state.queued.load(), 32);

    ASSERT_EQ(playback_submit(frame.data(), frame_1024_stereo), static_cast<int>(frame_1024_stereo));
    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.sleeps, std::vector<uint32_t>{26});
    long sleep = index_of(r.log, "sleep 26"), done = index_of(r.log, "done 1"),
         unprepare = index_of(r.log, "unprepare 1"), write = index_of(r.log, "write 33");
    ASSERT_GE(sleep, 0);
    EXPECT_LT(sleep, done);
    EXPECT_LT(done, unprepare);
    EXPECT_LT(unprepare, write);
    EXPECT_EQ(playback_state.queued.load(), 32);
    EXPECT_LE(r.max_held, 32);
}

// A stalled device: the 33rd submission stays blocked, however long, until
// the device hands a buffer back.
TEST_F(Playback, FullQueueBlocksUntilTheDeviceHandsABufferBack)
{
    use(with_pace(FAKE_SOUND_MANUAL), /*fake_sleep=*/false);
    std::atomic<int> submitted{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
        std::vector<uint8_t> frame = noise(frame_1024_stereo, 2);
        for (int i = 0; i < 33; i++) {
            playback_submit(frame.data(), frame_1024_stereo);
            ++submitted;
        }
        playback_finish();
        finished = true;
    });
    while (submitted.load() < 32)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(submitted.load(), 32);
    EXPECT_EQ(fake_sound_record().write_calls, 32);

    fake_sound_release(1);
    while (submitted.load() < 33)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FakeSoundRecord r = fake_sound_record();
    EXPECT_LT(index_of(r.log, "unprepare 1"), index_of(r.log, "write 33"));

    // The drain of finish waits for the other 32 as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished.load());
    while (!finished.load()) {
        fake_sound_release(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    r = fake_sound_record();
    EXPECT_EQ(r.plays.size(), 33u);
    EXPECT_EQ(r.dropped_by_reset, 0);
    EXPECT_LE(r.max_held, 32);
}

// A stop request ends decoding, not the sound: finish lets all 32 queued
// buffers play out, sleeping 1 ms per queued buffer between releases, and
// the reset before the close finds nothing left.
TEST_F(Playback, FinishLetsEveryQueuedBufferPlayOut)
{
    use(with_pace(FAKE_SOUND_MANUAL));
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 32; i++) {
        std::vector<uint8_t> frame = noise(441 * 4, 100 + i); // 10 ms each
        expected.insert(expected.end(), frame.begin(), frame.end());
        playback_submit(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    EXPECT_EQ(playback_finish(), 0);

    FakeSoundRecord r = fake_sound_record();
    EXPECT_TRUE(r.played == expected);
    EXPECT_EQ(r.dropped_by_reset, 0);
    ASSERT_FALSE(r.sleeps.empty());
    EXPECT_EQ(r.sleeps.front(), 32u);
    // Each sleep of the drain is as long as the buffers still queued.
    int released = 0;
    for (const std::string& e : r.log) {
        if (e.rfind("unprepare", 0) == 0)
            released++;
        if (e.rfind("sleep ", 0) == 0) {
            EXPECT_EQ(std::stoi(e.substr(6)), 32 - released) << e;
        }
    }
    EXPECT_EQ(released, 32);
    EXPECT_EQ(r.log[r.log.size() - 2], "reset");
    EXPECT_EQ(r.log.back(), "close");
    EXPECT_EQ(playback_state.top.load(), 0);
    EXPECT_EQ(playback_state.queued.load(), 0);
}

TEST_F(Playback, FinishWithoutAnOpenDeviceReturnsAtOnce)
{
    playback_state.queued.store(5); // left over by a job whose open failed
    EXPECT_EQ(playback_finish(), 0);
    EXPECT_EQ(playback_state.queued.load(), 0);
    EXPECT_EQ(playback_state.lock, nullptr);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_TRUE(r.log.empty());
    EXPECT_TRUE(r.sleeps.empty());
}

TEST_F(Playback, SubmitWithoutAnOpenDeviceSkipsTheFrame)
{
    std::vector<uint8_t> frame = noise(64, 3);
    EXPECT_EQ(playback_submit(frame.data(), 64), -1);
    EXPECT_TRUE(fake_sound_record().log.empty());
    EXPECT_EQ(allocations.load(), 0);
}

TEST_F(Playback, TwoFilesInARowOpenAndCloseTheDeviceTwice)
{
    use(with_pace(FAKE_SOUND_INSTANT));
    std::vector<uint8_t> a = noise(1024 * 4, 5), b = noise(960 * 2, 6);
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    playback_submit(a.data(), static_cast<uint32_t>(a.size()));
    playback_finish();
    ASSERT_EQ(playback_open(22050.0, 16, 1, &shared_status.stop_request), 0);
    playback_submit(b.data(), static_cast<uint32_t>(b.size()));
    playback_finish();

    FakeSoundRecord r = fake_sound_record();
    EXPECT_EQ(r.open_calls, 2);
    EXPECT_EQ(r.close_calls, 2);
    ASSERT_EQ(r.formats.size(), 2u);
    EXPECT_EQ(r.formats[0].samples_per_sec, 44100u);
    EXPECT_EQ(r.formats[0].channels, 2);
    EXPECT_EQ(r.formats[1].samples_per_sec, 22050u);
    EXPECT_EQ(r.formats[1].channels, 1);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_TRUE(r.played == both);
}

TEST_F(Playback, DataCopyThatCannotBeAllocatedShowsGlobalAllocFailed)
{
    use(with_pace(FAKE_SOUND_INSTANT));
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    std::vector<uint8_t> first = noise(4096, 7), second = noise(4096, 8);
    fail_allocation_at = allocations.load() + 1; // the next data copy
    EXPECT_EQ(playback_submit(first.data(), 4096), -1);
    std::vector<Box> b = shown();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].caption, "Error Message . . .");
    EXPECT_EQ(b[0].text, "GlobalAlloc failed.");
    EXPECT_EQ(b[0].icon, MESSAGE_BOX_WARNING);
    EXPECT_EQ(fake_sound_record().prepare_calls, 0);
    EXPECT_EQ(playback_state.queued.load(), 0);

    // Decoding goes on with the next frame.
    EXPECT_EQ(playback_submit(second.data(), 4096), 4096);
    playback_finish();
    EXPECT_TRUE(fake_sound_record().played == second);
}

// A header that cannot be allocated, prepared or written: -1 with no
// message, nothing of the buffer kept, the queued count unchanged, and the
// frames around it still played.
TEST_F(Playback, FailedBufferIsSkippedSilently)
{
    enum What { HEADER, PREPARE, WRITE };
    for (What what : {HEADER, PREPARE, WRITE}) {
        SCOPED_TRACE(what);
        FakeSoundConfig c = with_pace(FAKE_SOUND_MANUAL);
        if (what == PREPARE)
            c.fail_prepare_at = 2;
        if (what == WRITE)
            c.fail_write_at = 2;
        use(c);
        ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
        std::vector<uint8_t> f1 = noise(4096, 9), f2 = noise(4096, 10), f3 = noise(4096, 11);
        EXPECT_EQ(playback_submit(f1.data(), 4096), 4096);
        int before = live_blocks.load();
        if (what == HEADER)
            fail_allocation_at = allocations.load() + 2; // data copy, then header
        EXPECT_EQ(playback_submit(f2.data(), 4096), -1);
        EXPECT_EQ(live_blocks.load(), before);
        EXPECT_EQ(playback_state.queued.load(), 1);
        EXPECT_EQ(playback_submit(f3.data(), 4096), 4096);
        EXPECT_TRUE(shown().empty());
        playback_finish();

        FakeSoundRecord r = fake_sound_record();
        std::vector<uint8_t> expected = f1;
        expected.insert(expected.end(), f3.begin(), f3.end());
        EXPECT_TRUE(r.played == expected);
        EXPECT_EQ(r.write_calls, what == HEADER || what == PREPARE ? 2 : 3);
        if (what == WRITE) {
            EXPECT_GE(index_of(r.log, "unprepare"), 0) << "the failed write's header was not unprepared";
        }
        fail_allocation_at = 0;
    }
}

// At the real pace, with real sleeps: the worker is paced by the device and
// everything still arrives whole.
TEST_F(Playback, RealTimeDevicePacesTheWorker)
{
    use(with_pace(FAKE_SOUND_REAL_TIME), /*fake_sleep=*/false);
    ASSERT_EQ(playback_open(8000.0, 16, 1, &shared_status.stop_request), 0);
    std::vector<uint8_t> expected;
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 50; i++) { // 50 x 10 ms
        std::vector<uint8_t> frame = noise(160, 200 + i);
        expected.insert(expected.end(), frame.begin(), frame.end());
        playback_submit(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    playback_finish();
    auto took = std::chrono::steady_clock::now() - start;
    FakeSoundRecord r = fake_sound_record();
    EXPECT_TRUE(r.played == expected);
    EXPECT_EQ(r.dropped_by_reset, 0);
    // finish returns only after the sound has been played.
    EXPECT_GE(took, std::chrono::milliseconds(490));
}

// A device that stops handing buffers back (a stopped sound server) is
// given up after five seconds of the device's clock, wherever the worker
// waits for it: the message, every buffer back and freed, the device closed.
// The next file opens the device afresh and plays.
TEST_F(Playback, StalledDeviceIsGivenUpAfterFiveSeconds)
{
    enum Where { IN_SUBMIT, IN_DRAIN };
    for (Where where : {IN_SUBMIT, IN_DRAIN}) {
        SCOPED_TRACE(where == IN_SUBMIT ? "waiting for room" : "draining");
        test_support::forget_reports();
        use(with_pace(FAKE_SOUND_MANUAL));
        ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
        std::vector<uint8_t> frame = noise(frame_1024_stereo, 20);
        fake_sound_sleep_ms(6000); // idle for a while before the file: that is no stall
        fake_sound_stall(true);
        for (int i = 0; i < 32; i++)
            ASSERT_EQ(playback_submit(frame.data(), frame_1024_stereo), static_cast<int>(frame_1024_stereo));
        uint64_t start = fake_sound_now_ms();
        if (where == IN_SUBMIT) {
            EXPECT_EQ(playback_submit(frame.data(), frame_1024_stereo), PLAYBACK_DEVICE_LOST);
            EXPECT_GE(fake_sound_now_ms() - start, 5000u);
            EXPECT_LE(fake_sound_now_ms() - start, 5026u);
            // Closed: later frames of the job are skipped without a device call.
            int writes = fake_sound_record().write_calls;
            EXPECT_EQ(playback_submit(frame.data(), frame_1024_stereo), -1);
            EXPECT_EQ(fake_sound_record().write_calls, writes);
        }
        EXPECT_EQ(playback_finish(), 0);
        if (where == IN_DRAIN) {
            EXPECT_GE(fake_sound_now_ms() - start, 5000u);
            EXPECT_LE(fake_sound_now_ms() - start, 5032u);
        }
        EXPECT_EQ(test_support::kept_reports(),
                  std::vector<std::string>{"\nThe sound device stopped responding.\n"});
        EXPECT_TRUE(shown().empty());
        FakeSoundRecord r = fake_sound_record();
        EXPECT_EQ(r.dropped_by_reset, 32);
        EXPECT_EQ(r.close_calls, 1);
        EXPECT_EQ(r.open_now, 0);
        EXPECT_EQ(live_blocks.load(), 0);
        EXPECT_EQ(playback_state.device, nullptr);
        EXPECT_EQ(playback_state.queued.load(), 0);
        EXPECT_EQ(playback_state.top.load(), 0);

        fake_sound_stall(false);
        ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
        EXPECT_EQ(playback_submit(frame.data(), frame_1024_stereo), static_cast<int>(frame_1024_stereo));
        EXPECT_EQ(playback_finish(), 0);
        EXPECT_TRUE(fake_sound_record().played == frame);
        EXPECT_EQ(test_support::kept_reports().size(), 1u);
    }
}

// The fake's sleep, raising the stop request once the device's clock has
// passed `stop_at_ms`.
std::atomic<uint64_t> stop_at_ms{0};

void sleep_then_stop(uint32_t ms)
{
    fake_sound_sleep_ms(ms);
    if (fake_sound_now_ms() >= stop_at_ms.load())
        shared_status.stop_request.store(1);
}

// The stop request is honoured within half a second of the device's clock
// while the device is stuck, both when it comes during the wait for room
// and when it was there before; nothing is reported, since the user stopped.
TEST_F(Playback, StopIsHonouredWhileTheDeviceIsStuck)
{
    for (uint64_t stop_after : {2000u, 0u}) {
        SCOPED_TRACE(stop_after);
        use(with_pace(FAKE_SOUND_MANUAL));
        PlaybackServices s = {fake_sound_device_ops(), sleep_then_stop, counting_allocate, counting_release,
                              fake_sound_now_ms};
        playback_set_services(&s);
        ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
        fake_sound_stall(true);
        std::vector<uint8_t> frame = noise(frame_1024_stereo, 21);
        for (int i = 0; i < 32; i++)
            ASSERT_EQ(playback_submit(frame.data(), frame_1024_stereo), static_cast<int>(frame_1024_stereo));
        stop_at_ms = fake_sound_now_ms() + stop_after;
        if (stop_after == 0)
            shared_status.stop_request.store(1);

        EXPECT_EQ(playback_submit(frame.data(), frame_1024_stereo), -1);
        EXPECT_EQ(playback_finish(), 0);
        EXPECT_LE(fake_sound_now_ms() - stop_at_ms.load(), 500u);
        EXPECT_TRUE(test_support::kept_reports().empty());
        FakeSoundRecord r = fake_sound_record();
        EXPECT_EQ(r.dropped_by_reset, 32);
        EXPECT_EQ(r.open_now, 0);
        EXPECT_EQ(live_blocks.load(), 0);
        shared_status.stop_request.store(0);
    }
}

// The stop request does not cut short a device that keeps playing: what is
// queued still plays out.
TEST_F(Playback, StopLetsAWorkingDevicePlayOut)
{
    use(with_pace(FAKE_SOUND_MANUAL));
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 32; i++) {
        std::vector<uint8_t> frame = noise(4410 * 4, 300 + i); // 100 ms each
        expected.insert(expected.end(), frame.begin(), frame.end());
        playback_submit(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    shared_status.stop_request.store(1);
    EXPECT_EQ(playback_finish(), 0);
    FakeSoundRecord r = fake_sound_record();
    EXPECT_TRUE(r.played == expected);
    EXPECT_EQ(r.dropped_by_reset, 0);
}

// An open that never settles (a server that accepts the connection and
// then says nothing) is given up after five seconds with the device's box,
// or at once on the stop request without one.
TEST_F(Playback, OpenThatNeverSettlesIsGivenUp)
{
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        {
            std::lock_guard<std::mutex> hold(boxes_mutex);
            boxes.clear();
        }
        FakeSoundConfig c = with_pace(FAKE_SOUND_MANUAL);
        c.open_hangs = true;
        use(c);
        shared_status.stop_request.store(stop);
        EXPECT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), -1);
        std::vector<Box> b = shown();
        if (stop) {
            EXPECT_LE(fake_sound_now_ms(), 20u);
            EXPECT_TRUE(b.empty());
        } else {
            EXPECT_GE(fake_sound_now_ms(), 5000u);
            EXPECT_LE(fake_sound_now_ms(), 5020u);
            ASSERT_EQ(b.size(), 1u);
            EXPECT_EQ(b[0].caption, "Error Message . . .");
            EXPECT_EQ(b[0].text, "The sound device is not responding.");
        }
        FakeSoundRecord r = fake_sound_record();
        EXPECT_EQ(r.close_calls, 1);
        EXPECT_EQ(r.open_now, 0);
        EXPECT_EQ(playback_state.device, nullptr);
        EXPECT_EQ(playback_state.lock, nullptr);
        EXPECT_EQ(playback_finish(), 0);
        shared_status.stop_request.store(0);
    }
}

} // namespace
