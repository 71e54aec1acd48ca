// Helpers of the MP4 and dispatch tests: capturing what reaches the error
// sink and the progress callback, running jobs, and reading decoded audio
// back through sox so that our files are judged by an independent reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode.h"
#include "fakes/fake_sound_device.h"
#include "job/decode_job.h"
#include "job/error_sink.h"
#include "job/shared_status.h"
#include "output/playback.h"
#include "test_support.h"

namespace mp4_test {

// This subsystem's fixtures live in their own folder.
inline std::string fixture_path(const std::string& name) { return test_support::fixture_path("mp4/" + name); }
using test_support::run_command;

inline std::vector<std::string>& messages()
{
    static std::vector<std::string> list;
    return list;
}

inline int capture_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    messages().push_back(test_support::format_report(format, args));
    va_end(args);
    return 0;
}

inline std::vector<std::pair<int32_t, int32_t>>& progress_calls()
{
    static std::vector<std::pair<int32_t, int32_t>> list;
    return list;
}

// Raises the stop request once this sample has been reported; 0: never.
inline int32_t& stop_after()
{
    static int32_t value = 0;
    return value;
}

inline void record_progress(int32_t total, int32_t done)
{
    progress_calls().push_back({total, done});
    if (stop_after() != 0 && done == stop_after())
        shared_status.stop_request.store(1);
}

// Every test starts with empty records, errors captured, the simulated
// sound device installed and no stop request.
class Mp4Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        messages().clear();
        progress_calls().clear();
        stop_after() = 0;
        shared_status.stop_request.store(0);
        error_sink.store(capture_message);
        fake_sound_configure(nullptr);
        PlaybackServices services = {fake_sound_device_ops(), fake_sound_sleep_ms, nullptr, nullptr,
                                     fake_sound_now_ms};
        playback_set_services(&services);
    }
    void TearDown() override
    {
        shared_status.stop_request.store(0);
        playback_set_services(nullptr);
    }
};

inline DecodeJob make_job(const std::string& input, int32_t mode = DECODE_MODE_FILE,
                          int32_t output_format = OUTPUT_FORMAT_16BIT, int32_t file_type = FILE_TYPE_WAV)
{
    DecodeJob job{};
    job.progress = record_progress;
    job.mode = mode;
    job.output_format = output_format;
    job.file_type = file_type;
    job.object_type = OBJECT_TYPE_LC;
    job.input_path = input.c_str(); // the caller keeps `input` alive
    job.stop_request = &shared_status.stop_request;
    return job;
}

// Copies a fixture to `path` (folders created).
inline void copy_fixture(const std::string& name, const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(fixture_path(name), path, std::filesystem::copy_options::overwrite_existing);
}

// Every file below `dir`, relative to it.
inline std::set<std::string> files_below(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (!entry.is_directory())
            names.insert(std::filesystem::relative(entry.path(), dir).string());
    return names;
}

// The samples of an audio file as sox reads them: `encoding` is a sox raw
// type ("s16", "s32" or "f32"). Empty when sox cannot read the file.
template <typename T> std::vector<T> sox_samples(const std::string& path, const char* encoding)
{
    std::string raw = path + "." + encoding + ".raw";
    if (run_command("sox -V1 '" + path + "' -t " + encoding + " '" + raw + "' 2>&1") != 0)
        return {};
    std::vector<uint8_t> bytes;
    test_support::read_file(raw, &bytes);
    std::remove(raw.c_str());
    std::vector<T> samples(bytes.size() / sizeof(T));
    if (!samples.empty())
        memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

inline std::vector<int32_t> pcm_s32(const std::string& path) { return sox_samples<int32_t>(path, "s32"); }
inline std::vector<float> pcm_f32(const std::string& path) { return sox_samples<float>(path, "f32"); }

// The `faad` command's decoding of a fixture at its bit depth option
// (1: 16-bit, 2: 24-bit, 3: 32-bit, 4: float), made once per run.
inline std::string faad_reference(const std::string& fixture, int bits_option)
{
    static std::string dir = test_support::scratch_dir("faad-ref");
    std::string out = dir + "/" + fixture + "." + std::to_string(bits_option) + ".wav";
    if (!test_support::file_exists(out)) {
        std::string cmd = "faad -q -b " + std::to_string(bits_option) + " -o '" + out + "' '" +
                          fixture_path(fixture) + "' >/dev/null 2>&1";
        EXPECT_EQ(run_command(cmd), 0) << cmd;
    }
    return out;
}

// First index where the two differ, or -1 when equal (lengths included).
template <typename T> long first_difference(const std::vector<T>& a, const std::vector<T>& b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

} // namespace mp4_test
