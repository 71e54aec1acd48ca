// A simulated sound device for tests: one device at a time, played on its own
// thread at a pace the test sets, recording everything it was asked and
// everything it played, and checking that the caller keeps to the protocol.
// It can also stall (play and hand back nothing, as a stopped sound server
// does) and hang in its open, against a clock that the test drives.
// Leaves out: real timing jitter, partial plays (a buffer counts as played
// only once all of it is), and more than one open device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound_device.h"

enum FakeSoundPace {
    FAKE_SOUND_INSTANT = 0,   // every written buffer is played at once
    FAKE_SOUND_MANUAL = 1,    // plays only when the test advances the clock or releases buffers
    FAKE_SOUND_REAL_TIME = 2, // plays at the format's rate by the steady clock
};

struct FakeSoundConfig {
    int device_count; // what device_count reports
    int open_result;  // what open returns; SOUND_OK opens the device
    FakeSoundPace pace;
    int fail_prepare_at;  // the Nth prepare since configure (from 1) fails; 0: none
    int fail_write_at;    // likewise for write
    int fail_code;        // code of those failures
    bool fail_persistent; // also fail every call after the Nth
    bool open_hangs;      // open starts but never settles: opened stays pending
};

// Defaults: one device, opens, instant pace, no failures.
FakeSoundConfig fake_sound_default_config(void);

// Starts afresh with `config` (null: defaults): clears the record and the
// clock. No device may be open.
void fake_sound_configure(const FakeSoundConfig* config);

// The operations table to install (through playback_set_services).
const SoundDeviceOps* fake_sound_device_ops(void);

// Manual pace: the device plays for `ms` milliseconds of its clock (frames
// past the end of the queue are idle time). Returns once the callbacks for the
// buffers finished meanwhile have run.
void fake_sound_advance_ms(uint32_t ms);

// Manual pace: plays the next `count` queued buffers to their end at once
// (a negative count: all queued). Returns once their callbacks have run.
void fake_sound_release(int count);

// A sleep for the code under test: advances the clock by `ms` at the manual
// pace, sleeps for real at the real-time pace, and at the instant pace waits
// only until the device has played what it holds. Every call is recorded.
void fake_sound_sleep_ms(uint32_t ms);

// The device's clock for the code under test: the milliseconds slept through
// fake_sound_sleep_ms and waited in opened since the last configure.
uint64_t fake_sound_now_ms(void);

// While stalled the device plays nothing and hands nothing back; reset and
// close still work, as they do on a device whose server has stopped.
void fake_sound_stall(bool stalled);

struct FakeSoundRecord {
    int count_calls, open_calls, prepare_calls, write_calls, unprepare_calls, reset_calls, close_calls;
    std::vector<SoundFormat> formats; // the format of every successful open
    std::vector<uint8_t> played;      // every byte played, in order, over all opens
    std::vector<uint32_t> plays;      // the length of every buffer played, in order
    std::vector<std::string> log;     // "open", "write 3", "done 3", "unprepare 3", "reset", ...
                                      // (buffers numbered from 1 per configure, in write order)
    std::vector<uint32_t> sleeps;     // every fake_sound_sleep_ms argument
    int max_in_queue;                 // most buffers written and not yet handed back
    int max_held;                     // most buffers written and not yet unprepared
    int dropped_by_reset;             // buffers handed back unplayed by reset
    int open_now;                     // 1 while a device is open
    std::vector<std::string> misuse;  // protocol errors by the caller
};

// A copy of what has happened since the last configure.
FakeSoundRecord fake_sound_record(void);
