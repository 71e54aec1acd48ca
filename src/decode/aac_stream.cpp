// Decodes a raw AAC file (ADTS frames, or an ADIF header and raw frames,
// optionally behind an ID3v2 tag) through a fixed window that slides forward
// by exactly the bytes the decoder consumed.

#include <neaacdec.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "decode/decode.h"
#include "job/error_sink.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "output/frame_sink.h"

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

// Tags that taggers put behind the audio: ID3v1 ("TAG", 128 bytes), APE
// ("APETAGEX" footer, header optional) and ID3v2 (10-byte header "ID3" or
// footer "3DI" around the frames). A damaged file may stack anything, so
// only a few are looked at.
enum { MAX_TRAILING_TAGS = 8, ID3V1_SIZE = 128, APE_BLOCK_SIZE = 32, ID3V2_HEADER_SIZE = 10 };
static const uint32_t APE_HAS_HEADER = 0x80000000u;
static const uint32_t APE_IS_HEADER = 0x20000000u;
static const unsigned char ID3V2_HAS_FOOTER = 0x10;

static int read_at(int fd, int64_t pos, unsigned char* bytes, size_t count)
{
    return pos >= 0 && pread(fd, bytes, count, static_cast<off_t>(pos)) == static_cast<ssize_t>(count);
}

static uint32_t le32(const unsigned char* b)
{
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// The size in an ID3v2 header or footer (7 bits a byte), or -1 when the
// bytes are no such size.
static int64_t id3v2_size(const unsigned char* b)
{
    if ((b[6] | b[7] | b[8] | b[9]) & 0x80)
        return -1;
    return (b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
}

// Where the trailing tags begin, found backwards from the end of the file
// (the only way to find a tag that has no header); the file size when
// there are none.
static int64_t trailing_tags_start(int fd, int64_t file_size)
{
    int64_t end = file_size;
    unsigned char b[APE_BLOCK_SIZE];
    for (int i = 0; i < MAX_TRAILING_TAGS; i++) {
        if (read_at(fd, end - ID3V1_SIZE, b, 3) && memcmp(b, "TAG", 3) == 0) {
            end -= ID3V1_SIZE;
        } else if (read_at(fd, end - APE_BLOCK_SIZE, b, APE_BLOCK_SIZE) && memcmp(b, "APETAGEX", 8) == 0) {
            // The size counts the items and the footer, not the header.
            int64_t length = le32(b + 12);
            if (le32(b + 20) & APE_HAS_HEADER)
                length += APE_BLOCK_SIZE;
            if (length < APE_BLOCK_SIZE || length > end)
                break;
            end -= length;
        } else if (read_at(fd, end - ID3V2_HEADER_SIZE, b, ID3V2_HEADER_SIZE) && memcmp(b, "3DI", 3) == 0 &&
                   id3v2_size(b) >= 0) {
            int64_t length = 2 * ID3V2_HEADER_SIZE + id3v2_size(b);
            if (length > end)
                break;
            end -= length;
        } else {
            break;
        }
    }
    return end;
}

// Whether the bytes from `pos` (where the decoder found no frame) are tags
// up to the end of the file: tags with a header are stepped over forwards
// until the ones found from the end are reached.
static int ends_in_tags(int fd, int64_t pos, int64_t file_size)
{
    int64_t audio_end = trailing_tags_start(fd, file_size);
    unsigned char b[APE_BLOCK_SIZE];
    for (int i = 0; i < MAX_TRAILING_TAGS; i++) {
        if (pos >= audio_end)
            return 1;
        if (read_at(fd, pos, b, ID3V2_HEADER_SIZE) && memcmp(b, "ID3", 3) == 0 && id3v2_size(b) >= 0)
            pos += ID3V2_HEADER_SIZE + id3v2_size(b) + ((b[5] & ID3V2_HAS_FOOTER) ? ID3V2_HEADER_SIZE : 0);
        else if (read_at(fd, pos, b, 3) && memcmp(b, "TAG", 3) == 0)
            pos += ID3V1_SIZE;
        else if (read_at(fd, pos, b, APE_BLOCK_SIZE) && memcmp(b, "APETAGEX", 8) == 0 &&
                 (le32(b + 20) & APE_IS_HEADER))
            pos += APE_BLOCK_SIZE + static_cast<int64_t>(le32(b + 12));
        else
            return 0;
    }
    return pos >= audio_end;
}

int decode_aac_stream(const char* output_path, const DecodeJob* job, const TagSet* tags)
{
    int fd = open_decode_input(job->input_path);
    if (fd < 0)
        return 1;
    FILE* input = fdopen(fd, "rb");
    if (!input) {
        close(fd);
        current_error_sink()(MSG_OPEN_INPUT, job->input_path);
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
    // A failed initialisation carries errno only when these reads failed.
    errno = 0;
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
    frame_sink_init(&sink, job, output_path, tags);

    NeAACDecHandle decoder = NeAACDecOpen();
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->defObjectType = static_cast<unsigned char>(job->object_type & 0xFF);
    config->outputFormat = static_cast<unsigned char>(sink.decoder_format);
    NeAACDecSetConfiguration(decoder, config);

    unsigned long stream_rate = 0;
    unsigned char stream_channels = 0;
    long skipped =
        NeAACDecInit(decoder, window, static_cast<unsigned long>(valid), &stream_rate, &stream_channels);
    if (skipped < 0) {
        current_error_sink()(MSG_DECODER_INIT);
        std::free(window);
        NeAACDecClose(decoder);
        std::fclose(input);
        return 1;
    }
    // Header bytes that initialisation used up count as consumed.
    consumed_total += skipped;
    valid -= skipped;
    int64_t pending_shift = skipped;

    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    int result = 0; // set when the stream ends for a reason of ours
    for (;;) {
        // A decoder error carries errno only when this pass's read failed.
        errno = 0;
        int64_t frame_start = consumed_total;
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

        void* samples =
            NeAACDecDecode(decoder, &info, window, static_cast<unsigned long>(valid < 0 ? 0 : valid));
        pending_shift += static_cast<int64_t>(info.bytesconsumed);
        consumed_total += static_cast<int64_t>(info.bytesconsumed);
        valid -= static_cast<int64_t>(info.bytesconsumed);

        if (info.error != 0 && ends_in_tags(fd, frame_start, file_size)) {
            // The tags after the audio end the stream as its end would.
            info.error = 0;
            report(job, file_size, file_size);
            break;
        }
        if (info.error != 0)
            current_error_sink()(MSG_DECODER_ERROR, NeAACDecGetErrorMessage(info.error));

        report(job, file_size, consumed_total);

        if (!sink.opened && info.error == 0) {
            int opened = frame_sink_open(&sink, static_cast<uint32_t>(stream_rate), &info);
            if (opened != FRAME_SINK_OK) {
                result = frame_sink_open_failure(&sink, opened);
                frame_sink_release(&sink);
                std::free(window);
                NeAACDecClose(decoder);
                std::fclose(input);
                return result;
            }
        }

        if (info.error == 0 && info.samples > 0) {
            int sent = frame_sink_frame(&sink, samples, &info);
            if (sent == FRAME_SINK_CHANNELS_CHANGED)
                result = 1;
            if (sent != FRAME_SINK_OK)
                break;
        }

        if (job_stop_requested(job)) {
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

    NeAACDecClose(decoder);
    std::fclose(input);
    frame_sink_finish(&sink);
    std::free(window);
    return result != 0 ? result : info.error;
}
