// Decodes a raw AAC file (ADTS frames, or an ADIF header and raw frames,
// optionally behind an ID3v2 tag) through a fixed window that slides forward
// by exactly the bytes the decoder consumed.

#include <neaacdec.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/error_sink.h"
#include "decode/decode.h"
#include "decode/frame_sink.h"
#include "decode/job_report.h"
#include "worker/shared_status.h"

enum { INPUT_WINDOW_SIZE = 4608 };

int32_t id3v2_tag_length(const unsigned char* bytes)
{
    if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return 0;
    // The size bytes are taken as they are (not masked to 7 bits); a footer
    // is not counted. Unsigned arithmetic keeps byte 6's top bits defined.
    uint32_t size = (static_cast<uint32_t>(bytes[6]) << 21) | (static_cast<uint32_t>(bytes[7]) << 14) |
                    (static_cast<uint32_t>(bytes[8]) << 7) | static_cast<uint32_t>(bytes[9]);
    return static_cast<int32_t>(size + 10);
}

// The callback takes 32-bit counts; for files of 2 GiB and more both values
// are halved until they fit, which keeps their ratio.
static void report(const DecodeJob* job, int64_t total, int64_t done)
{
    if (!job->progress)
        return;
    while (total > INT32_MAX || done > INT32_MAX) {
        total >>= 1;
        done >>= 1;
    }
    job->progress(static_cast<int32_t>(total), static_cast<int32_t>(done));
}

int decode_aac_stream(const char* output_path, uint32_t default_sample_rate, const DecodeJob* job)
{
    FILE* input = std::fopen(job->input_path, "rb");
    if (!input) {
        current_error_sink()("Error opening file: %s\n", job->input_path);
        return 1;
    }

    // Sizes and counts in 64 bits: files of 2 GiB and more are read as well.
    int64_t file_size = 0;
    if (fseeko(input, 0, SEEK_END) == 0)
        file_size = ftello(input);
    if (file_size < 0)
        file_size = 0;
    fseeko(input, 0, SEEK_SET);

    unsigned char* window = static_cast<unsigned char*>(std::calloc(INPUT_WINDOW_SIZE, 1));
    if (!window) {
        std::fclose(input);
        return 1;
    }
    int64_t valid = static_cast<int64_t>(std::fread(window, 1, INPUT_WINDOW_SIZE, input));

    int64_t consumed_total = 0;
    int32_t tag = id3v2_tag_length(window);
    if (tag != 0) {
        // A tag that runs past the end leaves nothing to read.
        fseeko(input, tag, SEEK_SET);
        valid = static_cast<int64_t>(std::fread(window, 1, INPUT_WINDOW_SIZE, input));
        consumed_total = tag;
    }

    FrameSink sink;
    frame_sink_init(&sink, job, output_path);

    faacDecHandle decoder = faacDecOpen();
    faacDecConfigurationPtr config = faacDecGetCurrentConfiguration(decoder);
    if (default_sample_rate != 0)
        config->defSampleRate = default_sample_rate;
    config->defObjectType = static_cast<unsigned char>(job->object_type & 0xFF);
    config->outputFormat = static_cast<unsigned char>(sink.decoder_format);
    faacDecSetConfiguration(decoder, config);

    unsigned long stream_rate = 0;
    unsigned char stream_channels = 0;
    long skipped = faacDecInit(decoder, window, static_cast<unsigned long>(valid), &stream_rate, &stream_channels);
    if (skipped < 0) {
        current_error_sink()("Error initializing decoder library.\n");
        std::free(window);
        faacDecClose(decoder);
        std::fclose(input);
        return 1;
    }
    // Header bytes that initialisation used up count as consumed.
    consumed_total += skipped;
    valid -= skipped;
    int64_t pending_shift = skipped;

    faacDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    for (;;) {
        if (pending_shift > 0) {
            // A decoder may report more than it was given; never shift by more
            // than the window holds.
            size_t shift = pending_shift < INPUT_WINDOW_SIZE ? static_cast<size_t>(pending_shift)
                                                             : static_cast<size_t>(INPUT_WINDOW_SIZE);
            std::memmove(window, window + shift, INPUT_WINDOW_SIZE - shift);
            if (valid < 0)
                valid = 0;
            valid += static_cast<int64_t>(std::fread(window + INPUT_WINDOW_SIZE - shift, 1, shift, input));
            if (valid > INPUT_WINDOW_SIZE)
                valid = INPUT_WINDOW_SIZE;
            pending_shift = 0;
        }

        void* samples = faacDecDecode(decoder, &info, window, static_cast<unsigned long>(valid < 0 ? 0 : valid));
        pending_shift += static_cast<int64_t>(info.bytesconsumed);
        consumed_total += static_cast<int64_t>(info.bytesconsumed);
        valid -= static_cast<int64_t>(info.bytesconsumed);

        if (info.error != 0)
            current_error_sink()("Error: %s\n", faacDecGetErrorMessage(info.error));

        report(job, file_size, consumed_total);

        if (!sink.opened && info.error == 0) {
            int opened = frame_sink_open(&sink, static_cast<uint32_t>(stream_rate), &info);
            if (opened != FRAME_SINK_OK) {
                int result = frame_sink_open_failure(&sink, opened);
                frame_sink_release(&sink);
                std::free(window);
                faacDecClose(decoder);
                std::fclose(input);
                return result;
            }
        }

        // A file that can take no more ends the job; it keeps what it holds.
        if (info.error == 0 && info.samples > 0 && frame_sink_frame(&sink, samples, &info) != FRAME_SINK_OK)
            break;

        if (shared_status.stop_request.load() != 0) {
            if (JobReport* report = job_report_current())
                report->stopped = 1;
            break;
        }
        if (consumed_total >= file_size || !samples)
            break;
        // A frame that used no bytes and reported no error would be decoded
        // again for ever: the stream has ended.
        if (info.bytesconsumed == 0 && info.error == 0)
            break;
    }

    faacDecClose(decoder);
    std::fclose(input);
    frame_sink_finish(&sink);
    std::free(window);
    return info.error;
}
