// The stage after the decoder shared by the raw-stream and the MP4 loop:
// output opening, WAV channel order, float frames turned into the job's
// integer samples or dithered to 16 bits, and for a file the output thread
// that does all of it (with helper threads shaping some of the channels of a
// noise-shaped format).

#include "output/frame_sink.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "job/error_sink.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "output/dither.h"
#include "output/frame_handover.h"
#include "output/output_file.h"
#include "output/playback.h"
#include "output/sample_convert.h"
#include "platform/av_library.h"
#include "platform/tags.h"

int32_t frame_sink_decoder_format(const DecodeJob* job)
{
    int32_t code = job->output_format & 0xFF;
    int dithered = code >= OUTPUT_FORMAT_16BIT_DITHER && code <= OUTPUT_FORMAT_16BIT_SHAPED_HEAVY;
    if (dithered)
        return OUTPUT_FORMAT_FLOAT;
    // A 16-bit device gets 16-bit samples whatever the settings file says.
    if (job->mode == DECODE_MODE_PLAYBACK)
        return OUTPUT_FORMAT_16BIT;
    // Codes outside 1 to 5 are refused by output_open; the library would
    // leave its sample buffer unwritten for them, so decode to 16 bits.
    if (code < OUTPUT_FORMAT_16BIT || code > OUTPUT_FORMAT_DOUBLE)
        return OUTPUT_FORMAT_16BIT;
    // The library's own integer samples are its float ones scaled by a power
    // of two and rounded to nearest (checked sample for sample against its
    // 16-, 24- and 32-bit output, full scale included; see round_sample and
    // rebuild_24). Decoding to float and converting on the output
    // thread takes that work off the decoder's.
    if (code == OUTPUT_FORMAT_16BIT || code == OUTPUT_FORMAT_24BIT || code == OUTPUT_FORMAT_32BIT)
        return OUTPUT_FORMAT_FLOAT;
    return code;
}

void frame_sink_init(FrameSink* sink, const DecodeJob* job, const char* output_path, const TagSet* tags)
{
    std::memset(sink, 0, sizeof *sink);
    sink->job = job;
    sink->output_path = output_path;
    sink->tags = tags;
    sink->decoder_format = frame_sink_decoder_format(job);
}

void frame_sink_trim(FrameSink* sink, uint64_t skip, uint64_t length)
{
    sink->trim = 1;
    sink->trim_skip = skip;
    sink->trim_end = length > UINT64_MAX - skip ? UINT64_MAX : skip + length;
}

// The tags output `index` carries: the job's, with a chapter file's own
// title in the copy kept for the output open now (the one before it is
// closed by then).
static const TagSet* tags_for_output(FrameSink* sink, uint32_t index)
{
    if (!sink->tags || !sink->outputs || index >= sink->output_count || !sink->outputs[index].title ||
        !sink->outputs[index].title[0])
        return sink->tags;
    sink->output_tags = *sink->tags;
    sink->output_tags.text[TAG_TITLE] = const_cast<char*>(sink->outputs[index].title);
    return &sink->output_tags;
}

void frame_sink_split(FrameSink* sink, const SinkOutput* outputs, uint32_t count)
{
    // A stream is one output, whatever chapters the input has.
    if (sink->job->mode == DECODE_MODE_PLAYBACK || sink->job->output_fd >= 0 || !outputs || count == 0)
        return;
    sink->outputs = outputs;
    sink->output_count = count;
}

// Rank of a library channel position in the WAV (WAVE_FORMAT_EXTENSIBLE)
// speaker order, which is its bit in a WAV's channel mask; positions the
// library cannot name go last.
enum { WAV_RANK_UNNAMED = 100 };
static int wav_rank(uint8_t position)
{
    switch (position) {
    case FRONT_CHANNEL_LEFT:
        return 0;
    case FRONT_CHANNEL_RIGHT:
        return 1;
    case FRONT_CHANNEL_CENTER:
        return 2;
    case LFE_CHANNEL:
        return 3;
    case BACK_CHANNEL_LEFT:
        return 4;
    case BACK_CHANNEL_RIGHT:
        return 5;
    case BACK_CHANNEL_CENTER:
        return 8;
    case SIDE_CHANNEL_LEFT:
        return 9;
    case SIDE_CHANNEL_RIGHT:
        return 10;
    default:
        return WAV_RANK_UNNAMED;
    }
}

