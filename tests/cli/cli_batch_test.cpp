// brindlewok-cli stopped by real signals mid-file, with its output closed,
// and decoding several files at once: every file it was writing must end
// as a valid WAV (sox reads it; the header's sizes match the file), and the
// side-by-side outputs must be the one-at-a-time outputs byte for byte.
#include "cli_e2e_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cli_e2e;

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Starts the program in `dir` with stdout and stderr on the given
// descriptors (-1: the files cli.out and cli.err).
pid_t spawn(const std::string& dir, const std::vector<std::string>& args, int out_fd = -1, int err_fd = -1)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(dir.c_str()) != 0)
        _exit(99);
    if (out_fd < 0)
        out_fd = open("cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0)
        err_fd = open("cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(CLI.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CLI.c_str(), argv.data());
    _exit(98);
}

// Waits until `count` files in `dir` other than `known` hold at least
// `bytes` each (whatever names the writer gives them while it works).
bool wait_for_output(const std::string& dir, const std::set<std::string>& known, int count, off_t bytes)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int big = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                struct stat st;
                std::string name = e->d_name;
                if (known.count(name) || name == "cli.out" || name == "cli.err" ||
                    stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                big += st.st_size >= bytes;
            }
            closedir(d);
        }
        if (big >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A properly closed 16-bit stereo WAV: sizes in the header match the file,
// and sox counts the same frames. Returns its frames.
uint64_t closed_wav_frames(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    if (bytes.size() <= 44)
        return 0;
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << path;
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44) << path;
    uint64_t frames = (bytes.size() - 44) / 4;
    EXPECT_EQ(tool("soxi -s " + q(path)), std::to_string(frames)) << path;
    return frames;
}

std::string seconds(uint64_t frames)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", static_cast<double>(frames) / 44100);
    return text;
}

struct StopCase {
    int sig;
    int status;
};

TEST(CliSignals, StopSignalsCloseTheCurrentFileAndSkipTheRest)
{
    const StopCase cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    std::vector<uint8_t> start = sox_raw(faad_wav(inputs + "/piece.aac", 1));
    for (const StopCase& c : cases) {
        std::string dir = workdir("cli-signal", {"long.aac", "tone.aac"});
        pid_t pid = spawn(dir, {"long.aac", "tone.aac"});
        ASSERT_GE(pid, 0);
        // Stop once a good part of the 20-minute file is written.
        ASSERT_TRUE(wait_for_output(dir, {"long.aac", "tone.aac"}, 1, 512 * 1024)) << c.sig;
        ASSERT_EQ(kill(pid, c.sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.sig << " ended it: " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << slurp(dir + "/cli.err");
        EXPECT_FALSE(file_exists(dir + "/tone.wav"));

        std::string wav = dir + "/long.wav";
        uint64_t frames = closed_wav_frames(wav);
        EXPECT_LT(frames, 1200ull * 44100 / 2) << "the signal came too late to test anything";
        EXPECT_EQ(slurp(dir + "/cli.out"), "long.aac: stopped; long.wav holds the first " + seconds(frames) +
                                               " s\ntone.aac: skipped\n0 decoded, 1 stopped, 1 skipped\n");
        // What was decoded is the stream's beginning, as faad decodes it.
        std::vector<uint8_t> ours = sox_raw(wav);
        size_t n = std::min(ours.size(), start.size());
        ASSERT_GT(n, 400000u);
        EXPECT_TRUE(std::equal(start.begin(), start.begin() + n, ours.begin())) << c.sig;
        unlink(wav.c_str());
    }
}

// The main thread's voluntary context switches so far (its thread id is
// the process id), -1 when they cannot be read.
long main_thread_wakeups(pid_t pid)
{
    std::string status = slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

TEST(CliSignals, OffATerminalTheMainThreadSleepsUntilAJobEnds)
{
    std::string dir = workdir("cli-sleep", {"long.aac"});
    pid_t pid = spawn(dir, {"long.aac"});
    ASSERT_GE(pid, 0);
    // Some 140 s of audio decoded: a few hundred milliseconds, in which a
    // thread polling every few milliseconds would wake dozens of times.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_output(dir, {"long.aac"}, 1, 24 * 1024 * 1024));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long wakeups = main_thread_wakeups(pid);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
    ASSERT_GE(wakeups, 0);
    EXPECT_LE(wakeups, 10) << "in " << seconds << " s";
    unlink((dir + "/long.wav").c_str());
    unlink((dir + "/long.aac").c_str());
}

TEST(CliSignals, AClosedStdoutAndStderrDoNotEndTheBatch)
{
    std::string dir = workdir("cli-sigpipe", {"tone.aac", "bad.aac", "clip.mp4", "mono.aac"});
    // A pipe nobody reads: the first write to it raises SIGPIPE.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    pid_t pid = spawn(dir, {"tone.aac", "bad.aac", "clip.mp4", "mono.aac"}, fds[1], fds[1]);
    ASSERT_GE(pid, 0);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1); // bad.aac failed
    for (const char* name : {"tone", "clip", "mono"}) {
        std::string in = dir + "/" + name + (std::string(name) == "clip" ? ".mp4" : ".aac");
        std::vector<uint8_t> ours = sox_raw(dir + "/" + name + ".wav");
        ASSERT_GT(ours.size(), 10000u) << name;
        EXPECT_TRUE(ours == sox_raw(faad_wav(in, 1))) << name;
    }
}

// Every file of `dir` but the logs, with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> outputs(const std::string& dir,
                                                                  const std::set<std::string>& inputs)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "cli.out" || name == "cli.err" || inputs.count(name))
                continue;
            std::vector<uint8_t> bytes;
            read_file(dir + "/" + name, &bytes);
            files.push_back({name, bytes});
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(CliJobs, SideBySideOutputsAreTheOneAtATimeOutputs)
{
    const std::vector<std::string> names = {"tone.aac", "clip.mp4", "bad.aac",
                                            "mono.aac", "cut.aac",  "piece.aac"};
    const std::set<std::string> inputs(names.begin(), names.end());
    std::string args = "tone.aac clip.mp4 bad.aac notes.txt mono.aac cut.aac piece.aac";
    for (const char* format : {"16", "dither-medium"}) {
        std::string one = workdir("cli-jobs-1", names), four = workdir("cli-jobs-4", names);
        CliRun a = cli(one, std::string("--format ") + format + " " + args);
        CliRun b = cli(four, std::string("--format ") + format + " -j 4 " + args);
        EXPECT_EQ(a.status, 1) << a.err;
        EXPECT_EQ(b.status, 1) << b.err;
        auto files_one = outputs(one, inputs), files_four = outputs(four, inputs);
        ASSERT_EQ(files_one.size(), 5u) << format; // bad.aac leaves no file
        ASSERT_EQ(files_one.size(), files_four.size()) << format;
        for (size_t i = 0; i < files_one.size(); i++) {
            EXPECT_EQ(files_one[i].first, files_four[i].first);
            EXPECT_TRUE(files_one[i].second == files_four[i].second) << format << ": " << files_one[i].first;
        }
        // One at a time: a line per file as it ends, then the count. Side by
        // side: the same lines in the order the jobs ended, then all of them
        // in the order given, then the same count.
        std::vector<std::string> serial = lines_of(a.out);
        ASSERT_EQ(serial.size(), 7u) << a.out;
        EXPECT_EQ(serial.back(), "4 decoded, 2 failed, 1 skipped");
        std::vector<std::string> as_done(serial.begin(), serial.end() - 1);
        std::vector<std::string> expected_summary = {"summary:"};
        for (const std::string& line : as_done)
            expected_summary.push_back("  " + line);
        expected_summary.insert(expected_summary.begin() + 4, "  notes.txt: skipped");
        expected_summary.push_back(serial.back());

        std::vector<std::string> side = lines_of(b.out);
        ASSERT_EQ(side.size(), as_done.size() + expected_summary.size()) << b.out;
        std::vector<std::string> finished(side.begin(), side.begin() + as_done.size());
        std::vector<std::string> summary(side.begin() + as_done.size(), side.end());
        EXPECT_EQ(summary, expected_summary) << b.out;
        std::sort(as_done.begin(), as_done.end());
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(finished, as_done) << b.out;
        // The messages name their files whichever job thread made them.
        EXPECT_NE(b.err.find("brindlewok-cli: bad.aac: Error"), std::string::npos) << b.err;
        EXPECT_NE(b.err.find("brindlewok-cli: cut.aac: Error"), std::string::npos) << b.err;
    }
}

