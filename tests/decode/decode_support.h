// Helpers for the raw-stream decoding tests: running one job with captured
// progress and messages, reading WAV files, reference decodes by `faad` and
// ffmpeg.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode.h"
#include "job/decode_job.h"
#include "job/error_sink.h"
#include "job/shared_status.h"
#include "test_support.h"

namespace decode_test {

struct Captured {
    std::vector<std::pair<int32_t, int32_t>> progress; // (total, done) per call
    std::vector<std::string> messages;
    int stop_after = 0; // raise the stop request at this progress call (1-based), 0: never
};

inline Captured captured;

inline void capture_progress(int32_t total, int32_t done)
{
    captured.progress.emplace_back(total, done);
    if (captured.stop_after != 0 && static_cast<int>(captured.progress.size()) == captured.stop_after)
        shared_status.stop_request.store(1);
}

inline int capture_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    captured.messages.push_back(test_support::format_report(format, args));
    va_end(args);
    return 0;
}

// Runs decode_aac_stream on `input` and returns its result; progress and
// messages land in `captured`.
inline int run_aac(const std::string& input, const std::string& output, int32_t mode, int32_t format,
                   int32_t file_type = FILE_TYPE_WAV, int32_t object_type = OBJECT_TYPE_LC)
{
    captured.progress.clear();
    captured.messages.clear();
    error_sink.store(capture_message);
    DecodeJob job{capture_progress,           mode, format, file_type, object_type, input.c_str(),
                  &shared_status.stop_request};
    int result = decode_aac_stream(output.c_str(), &job);
    shared_status.stop_request.store(0);
    captured.stop_after = 0;
    return result;
}

struct Wav {
    uint16_t format_tag = 0;   // 0xFFFE for WAVE_FORMAT_EXTENSIBLE
    uint16_t encoding = 0;     // the samples' format: the tag, or the extensible one's sub-format
    uint32_t channel_mask = 0; // WAVE_FORMAT_EXTENSIBLE's, else 0
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits = 0;
    uint32_t riff_size = 0;
    uint32_t data_size = 0; // as the header says
    size_t data_offset = 0;
    size_t file_size = 0;
    std::vector<uint8_t> data; // the data chunk's bytes as present in the file
};

inline uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Walks the chunks of a RIFF/WAVE file (any fmt chunk size, extensible too).
inline bool read_wav(const std::string& path, Wav* wav)
{
    std::vector<uint8_t> b;
    if (!test_support::read_file(path, &b) || b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 ||
        memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    wav->file_size = b.size();
    wav->riff_size = le32(b.data() + 4);
    size_t pos = 12;
    bool have_fmt = false;
    while (pos + 8 <= b.size()) {
        uint32_t size = le32(b.data() + pos + 4);
        if (memcmp(b.data() + pos, "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            wav->format_tag = le16(b.data() + pos + 8);
            wav->encoding = wav->format_tag;
            if (wav->format_tag == 0xFFFE && size >= 40 && pos + 48 <= b.size()) {
                wav->channel_mask = le32(b.data() + pos + 28);
                wav->encoding = le16(b.data() + pos + 32);
            }
            wav->channels = le16(b.data() + pos + 10);
            wav->sample_rate = le32(b.data() + pos + 12);
            wav->bits = le16(b.data() + pos + 22);
            have_fmt = true;
        } else if (memcmp(b.data() + pos, "data", 4) == 0) {
            wav->data_size = size;
            wav->data_offset = pos + 8;
            size_t end = std::min(b.size(), wav->data_offset + size);
            wav->data.assign(b.begin() + static_cast<long>(wav->data_offset),
                             b.begin() + static_cast<long>(end));
            return have_fmt;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

inline std::vector<int16_t> as_s16(const std::vector<uint8_t>& d)
{
    std::vector<int16_t> v(d.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int16_t>(le16(&d[2 * i]));
    return v;
}

inline std::vector<double> as_double(const std::vector<uint8_t>& d, int bits, int encoding)
{
    std::vector<double> v;
    if (encoding == 3) {
        for (size_t i = 0; i + 4 <= d.size(); i += 4) {
            float f;
            uint32_t u = le32(&d[i]);
            memcpy(&f, &u, 4);
            v.push_back(f);
        }
    } else if (bits == 24) {
        for (size_t i = 0; i + 3 <= d.size(); i += 3) {
            int32_t s =
                static_cast<int32_t>((d[i] << 8) | (d[i + 1] << 16) | (uint32_t(d[i + 2]) << 24)) >> 8;
            v.push_back(s);
        }
    } else if (bits == 32) {
        for (size_t i = 0; i + 4 <= d.size(); i += 4)
            v.push_back(static_cast<int32_t>(le32(&d[i])));
    } else {
        for (size_t i = 0; i + 2 <= d.size(); i += 2)
            v.push_back(static_cast<int16_t>(le16(&d[i])));
    }
    return v;
}

// The `faad` command's decode of `input` to a WAV, 16-bit unless its
// `-b` option says otherwise.
inline bool faad_reference(const std::string& input, const std::string& wav_path, Wav* wav,
                           int bits_option = 1)
{
    std::string cmd = "faad -q -b " + std::to_string(bits_option) + " -o '" + wav_path + "' '" + input +
                      "' >/dev/null 2>&1";
    if (test_support::run_command(cmd) != 0)
        return false;
    return read_wav(wav_path, wav);
}

// ffmpeg's own AAC decoder, as interleaved floats in WAV channel order.
inline bool ffmpeg_reference(const std::string& input, const std::string& raw_path, std::vector<float>* out)
{
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -c:a aac -i '" + input +
                      "' -f f32le -c:a pcm_f32le '" + raw_path + "'";
    if (test_support::run_command(cmd) != 0)
        return false;
    std::vector<uint8_t> b;
    if (!test_support::read_file(raw_path, &b))
        return false;
    out->resize(b.size() / 4);
    memcpy(out->data(), b.data(), out->size() * 4);
    return true;
}

// Length of the ADTS frame starting at `p`, 0 when there is no sync word.
inline uint32_t adts_frame_length(const uint8_t* p)
{
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return 0;
    return ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
}

} // namespace decode_test