// The channel mask of a file of these channels (the library's positions),
// which the sink writes in the mask's order: 0 unless each of more than two
// channels has a speaker of its own (a mask cannot say where a second front
// left goes).
static uint32_t wav_channel_mask(uint32_t channels, const uint8_t* positions)
{
    if (channels <= 2 || channels > 64)
        return 0;
    uint32_t mask = 0;
    for (uint32_t c = 0; c < channels; c++) {
        int rank = wav_rank(positions[c]);
        if (rank == WAV_RANK_UNNAMED || (mask >> rank) & 1)
            return 0;
        mask |= 1u << rank;
    }
    return mask;
}

static void plan_channels(FrameSink* sink, const NeAACDecFrameInfo* info)
{
    uint32_t channels = info->channels;
    sink->map_channels = channels;
    std::memcpy(sink->map_positions, info->channel_position, sizeof sink->map_positions);
    sink->reorder = 0;
    // Mono and stereo are already in order; beyond 64 the library names no positions.
    if (channels <= 2 || channels > sizeof sink->channel_map)
        return;
    for (uint32_t c = 0; c < channels; c++)
        sink->channel_map[c] = static_cast<uint8_t>(c);
    // Stable insertion sort, so that channels of equal rank keep their order.
    for (uint32_t c = 1; c < channels; c++) {
        uint8_t moving = sink->channel_map[c];
        int rank = wav_rank(info->channel_position[moving]);
        uint32_t d = c;
        while (d > 0 && wav_rank(info->channel_position[sink->channel_map[d - 1]]) > rank) {
            sink->channel_map[d] = sink->channel_map[d - 1];
            d--;
        }
        sink->channel_map[d] = moving;
    }
    for (uint32_t c = 0; c < channels; c++)
        if (sink->channel_map[c] != c)
            sink->reorder = 1;
}

static int same_layout(const FrameSink* sink, const NeAACDecFrameInfo* info)
{
    uint32_t n = info->channels < sizeof sink->map_positions ? info->channels : sizeof sink->map_positions;
    return sink->map_channels == info->channels &&
           std::memcmp(sink->map_positions, info->channel_position, n) == 0;
}

static void start_output_stage(FrameSink* sink);

int frame_sink_open(FrameSink* sink, uint32_t sample_rate, const NeAACDecFrameInfo* info)
{
    sink->sample_rate = sample_rate;
    int dither_method = 0;
    if (sink->decoder_format == OUTPUT_FORMAT_FLOAT)
        dither_method = dither_method_for(sink->job->output_format & 0xFF, sample_rate);
    // Before the output exists, so that a missing library leaves no file.
    if (dither_method && !(sink->resample = av_resample_library(&sink->failure)))
        return FRAME_SINK_LIBRARY_FAILED;
    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        if (playback_open(static_cast<double>(sample_rate), 16, info->channels, sink->job->stop_request) < 0)
            return FRAME_SINK_PLAYBACK_FAILED;
    } else {
        const DecodeJob* job = sink->job;
        const char* path = sink->outputs ? sink->outputs[0].path : sink->output_path;
        uint32_t mask = wav_channel_mask(info->channels, info->channel_position);
        sink->file = job->output_fd >= 0
                         ? output_open_stream(job->output_fd, path, sample_rate, info->channels,
                                              job->output_format, job->file_type, mask)
                         : output_open_tagged(path, sample_rate, info->channels, job->output_format,
                                              job->file_type, tags_for_output(sink, 0), mask);
        if (!sink->file)
            return FRAME_SINK_FILE_FAILED;
    }
    sink->opened = 1;
    sink->channels = info->channels;
    if (JobReport* report = job_report_current()) {
        report->sample_rate = sample_rate;
        if (sink->file)
            std::snprintf(report->output_path, sizeof report->output_path, "%s",
                          sink->outputs ? sink->outputs[0].path : sink->output_path);
    }
    plan_channels(sink, info);
    sink->dither_method = dither_method;
    if (dither_method)
        sink->dither = dither_create(sink->resample, dither_method, sample_rate, sink->channels);
    int32_t code = sink->job->output_format & 0xFF;
    int integer = code == OUTPUT_FORMAT_16BIT || code == OUTPUT_FORMAT_24BIT || code == OUTPUT_FORMAT_32BIT;
    sink->rebuild_code = sink->decoder_format == OUTPUT_FORMAT_FLOAT && integer ? code : 0;
    // Playback has its own queue, and its device calls stay on this thread.
    if (sink->file)
        start_output_stage(sink);
    return FRAME_SINK_OK;
}

