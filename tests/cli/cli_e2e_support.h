// What the end-to-end tests of brindlewok-cli share: the inputs, made once
// per test program by ffmpeg, running the built program, and reading results
// back with the independent tools (faad, sox, ffprobe).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace cli_e2e {

using test_support::file_exists;
using test_support::read_file;
using test_support::run_command;

const std::string CLI = std::string(BRINDLEWOK_BINARY_DIR) + "/brindlewok-cli";
const std::string WITH_PULSE = std::string(BRINDLEWOK_SOURCE_DIR) + "/scripts/with-pulse";

inline std::string inputs;                // the generated inputs, shared by every test
inline std::vector<std::string> workdirs; // removed at the end when every test passed

inline std::string q(const std::string& s) { return "'" + s + "'"; }

inline void must(const std::string& cmd)
{
    std::string out;
    int status = run_command(cmd + " 2>&1", &out);
    ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// Inputs, made once: tonal signals so that decoders agree exactly.
class Inputs : public ::testing::Environment {
public:
    void SetUp() override
    {
        inputs = test_support::scratch_dir("cli-inputs");
        // The program takes its settings from the per-user folder: an empty
        // one of this run's own, so a settings file the user (or a run of
        // the desktop program) left in ~/.config never changes the output.
        setenv("XDG_CONFIG_HOME", (inputs + "/config").c_str(), 1);
        const std::string ff = "ffmpeg -nostdin -v error -fflags +bitexact -f lavfi -i ";
        const std::string enc = " -c:a aac -aac_pns 0 -flags +bitexact ";
        must(ff + q("aevalsrc=0.6*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100:d=3") + enc +
             "-b:a 128k -f adts " + q(inputs + "/tone.aac"));
        must(ff + q("aevalsrc=0.5*sin(2*PI*300*t)|0.5*sin(2*PI*500*t):s=48000:d=2") + enc + "-b:a 96k " +
             q(inputs + "/clip.mp4"));
        must(ff + q("sine=frequency=1000:sample_rate=22050:duration=2") + enc + "-b:a 48k -f adts " +
             q(inputs + "/mono.aac"));
        // Garbage that no decoder takes: a fixed pseudo-random sequence.
        std::vector<uint8_t> junk(4000);
        uint32_t x = 12345;
        for (auto& b : junk) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        write(inputs + "/bad.aac", junk);
        // One second of tone.aac (44 ADTS frames) and then the garbage: a
        // decode cut short by an error.
        std::vector<uint8_t> cut;
        ASSERT_TRUE(read_file(inputs + "/tone.aac", &cut));
        size_t at = 0;
        for (int frame = 0; frame < 44 && at + 6 < cut.size(); frame++)
            at += ((cut[at + 3] & 3u) << 11) | (cut[at + 4] << 3) | (cut[at + 5] >> 5);
        cut.resize(at);
        cut.insert(cut.end(), junk.begin(), junk.end());
        write(inputs + "/cut.aac", cut);
        // A long stream for the interrupt: ADTS frames concatenate, so a
        // 10-second piece repeated gives 20 minutes with no encoding cost.
        must(ff + q("aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t):s=44100:d=10") + enc +
             "-b:a 64k -f adts " + q(inputs + "/piece.aac"));
        std::vector<uint8_t> piece, all;
        ASSERT_TRUE(read_file(inputs + "/piece.aac", &piece));
        for (int i = 0; i < 120; i++)
            all.insert(all.end(), piece.begin(), piece.end());
        write(inputs + "/long.aac", all);
    }

    void TearDown() override
    {
        run_command("rm -rf " + q(inputs));
        if (!::testing::UnitTest::GetInstance()->Failed())
            for (const std::string& dir : workdirs)
                run_command("rm -rf " + q(dir));
    }

    static void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
};

inline const auto* const inputs_env = ::testing::AddGlobalTestEnvironment(new Inputs);

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes))
        return "";
    return std::string(bytes.begin(), bytes.end());
}

// Runs the program in `dir` with stdout and stderr in files (not a terminal).
inline CliRun cli(const std::string& dir, const std::string& args)
{
    std::string cmd = "cd " + q(dir) + " && " + q(CLI) + " " + args + " >cli.out 2>cli.err";
    CliRun r;
    r.status = run_command(cmd);
    r.out = slurp(dir + "/cli.out");
    r.err = slurp(dir + "/cli.err");
    return r;
}

// A fresh folder holding the named inputs (links where possible: the
// program only reads them).
inline std::string workdir(const std::string& tag, const std::vector<std::string>& names)
{
    std::string dir = test_support::scratch_dir(tag);
    workdirs.push_back(dir);
    for (const std::string& n : names)
        EXPECT_EQ(run_command("ln " + q(inputs + "/" + n) + " " + q(dir + "/" + n) + " 2>/dev/null || cp " +
                              q(inputs + "/" + n) + " " + q(dir + "/" + n)),
                  0)
            << n;
    return dir;
}

inline std::string tool(const std::string& cmd)
{
    std::string out;
    run_command(cmd + " 2>/dev/null", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The sample data as sox reads it, in the file's own encoding.
inline std::vector<uint8_t> sox_raw(const std::string& path, const std::string& encoding = "")
{
    std::string raw = path + ".raw";
    std::vector<uint8_t> bytes;
    if (run_command("sox " + q(path) + " " + encoding + " -t raw " + q(raw) + " 2>/dev/null") != 0)
        return bytes;
    read_file(raw, &bytes);
    return bytes;
}

inline std::vector<int16_t> as_int16(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// What faad writes for `input` with -b `bits` (1 16-bit, 2 24-bit, 3 32-bit, 4 float).
inline std::string faad_wav(const std::string& input, int bits)
{
    std::string out = input + ".faad" + std::to_string(bits) + ".wav";
    if (!file_exists(out)) {
        EXPECT_EQ(run_command("faad -q -b " + std::to_string(bits) + " -o " + q(out) + " " + q(input) +
                              " >/dev/null 2>&1"),
                  0);
    }
    return out;
}

inline std::string ffprobe(const std::string& path)
{
    return tool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                q(path));
}

} // namespace cli_e2e
