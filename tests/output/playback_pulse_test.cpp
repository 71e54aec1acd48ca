// Playback through ALSA's default PCM into a private PulseAudio null sink
// (run by scripts/with-pulse), checked against parec's recording of the
// sink's monitor: the whole signal, sample for sample, no gap, no repeat.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "job/error_sink.h"
#include "job/shared_status.h"
#include "output/playback.h"
#include "platform/message_box.h"
#include "test_support.h"

extern char** environ;

namespace {

std::vector<std::string> boxes;

int record_box(const char*, const char* text, int)
{
    boxes.push_back(text);
    return MESSAGE_BOX_OK;
}

std::string sink_name(void)
{
    const char* s = getenv("BRINDLEWOK_PULSE_SINK");
    return s ? s : "";
}

// Full-scale white noise: no period, so the signal's place in the recording
// is unambiguous.
std::vector<int16_t> noise(size_t samples, uint32_t seed)
{
    std::vector<int16_t> out(samples);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& s : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = static_cast<int16_t>(x >> 16);
    }
    return out;
}

// parec writing the sink's monitor to a file, stopped by its pid.
struct Recorder {
    pid_t pid = -1;
    std::string path;

    bool start(const std::string& file, int channels, const char* channel_map)
    {
        path = file;
        std::string device = "--device=" + sink_name() + ".monitor";
        std::string chans = "--channels=" + std::to_string(channels);
        std::string map = channel_map ? std::string("--channel-map=") + channel_map : "";
        std::vector<const char*> argv = {"parec",       "--raw",        "--format=s16le",   "--rate=44100",
                                         chans.c_str(), device.c_str(), "--latency-msec=20"};
        if (channel_map)
            argv.push_back(map.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err =
            posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0)
            return false;
        // Recording has begun once the monitor's silence arrives.
        for (int i = 0; i < 500; i++) {
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && st.st_size >= 4096)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop(void)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGINT);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    ~Recorder() { stop(); }
};

// Plays `signal` (interleaved, `channels` wide) in frames of varying size.
void play(const std::vector<int16_t>& signal, uint16_t channels)
{
    static const size_t sizes[] = {1024, 2048, 960, 1, 4096, 333, 1024, 1024};
    size_t frames = signal.size() / channels, at = 0, k = 0;
    while (at < frames) {
        size_t n = std::min(sizes[k++ % 8], frames - at);
        uint32_t bytes = static_cast<uint32_t>(n * channels * 2);
        EXPECT_EQ(playback_submit(signal.data() + at * channels, bytes), static_cast<int>(bytes));
        at += n;
    }
    EXPECT_EQ(playback_finish(), 0);
}

std::vector<int16_t> read_samples(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!test_support::read_file(path, &bytes))
        return {};
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// The frame offset in `recording` where `signal` begins: the peak of the
// cross-correlation of the signal's first frames with the recording.
long find_by_correlation(const std::vector<int16_t>& recording, const std::vector<int16_t>& signal,
                         int channels, double* peak_ratio)
{
    const size_t probe = 512; // frames
    long frames = static_cast<long>(recording.size() / channels);
    long best = -1;
    double best_value = 0.0, energy = 0.0;
    for (size_t i = 0; i < probe * channels; i++)
        energy += static_cast<double>(signal[i]) * signal[i];
    for (long off = 0; off + static_cast<long>(probe) <= frames; off++) {
        const int16_t* r = recording.data() + off * channels;
        int64_t sum = 0;
        for (size_t i = 0; i < probe * channels; i++)
            sum += static_cast<int32_t>(r[i]) * signal[i];
        if (static_cast<double>(sum) > best_value) {
            best_value = static_cast<double>(sum);
            best = off;
        }
    }
    *peak_ratio = energy > 0 ? best_value / energy : 0.0;
    return best;
}

// Checks the recording holds exactly silence, the signal, silence.
void expect_whole_signal(const std::vector<int16_t>& recording, const std::vector<int16_t>& signal,
                         int channels)
{
    ASSERT_GE(recording.size(), signal.size()) << "the recording is shorter than the signal";
    double peak = 0;
    long off = find_by_correlation(recording, signal, channels, &peak);
    ASSERT_GE(off, 0) << "signal not found in the recording";
    EXPECT_GT(peak, 0.99) << "no clean correlation peak: the monitor is not bit exact";
    size_t start = static_cast<size_t>(off) * channels;
    size_t frames = signal.size() / channels;
    size_t have = std::min(frames, recording.size() / channels - static_cast<size_t>(off));
    size_t bad = have * channels;
    for (size_t i = 0; i < have * channels; i++) {
        if (recording[start + i] != signal[i]) {
            bad = i;
            break;
        }
    }
    ASSERT_EQ(bad, have * channels) << "first mismatch at frame " << bad / channels << " of " << frames
                                    << ", channel " << bad % channels << " (recorded "
                                    << recording[start + bad] << ", played " << signal[bad] << ")";
    ASSERT_EQ(have, frames) << "the recording ends " << frames - have << " frames before the signal does";
    for (size_t i = 0; i < start; i++)
        ASSERT_EQ(recording[i], 0) << "sound before the signal, at sample " << i;
    for (size_t i = start + signal.size(); i < recording.size(); i++)
        ASSERT_EQ(recording[i], 0) << "sound after the signal (a repeat?), "
                                   << (i - start - signal.size()) / channels << " frames after its end";
}

class PulsePlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sink_name().empty())
            << "BRINDLEWOK_PULSE_SINK is not set: run this test through scripts/with-pulse";
        boxes.clear();
        test_support::forget_reports();
        platform_set_message_box(record_box);
        error_sink.store(test_support::keep_report);
        shared_status.stop_request.store(0);
        playback_set_services(nullptr); // the real ALSA device
        dir = test_support::scratch_dir("pulse");
    }
    void TearDown() override
    {
        playback_finish();
        platform_set_message_box(nullptr);
        shared_status.stop_request.store(0);
    }
    std::string dir;
};

TEST_F(PulsePlayback, StereoSignalArrivesWholeSampleForSample)
{
    const size_t frames = 44100 * 7 / 2; // 3.5 s
    std::vector<int16_t> signal = noise(frames * 2, 1);
    Recorder rec;
    ASSERT_TRUE(rec.start(dir + "/stereo.raw", 2, nullptr)) << "parec did not start recording";

    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0)
        << (boxes.empty() ? "" : boxes[0]);
    auto begin = std::chrono::steady_clock::now();
    play(signal, 2);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The drain waits for the sound itself, not just for the copy.
    EXPECT_GE(took, 3.4);

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rec.stop();
    EXPECT_TRUE(boxes.empty());
    expect_whole_signal(read_samples(rec.path), signal, 2);
}