int frame_sink_open_failure(const FrameSink* sink, int status)
{
    // Neither failure has a system reason: the device has shown its own, and
    // the loader's names the library. errno is what their libraries left.
    errno = 0;
    // A stop request may end the wait for a slow device; no message then.
    if (status == FRAME_SINK_PLAYBACK_FAILED && !job_stop_requested(sink->job))
        current_error_sink()(MSG_CANT_ACCESS, MSG_DEVICE_NAME);
    if (status == FRAME_SINK_LIBRARY_FAILED) {
        current_error_sink()(MSG_LOAD_LIBRARY, sink->failure);
        return 1;
    }
    return 0;
}

// Makes the 16-bit buffer hold at least `count` samples.
static int reserve_16(FrameSink* sink, uint32_t count)
{
    return reserve_samples(&sink->buffer_16, &sink->capacity_16, count);
}

static const void* reorder_frame(FrameSink* sink, const void* in, uint32_t count, uint32_t channels,
                                 uint32_t sample_bytes)
{
    if (!reserve_bytes(&sink->reorder_buffer, &sink->reorder_capacity, count * sample_bytes))
        return in;
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(sink->reorder_buffer);
    uint32_t frames = count / channels;
    uint32_t stride = channels * sample_bytes;
    for (uint32_t i = 0; i < frames; i++) {
        const uint8_t* from = src + i * stride;
        uint8_t* to = dst + i * stride;
        for (uint32_t c = 0; c < channels; c++)
            std::memcpy(to + c * sample_bytes, from + sink->channel_map[c] * sample_bytes, sample_bytes);
    }
    return dst;
}

