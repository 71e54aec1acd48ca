// brindlewok-cli --play through a private PulseAudio server
// (scripts/with-pulse): parec records the null sink's monitor, and the
// recording must hold what faad decodes from the same file, sample for sample.
#include "cli_e2e_support.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace cli_e2e;

// The recording's samples, found by matching a window of `expected` taken
// from its middle: the offset in `recording` where `expected` begins, or -1.
long find_signal(const std::vector<int16_t>& recording, const std::vector<int16_t>& expected)
{
    const size_t window = 4096, from = expected.size() / 2 & ~size_t(1);
    if (expected.size() < from + window)
        return -1;
    auto it = std::search(recording.begin(), recording.end(), expected.begin() + from,
                          expected.begin() + from + window);
    if (it == recording.end())
        return -1;
    return static_cast<long>(it - recording.begin()) - static_cast<long>(from);
}

TEST(CliEndToEnd, PlayGoesToTheSoundServerSampleForSample)
{
    std::string dir = workdir("cli-play", {"tone.aac"});
    // The sink runs at the file's rate and channel count, so nothing is
    // converted between the program and the recording.
    std::string script =
        "parec --device=\"$BRINDLEWOK_PULSE_SINK.monitor\" --format=s16le --rate=44100 --channels=2 "
        "--latency-msec=20 --raw >rec.raw & rec=$!; "
        // Recording has begun once the monitor's first (silent) bytes arrive.
        "i=0; until [ -s rec.raw ] || [ $i -ge 500 ]; do sleep 0.02; i=$((i+1)); done; timeout 60 " +
        q(CLI) +
        " --play tone.aac >cli.out 2>cli.err; status=$?; sleep 0.7; kill $rec; wait $rec; "
        "exit $status";
    std::string cmd = "cd " + q(dir) + " && BRINDLEWOK_PULSE_RATE=44100 BRINDLEWOK_PULSE_CHANNELS=2 " +
                      q(WITH_PULSE) + " sh -c " + q(script) + " 2>&1";
    std::string log;
    int status = run_command(cmd, &log);
    ASSERT_EQ(status, 0) << log << slurp(dir + "/cli.err");
    EXPECT_EQ(slurp(dir + "/cli.out"), "tone.aac: played\n1 played\n");
    EXPECT_FALSE(file_exists(dir + "/tone.wav"));
    std::vector<uint8_t> rec_bytes;
    ASSERT_TRUE(read_file(dir + "/rec.raw", &rec_bytes));
    std::vector<int16_t> recording = as_int16(rec_bytes);
    std::vector<int16_t> expected = as_int16(sox_raw(faad_wav(dir + "/tone.aac", 1)));
    ASSERT_GT(expected.size(), 100000u);
    long at = find_signal(recording, expected);
    ASSERT_GE(at, 0) << "the decoded samples are not in the recording (" << recording.size() << " samples)";
    ASSERT_EQ(at % 2, 0) << "channels swapped";
    ASSERT_LE(at + expected.size(), recording.size()) << "the recording ends before the signal";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), recording.begin() + at))
        << "the recording differs from the decoded samples";
}

} // namespace