// 5.1 arrives in WAV order (FL FR FC LFE BL BR); each channel must reach its
// own speaker of a 5.1 sink, whatever ALSA's own order is.
TEST_F(PulsePlayback, SurroundChannelsReachTheirOwnSpeakers)
{
    const char* map = "front-left,front-right,front-center,lfe,rear-left,rear-right";
    std::string out;
    std::string cmd = "pactl load-module module-null-sink sink_name=brindlewok_surround format=s16le "
                      "rate=44100 channels=6 norewinds=1 channel_map=" +
                      std::string(map);
    ASSERT_EQ(test_support::run_command(cmd, &out), 0) << "could not add a 5.1 null sink";
    std::string module = out.substr(0, out.find_first_not_of("0123456789"));
    const char* old_sink = getenv("BRINDLEWOK_PULSE_SINK");
    std::string saved = old_sink ? old_sink : "";
    setenv("BRINDLEWOK_PULSE_SINK", "brindlewok_surround", 1);
    ASSERT_EQ(test_support::run_command("pactl set-default-sink brindlewok_surround"), 0);
    test_support::run_command("pactl set-sink-volume brindlewok_surround 100%");

    const size_t frames = 44100; // 1 s
    std::vector<int16_t> signal = noise(frames * 6, 2);
    {
        Recorder rec;
        ASSERT_TRUE(rec.start(dir + "/surround.raw", 6, map)) << "parec did not start recording";
        ASSERT_EQ(playback_open(44100.0, 16, 6, &shared_status.stop_request), 0)
            << (boxes.empty() ? "" : boxes[0]);
        play(signal, 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        rec.stop();
        expect_whole_signal(read_samples(rec.path), signal, 6);
    }
    setenv("BRINDLEWOK_PULSE_SINK", saved.c_str(), 1);
    test_support::run_command("pactl set-default-sink " + saved);
    test_support::run_command("pactl unload-module " + module);
}

TEST_F(PulsePlayback, FormatTheDeviceRefusesShowsItsMessage)
{
    // More channels than the sound server can carry.
    EXPECT_EQ(playback_open(44100.0, 16, 64, &shared_status.stop_request), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "This audio format is not supported.");
    EXPECT_EQ(playback_state.device, nullptr);
}

TEST_F(PulsePlayback, NoReachableServerMeansNoDevice)
{
    const char* server = getenv("PULSE_SERVER");
    std::string saved = server ? server : "";
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-such-socket").c_str(), 1);
    int result = playback_open(44100.0, 16, 2, &shared_status.stop_request);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No audio device present.");
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The test's sound server, stopped as by a hang and always resumed.
struct StoppedServer {
    pid_t pid = 0;

    bool stop(void)
    {
        const char* s = getenv("BRINDLEWOK_PULSE_PID");
        pid = s ? static_cast<pid_t>(atoi(s)) : 0;
        return pid > 0 && kill(pid, SIGSTOP) == 0;
    }
    void resume(void)
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = 0;
    }
    ~StoppedServer() { resume(); }
};

int thread_count(void)
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (struct dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Once the server answers again, the device threads it held finish closing.
void wait_for_threads(int baseline)
{
    for (int i = 0; i < 250 && thread_count() > baseline; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(thread_count(), baseline) << "device threads left behind after the server resumed";
}

const uint32_t frame_bytes = 1024 * 4;

double cpu_seconds(void)
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The server stops mid-file: the worker's wait ends five seconds after the
// device last handed a buffer back, with one message, and finish then
// returns at once. Once the server runs again, the next file plays whole.
TEST_F(PulsePlayback, StoppedServerIsGivenUpAndTheNextFilePlays)
{
    int baseline = thread_count();
    std::vector<int16_t> frame = noise(1024 * 2, 7);
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0)
        << (boxes.empty() ? "" : boxes[0]);
    StoppedServer server;
    Clock::time_point start = Clock::now(), stopped = start;
    double cpu_at_stop = 0;
    int result = 0;
    for (int i = 0; seconds_since(start) < 30.0; i++) {
        if (i == 40) { // a good half second into the file
            ASSERT_TRUE(server.stop());
            stopped = Clock::now();
            cpu_at_stop = cpu_seconds();
        }
        result = playback_submit(frame.data(), frame_bytes);
        if (result != static_cast<int>(frame_bytes))
            break;
    }
    double waited = seconds_since(stopped);
    // Waiting, not spinning: the device thread idles as well as the worker.
    EXPECT_LT(cpu_seconds() - cpu_at_stop, 1.0);
    EXPECT_EQ(result, PLAYBACK_DEVICE_LOST);
    EXPECT_GE(waited, 4.5);
    EXPECT_LE(waited, 7.0);
    EXPECT_EQ(test_support::kept_reports(),
              std::vector<std::string>{"\nThe sound device stopped responding.\n"});
    Clock::time_point finish = Clock::now();
    EXPECT_EQ(playback_finish(), 0);
    EXPECT_LT(seconds_since(finish), 0.1);
    EXPECT_TRUE(boxes.empty());

    server.resume();
    wait_for_threads(baseline);
    std::vector<int16_t> signal = noise(44100 * 2, 8);
    Recorder rec;
    ASSERT_TRUE(rec.start(dir + "/after.raw", 2, nullptr)) << "parec did not start recording";
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0)
        << (boxes.empty() ? "" : boxes[0]);
    play(signal, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rec.stop();
    expect_whole_signal(read_samples(rec.path), signal, 2);
    EXPECT_EQ(test_support::kept_reports().size(), 1u);
}

// Stop pressed while the server has been stuck a while: the decode loop's
// frame returns, and the drain gives the stuck device up, all within half a
// second and without a message.
TEST_F(PulsePlayback, StopIsHonouredWhileTheServerIsStopped)
{
    int baseline = thread_count();
    std::vector<int16_t> frame = noise(1024 * 2, 9);
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0)
        << (boxes.empty() ? "" : boxes[0]);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(playback_submit(frame.data(), frame_bytes), static_cast<int>(frame_bytes));
    StoppedServer server;
    ASSERT_TRUE(server.stop());
    std::atomic<int64_t> stop_at_ns{0};
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop_at_ns = Clock::now().time_since_epoch().count();
        shared_status.stop_request.store(1);
    });
    // As the decode loops do: one frame after another until the stop.
    while (shared_status.stop_request.load() == 0) {
        if (playback_submit(frame.data(), frame_bytes) == PLAYBACK_DEVICE_LOST)
            break;
    }
    EXPECT_EQ(playback_finish(), 0);
    Clock::time_point done = Clock::now();
    user.join();
    double took =
        std::chrono::duration<double>(done - Clock::time_point(Clock::duration(stop_at_ns.load()))).count();
    EXPECT_LE(took, 0.5);
    EXPECT_TRUE(test_support::kept_reports().empty());
    EXPECT_TRUE(boxes.empty());
    server.resume();
    wait_for_threads(baseline);
}

// A file that starts while the server is stopped: the open is given up after
// five seconds with the device's box, or at once on the stop request.
TEST_F(PulsePlayback, OpenOnAStoppedServerIsGivenUp)
{
    int baseline = thread_count();
    StoppedServer server;
    ASSERT_TRUE(server.stop());
    Clock::time_point start = Clock::now();
    EXPECT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), -1);
    double waited = seconds_since(start);
    EXPECT_GE(waited, 5.0);
    EXPECT_LE(waited, 6.0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The sound device is not responding.");
    EXPECT_EQ(playback_state.device, nullptr);

    shared_status.stop_request.store(1);
    start = Clock::now();
    EXPECT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), -1);
    EXPECT_LE(seconds_since(start), 0.5);
    EXPECT_EQ(boxes.size(), 1u);
    shared_status.stop_request.store(0);

    server.resume();
    wait_for_threads(baseline);
    ASSERT_EQ(playback_open(44100.0, 16, 2, &shared_status.stop_request), 0) << boxes.back();
    EXPECT_EQ(playback_finish(), 0);
}

} // namespace