TEST(CliJobs, ASignalStopsEveryJobAndEachFileEndsValid)
{
    std::string dir = workdir("cli-jobs-stop", {"long.aac", "tone.aac", "piece.aac"});
    std::vector<std::string> args = {"-j", "4"};
    for (int i = 1; i <= 4; i++) {
        std::string name = "long" + std::to_string(i) + ".aac";
        ASSERT_EQ(link((dir + "/long.aac").c_str(), (dir + "/" + name).c_str()), 0);
        args.push_back(name);
    }
    args.push_back("tone.aac");
    pid_t pid = spawn(dir, args);
    ASSERT_GE(pid, 0);
    ASSERT_TRUE(wait_for_output(
        dir, {"long.aac", "long1.aac", "long2.aac", "long3.aac", "long4.aac", "tone.aac", "piece.aac"}, 4,
        256 * 1024));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 143) << slurp(dir + "/cli.err");
    EXPECT_FALSE(file_exists(dir + "/tone.wav"));

    std::vector<uint8_t> start = sox_raw(faad_wav(dir + "/piece.aac", 1));
    std::vector<std::string> summary = {"summary:"};
    std::set<std::string> stopped;
    for (int i = 1; i <= 4; i++) {
        std::string name = "long" + std::to_string(i);
        uint64_t frames = closed_wav_frames(dir + "/" + name + ".wav");
        EXPECT_LT(frames, 1200ull * 44100 / 2) << name;
        std::string line = name + ".aac: stopped; " + name + ".wav holds the first " + seconds(frames) + " s";
        stopped.insert(line);
        summary.push_back("  " + line);
        std::vector<uint8_t> ours = sox_raw(dir + "/" + name + ".wav");
        size_t n = std::min(ours.size(), start.size());
        ASSERT_GT(n, 200000u) << name;
        EXPECT_TRUE(std::equal(start.begin(), start.begin() + n, ours.begin())) << name;
        unlink((dir + "/" + name + ".wav").c_str());
    }
    summary.push_back("  tone.aac: skipped");
    summary.push_back("0 decoded, 4 stopped, 1 skipped");
    std::vector<std::string> out = lines_of(slurp(dir + "/cli.out"));
    ASSERT_EQ(out.size(), 4 + summary.size()) << slurp(dir + "/cli.out");
    EXPECT_EQ(std::set<std::string>(out.begin(), out.begin() + 4), stopped);
    EXPECT_EQ(std::vector<std::string>(out.begin() + 4, out.end()), summary);
    for (int i = 1; i <= 4; i++)
        unlink((dir + "/long" + std::to_string(i) + ".aac").c_str());
    unlink((dir + "/long.aac").c_str());
}

} // namespace
