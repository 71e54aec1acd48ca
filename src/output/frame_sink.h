// What both decode loops do with a decoded frame once the decoder has
// produced it: open the output at the first good frame, put the channels in
// WAV order, turn float frames into the job's integer or dithered 16-bit
// samples, and hand the result to the writer or to playback.
//
// The decoder library used here knows only the sample formats 1 to 5, so the
// dithered codes 6 to 9 are served by decoding to float (code 4) and
// dithering here; everything after the sink sees an ordinary 16-bit frame.
// A file's codes 1 to 3 are decoded to float too and converted here, on the
// output thread, to the very samples the library would have made.
//
// Two opt-in cuts: a job that knows its exact length keeps only that part of
// the decoder's output (frame_sink_trim), and a file with chapters goes to
// one output per chapter (frame_sink_split), each output closed and the
// next opened at an exact frame, after the conversion, so that the outputs
// put end to end hold the very bytes of one whole output.
#pragma once

#include <cstdint>

#include <neaacdec.h>

#include "job/decode_job.h"
#include "platform/tags.h"

struct AvResampleLibrary;
struct FrameDither;
struct OutputFile;
struct OutputStage;

// One of several outputs of a split job: it takes the frames from `start`
// (counted in frames of the whole output, 0 for the first) up to the next
// output's start. `title` is what its tags call it ("" for none).
struct SinkOutput {
    uint64_t start;
    const char* path;
    const char* title;
};

struct FrameSink {
    const DecodeJob* job;
    const char* output_path;
    const TagSet* tags;     // for the file, or null (the caller's, until finished)
    int32_t decoder_format; // the format the decoder is configured with
    int opened;             // output (file or device) open
    OutputFile* file;       // decode-to-file mode, once opened
    uint32_t sample_rate;
    uint32_t channels; // the output's, from the frame that opened it
    // Channel reordering (AAC order to WAV order), worked out at open and
    // again only when a frame brings a different channel layout.
    int reorder;             // 0 when the frame passes untouched
    uint8_t channel_map[64]; // output channel c takes input channel channel_map[c]
    uint32_t map_channels;   // the layout channel_map was made for
    uint8_t map_positions[64];
    // Working buffers, allocated at the first frame that needs them and grown
    // only when a larger frame arrives.
    void* reorder_buffer;
    uint32_t reorder_capacity;         // in bytes
    int16_t* buffer_16;                // 16-bit samples, rounded or dithered from float
    uint32_t capacity_16;              // in samples
    int32_t* wide_buffer;              // 24- and 32-bit samples rebuilt from float
    uint32_t wide_capacity;            // in samples
    const AvResampleLibrary* resample; // loaded at open when dithering
    const char* failure;               // why the library could not be loaded
    FrameDither* dither;               // the channels' dither states, made at open when dithering
                                       // (null when there was no memory: frames are rounded)
    int dither_method;                 // libswresample's method in use, 0 when not dithering
    int32_t rebuild_code;              // 1, 2 or 3: float frames turned into the job's integer
                                       // samples here; 0 otherwise
    // Decoding to a file, the frames go to an output thread of their own,
    // which alone uses the fields above from open to finish (a noise-shaped
    // format's channels are shared out to threads it starts, each of which
    // uses only its channels' part of `dither`).
    OutputStage* stage; // null: frames are delivered on the calling thread
    // Exact length: of the decoder's frames only [trim_skip, trim_end) go
    // on. Read and counted on the decoding thread.
    int trim; // 0: every frame goes on
    uint64_t trim_skip;
    uint64_t trim_end;
    uint64_t trim_seen; // decoder frames seen so far
    // One output per chapter; null: the one output at `output_path`. The
    // fields after `outputs` belong to the output thread from open to finish.
    const SinkOutput* outputs;
    uint32_t output_count;
    uint32_t output_at;         // the output open now
    uint64_t frames_written;    // frames handed to the outputs so far
    uint64_t split_frames_kept; // held by the outputs closed so far
    uint32_t split_files_kept;  // outputs closed in place so far
    TagSet output_tags;         // `tags` with the open chapter output's title
};

// The sample format to configure the decoder with for this job (low 8 bits of
// its code): playback always decodes to 16 bits (1, or float when the job asks
// for 6 to 9 so that the sink can dither); to a file, the job's code 4 or 5,
// 1 to 3 and 6 to 9 as float (converted or dithered by the sink), and 1 for
// codes the writer refuses anyway.
int32_t frame_sink_decoder_format(const DecodeJob* job);

// Prepares the sink for one file; nothing is opened or allocated yet. A file
// opened later carries `tags` (null: none; playback ignores them).
void frame_sink_init(FrameSink* sink, const DecodeJob* job, const char* output_path,
                     const TagSet* tags = nullptr);

enum {
    FRAME_SINK_OK = 0,
    FRAME_SINK_PLAYBACK_FAILED = -1,  // playback_open refused (it showed its box)
    FRAME_SINK_FILE_FAILED = -2,      // output_open returned null, or a write failed
                                      // (the writer reported it either way)
    FRAME_SINK_LIBRARY_FAILED = -3,   // libswresample, needed to dither, cannot be loaded
    FRAME_SINK_CHANNELS_CHANGED = -4, // a frame with another channel count than the output's
    FRAME_SINK_DEVICE_LOST = -5,      // the sound device stopped responding (reported)
};

// Keeps only `length` frames of the decoder's output after the first `skip`
// (sample frames, per channel); frames outside are dropped unseen by the
// output and by the job's frame count. Before the first frame.
void frame_sink_trim(FrameSink* sink, uint64_t skip, uint64_t length);

// Decoding to a file, writes `count` outputs instead of the one at
// `output_path`: outputs[0].start is 0 and the starts rise strictly. The
// records must outlive the sink. Playback and a stream ignore it. Before
// the open.
void frame_sink_split(FrameSink* sink, const SinkOutput* outputs, uint32_t count);

// Opens the output for the stream: the device (16 bits, `info->channels`) or
// the file (`sample_rate`, `info->channels`, the job's format and file type).
// Reports nothing itself (the writer says why a file cannot be created);
// frame_sink_open_failure gives the other messages.
int frame_sink_open(FrameSink* sink, uint32_t sample_rate, const NeAACDecFrameInfo* info);

// Reports a failed open as the decode loops do (the device's message, or the
// library that could not be loaded), without an errno text, and returns the
// loop's result: 1 for a missing library, 0 otherwise.
int frame_sink_open_failure(const FrameSink* sink, int status);

// Hands one error-free frame with samples on, converted as the job needs.
// A frame whose channel count differs from the output's cannot go into it
// (every later sample would land in the wrong channel): it is reported
// ("Error: ..."), nothing is written, and FRAME_SINK_CHANNELS_CHANGED tells
// the caller to end the decode. FRAME_SINK_FILE_FAILED when the file can
// take no more (the writer reported why), and FRAME_SINK_DEVICE_LOST when the
// sound device stopped responding (playback reported it): the caller ends the
// decode too, and a file keeps what reached it. Otherwise FRAME_SINK_OK.
int frame_sink_frame(FrameSink* sink, const void* samples, const NeAACDecFrameInfo* info);

// The normal end: playback_finish in playback mode (also when never opened),
// output_close when a file was opened (which puts it in place when it holds
// audio); then releases the working buffers. A split job's report counts
// the frames and the chapter files of all its outputs.
void frame_sink_finish(FrameSink* sink);

// Releases the working buffers only (the paths that end without finishing).
void frame_sink_release(FrameSink* sink);