static uint32_t decoder_sample_bytes(int32_t format)
{
    switch (format) {
    case OUTPUT_FORMAT_16BIT:
        return 2;
    case OUTPUT_FORMAT_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// Writes one converted frame across the chapter outputs: up to the next
// output's start into the one open, then closes it and opens the next.
static int write_split(FrameSink* sink, const uint8_t* data, uint32_t count, uint32_t channels,
                       uint32_t sample_bytes)
{
    uint32_t frames = channels > 0 ? count / channels : 0;
    uint32_t done = 0; // frames of this one written
    for (;;) {
        uint32_t next = sink->output_at + 1;
        uint64_t room =
            next < sink->output_count ? sink->outputs[next].start - sink->frames_written : UINT64_MAX;
        if (room >= frames - done) {
            output_write(sink->file, data + static_cast<size_t>(done) * channels * sample_bytes,
                         count - done * channels);
            sink->frames_written += frames - done;
            break;
        }
        uint32_t part = static_cast<uint32_t>(room);
        output_write(sink->file, data + static_cast<size_t>(done) * channels * sample_bytes, part * channels);
        sink->frames_written += part;
        done += part;
        if (sink->file->failed)
            return FRAME_SINK_FILE_FAILED;
        uint64_t kept = 0;
        if (output_close(sink->file, &kept) == OUTPUT_CLOSED_IN_PLACE)
            sink->split_files_kept++;
        sink->split_frames_kept += kept;
        sink->file =
            output_open_tagged(sink->outputs[next].path, sink->sample_rate, sink->channels,
                               sink->job->output_format, sink->job->file_type, tags_for_output(sink, next),
                               wav_channel_mask(sink->map_channels, sink->map_positions));
        sink->output_at = next;
        if (!sink->file)
            return FRAME_SINK_FILE_FAILED;
    }
    return sink->file->failed ? FRAME_SINK_FILE_FAILED : FRAME_SINK_OK;
}

// Converts one frame as the job needs and hands it to the writer or the
// device; on the output thread when the job has one (`index` counts the
// hand-over's frames there). FRAME_SINK_FILE_FAILED
// when the file can take no more, FRAME_SINK_DEVICE_LOST when the device
// stopped responding.
static int deliver(FrameSink* sink, const void* samples, const NeAACDecFrameInfo* info, uint64_t index)
{
    uint32_t count = static_cast<uint32_t>(info->samples);
    uint32_t channels = info->channels;
    int whole = channels > 0 && count % channels == 0;
    const void* data = samples;
    uint32_t sample_bytes = decoder_sample_bytes(sink->decoder_format);

    if (sink->dither_method) {
        if (!reserve_16(sink, count))
            return FRAME_SINK_OK;
        dither_frame(sink->dither, static_cast<const float*>(samples), sink->buffer_16, count, channels,
                     index);
        data = sink->buffer_16;
        sample_bytes = 2;
    } else if (sink->rebuild_code == OUTPUT_FORMAT_16BIT) {
        if (!reserve_16(sink, count))
            return FRAME_SINK_OK;
        round_to_16(static_cast<const float*>(samples), sink->buffer_16, count);
        data = sink->buffer_16;
        sample_bytes = 2;
    } else if (sink->rebuild_code) {
        if (!reserve_samples(&sink->wide_buffer, &sink->wide_capacity, count))
            return FRAME_SINK_OK;
        if (sink->rebuild_code == OUTPUT_FORMAT_24BIT)
            rebuild_24(static_cast<const float*>(samples), sink->wide_buffer, count);
        else
            rebuild_32(static_cast<const float*>(samples), sink->wide_buffer, count);
        data = sink->wide_buffer;
    }
    if (whole) {
        if (!same_layout(sink, info))
            plan_channels(sink, info);
        if (sink->reorder)
            data = reorder_frame(sink, data, count, channels, sample_bytes);
    }

    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        if (playback_submit(data, count * 2) == PLAYBACK_DEVICE_LOST)
            return FRAME_SINK_DEVICE_LOST;
    } else if (sink->outputs) {
        return write_split(sink, static_cast<const uint8_t*>(data), count, channels, sample_bytes);
    } else {
        output_write(sink->file, data, count);
        if (sink->file->failed)
            return FRAME_SINK_FILE_FAILED;
    }
    return FRAME_SINK_OK;
}

// The output thread of a job decoding to a file: everything after the
// decoder (dither, channel order, writing) for frame n runs here while the
// decoding thread works on frame n + 1. Reports belong to the job's own
// thread (its report and the name of its file are that thread's): the
// writer's report of a failure is kept here and made there.
struct OutputStage {
    FrameHandover handover;
    std::thread thread;
    std::atomic<int> failed; // the file can take no more; release-stored after `kept`
    char kept[1024];         // the writer's report, composed, and its errno
    int kept_errno;
    int kept_count; // reports made on the output thread
    int delivered;  // `kept` passed on; the decoding thread's
};

static thread_local OutputStage* reporting_stage = nullptr;

// The output thread's ErrorSink: keeps the first report for the decoding
// thread (the writer makes at most one per file).
static int keep_report(const char* format, ...)
{
    OutputStage* stage = reporting_stage;
    int number = errno;
    if (stage->kept_count++ == 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(stage->kept, sizeof stage->kept, format, args);
        va_end(args);
        stage->kept_errno = number;
    }
    return 0;
}

static void output_stage_main(FrameSink* sink)
{
    // Named, so that profilers and debuggers tell it from the decoding thread.
    pthread_setname_np(pthread_self(), "job output");
    OutputStage* stage = sink->stage;
    reporting_stage = stage;
    thread_error_sink = keep_report;
    FrameHandover* handover = &stage->handover;
    dither_start_threads(sink->dither, handover, &stage->failed);
    int failed = 0;
    for (uint64_t index = 0; HandoverFrame* frame = handover_take(handover); index++) {
        // After a failure the frames still handed over are let go unwritten.
        if (!failed && deliver(sink, frame->samples, &frame->info, index) != FRAME_SINK_OK) {
            failed = 1;
            stage->failed.store(1, std::memory_order_release);
        }
        // The dither threads read the slot until they are through with it.
        dither_wait(sink->dither, index);
        handover_done(handover);
    }
    dither_join_threads(sink->dither);
}

// The writer's report from the output thread, made on this (the job's)
// thread with the errno it came with, so that it reads as if made directly.
static void pass_on_report(OutputStage* stage)
{
    if (stage->delivered || stage->kept_count == 0)
        return;
    stage->delivered = 1;
    errno = stage->kept_errno;
    current_error_sink()("%s", stage->kept);
}

// Without a thread (none could be created) the frames are delivered on the
// decoding thread, as in playback.
static void start_output_stage(FrameSink* sink)
{
    OutputStage* stage = new (std::nothrow) OutputStage;
    if (!stage)
        return;
    handover_init(&stage->handover);
    stage->failed.store(0);
    stage->kept[0] = '\0';
    stage->kept_errno = 0;
    stage->kept_count = 0;
    stage->delivered = 0;
    sink->stage = stage;
    try {
        stage->thread = std::thread(output_stage_main, sink);
    } catch (const std::system_error&) {
        sink->stage = nullptr;
        delete stage;
    }
}

// Lets the output thread deliver every frame handed over, ends it, and
// passes on what it reported.
static void stop_output_stage(FrameSink* sink)
{
    OutputStage* stage = sink->stage;
    if (!stage)
        return;
    handover_close(&stage->handover);
    stage->thread.join();
    pass_on_report(stage);
    handover_release(&stage->handover);
    delete stage;
    sink->stage = nullptr;
}

int frame_sink_frame(FrameSink* sink, const void* samples, const NeAACDecFrameInfo* info)
{
    uint32_t count = static_cast<uint32_t>(info->samples);
    if (!sink->opened || !samples || count == 0)
        return FRAME_SINK_OK;
    // On this thread, before the frame is handed over: the job ends here.
    if (info->channels != sink->channels) {
        errno = 0;
        current_error_sink()(MSG_CHANNELS_CHANGED, static_cast<unsigned>(sink->channels),
                             static_cast<unsigned>(info->channels));
        return FRAME_SINK_CHANNELS_CHANGED;
    }
    NeAACDecFrameInfo cut;
    if (sink->trim) {
        // Whole frames only; the channel count is the output's, checked above.
        uint64_t frames = info->channels > 0 ? count / info->channels : count;
        uint64_t first = sink->trim_seen;
        uint64_t last = first + frames;
        sink->trim_seen = last;
        uint64_t from = first > sink->trim_skip ? first : sink->trim_skip;
        uint64_t to = last < sink->trim_end ? last : sink->trim_end;
        if (from >= to)
            return FRAME_SINK_OK;
        if (from != first || to != last) {
            uint32_t channels = info->channels > 0 ? info->channels : 1;
            cut = *info;
            cut.samples = static_cast<unsigned long>((to - from) * channels);
            samples = static_cast<const uint8_t*>(samples) +
                      (from - first) * channels * decoder_sample_bytes(sink->decoder_format);
            info = &cut;
            count = static_cast<uint32_t>(cut.samples);
        }
    }
    if (OutputStage* stage = sink->stage) {
        if (stage->failed.load(std::memory_order_acquire)) {
            pass_on_report(stage);
            return FRAME_SINK_FILE_FAILED;
        }
        // A frame that finds no memory for its copy is dropped, as a frame
        // the dither stage finds none for.
        uint32_t bytes = count * decoder_sample_bytes(sink->decoder_format);
        if (handover_put(&stage->handover, samples, bytes, info) != 0)
            return FRAME_SINK_OK;
    } else if (int delivered = deliver(sink, samples, info, 0); delivered != FRAME_SINK_OK) {
        return delivered;
    }
    // Counted here, on the job's own thread, where its report lives.
    if (JobReport* report = job_report_current())
        report->frames_out += info->channels > 0 ? count / info->channels : count;
    return FRAME_SINK_OK;
}

void frame_sink_release(FrameSink* sink)
{
    stop_output_stage(sink);
    std::free(sink->reorder_buffer);
    sink->reorder_buffer = nullptr;
    sink->reorder_capacity = 0;
    std::free(sink->buffer_16);
    sink->buffer_16 = nullptr;
    sink->capacity_16 = 0;
    std::free(sink->wide_buffer);
    sink->wide_buffer = nullptr;
    sink->wide_capacity = 0;
    dither_release(sink->dither);
    sink->dither = nullptr;
}

void frame_sink_finish(FrameSink* sink)
{
    stop_output_stage(sink);
    if (sink->job->mode == DECODE_MODE_PLAYBACK) {
        playback_finish();
    } else if (sink->file) {
        uint64_t frames_kept = 0;
        int closed = output_close(sink->file, &frames_kept);
        sink->file = nullptr;
        // A file cut short keeps fewer frames than were handed over.
        if (JobReport* report = job_report_current()) {
            report->frames_out = frames_kept;
            report->output_written = closed == OUTPUT_CLOSED_IN_PLACE;
            if (sink->outputs) {
                report->frames_out += sink->split_frames_kept;
                report->chapter_files = sink->split_files_kept + (closed == OUTPUT_CLOSED_IN_PLACE);
                report->output_written = report->chapter_files > 0;
            }
        }
    } else if (sink->outputs && sink->split_files_kept > 0) {
        // The next chapter's file could not be opened; those before it stand.
        if (JobReport* report = job_report_current()) {
            report->frames_out = sink->split_frames_kept;
            report->chapter_files = sink->split_files_kept;
            report->output_written = 1;
        }
    }
    sink->opened = 0;
    frame_sink_release(sink);
}