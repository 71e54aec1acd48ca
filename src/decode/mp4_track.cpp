// Decoding the first AAC audio track of an MP4 file: the decoder is set up
// from the track's AudioSpecificConfig and fed one stored sample per call.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <neaacdec.h>

#include "decode/chapter_plan.h"
#include "decode/decode.h"
#include "decode/exact_length.h"
#include "decode/file_names.h"
#include "decode/mp4_container.h"
#include "job/error_sink.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "output/frame_sink.h"
#include "platform/av_library.h"
#include "platform/tags.h"

static const uint32_t NO_TRACK = 0xFFFFFFFFu;

// The first "soun" track with a decoder configuration is the only candidate:
// when the decoder library rejects that configuration, no later track is
// tried. NO_TRACK when none is chosen.
static uint32_t choose_track(Mp4File* mp4)
{
    uint32_t count = mp4_track_count(mp4);
    for (uint32_t index = 0; index < count; index++) {
        uint32_t id = mp4_track_id(mp4, index);
        const char* type = mp4_track_type(mp4, id);
        if (!type || strcmp(type, "soun") != 0)
            continue;
        uint8_t* config = nullptr;
        uint32_t config_size = 0;
        if (!mp4_track_es_configuration(mp4, id, &config, &config_size))
            continue;
        mp4AudioSpecificConfig asc;
        signed char status = static_cast<signed char>(NeAACDecAudioSpecificConfig(config, config_size, &asc));
        free(config);
        return status >= 0 ? id : NO_TRACK;
    }
    return NO_TRACK;
}

// Exact length: the part of the decoder's output the file says is the
// encoder's input. A file that says nothing is decoded whole; one whose
// word is not trusted too, with the reason in the job's report. Decides
// also where the presentation starts, from which chapter times count.
static uint64_t plan_exact_length(Mp4File* mp4, uint32_t track, const uint8_t* asc, uint32_t asc_size,
                                  uint32_t output_rate, FrameSink* sink, const DecodeJob* job)
{
    TrackTiming timing = {};
    timing.output_rate = output_rate;
    if (!asc_core(asc, asc_size, &timing.object_type, &timing.core_rate, &timing.frame_length))
        timing.core_rate = 0; // no delay known: any length is not trusted
    timing.sample_count = mp4_track_sample_count(mp4, track);
    timing.have_edits = mp4_track_edits(mp4, track, &timing.edits);
    timing.gapless_tag = mp4_gapless_tag(mp4);
    TrimPlan plan;
    const char* reason = nullptr;
    int verdict = plan_trim(&timing, &plan, &reason);
    if (!job->exact_length)
        return presentation_start(verdict, &plan);
    if (verdict == TRIM_EXACT)
        frame_sink_trim(sink, plan.skip, plan.length);
    else if (verdict == TRIM_NOT_TRUSTED)
        if (JobReport* report = job_report_current())
            report->length_not_trusted = reason;
    // Trimmed, the output starts with the presentation.
    return 0;
}

// One output per chapter, when the file has chapters: 1, or 0 after
// reporting a chapter whose file name cannot be made.
static int plan_chapters(Mp4File* mp4, const char* output_path, uint32_t output_rate, uint64_t lead,
                         const DecodeJob* job, ChapterOutputs* outputs)
{
    uint32_t count = mp4_chapter_count(mp4);
    if (count == 0)
        return 1;
    Mp4Chapter* chapters = static_cast<Mp4Chapter*>(calloc(count, sizeof *chapters));
    if (!chapters)
        return 1; // decoded whole, as one file
    for (uint32_t i = 0; i < count; i++)
        mp4_chapter(mp4, i, &chapters[i]);
    int status = plan_chapter_outputs(chapters, count, output_path, output_rate, lead, outputs);
    free(chapters);
    if (status == OUTPUT_NAME_TOO_LONG || status == OUTPUT_NAME_NO_EXTENSION) {
        errno = 0;
        current_error_sink()(MSG_NAME_TOO_LONG, job->input_path);
        return 0;
    }
    return 1;
}

int decode_mp4_file(const char* output_path, const DecodeJob* job, const TagSet* tags)
{
    FrameSink sink;
    frame_sink_init(&sink, job, output_path, tags);

    NeAACDecHandle decoder = NeAACDecOpen();
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(decoder);
    config->outputFormat = static_cast<unsigned char>(frame_sink_decoder_format(job));
    NeAACDecSetConfiguration(decoder, config);

    const char* failure = nullptr;
    if (!av_format_library(&failure)) {
        errno = 0; // the loader's reason names the library
        current_error_sink()(MSG_LOAD_LIBRARY, failure);
        NeAACDecClose(decoder);
        return 1;
    }
    int fd = open_decode_input(job->input_path);
    if (fd < 0) {
        NeAACDecClose(decoder);
        return 1;
    }
    Mp4File* mp4 = mp4_open_descriptor(fd);
    if (!mp4) {
        current_error_sink()(MSG_OPEN_INPUT, job->input_path);
        NeAACDecClose(decoder);
        return 1;
    }

    errno = 0;
    uint32_t track = choose_track(mp4);
    if (track == NO_TRACK) {
        current_error_sink()(MSG_NO_AAC_TRACK);
        NeAACDecClose(decoder);
        mp4_close(mp4);
        return 1;
    }

    uint8_t* asc = nullptr;
    uint32_t asc_size = 0;
    mp4_track_es_configuration(mp4, track, &asc, &asc_size);
    unsigned long sample_rate = 0;
    unsigned char channels = 0;
    errno = 0;
    signed char init =
        static_cast<signed char>(NeAACDecInit2(decoder, asc, asc_size, &sample_rate, &channels));
    if (init < 0) {
        free(asc);
        current_error_sink()(MSG_DECODER_INIT);
        NeAACDecClose(decoder);
        mp4_close(mp4);
        return 1;
    }
    // The options that cut the output; with both off nothing is read.
    // A stream is one output, whatever chapters the file has.
    int split = job->split_chapters && job->mode != DECODE_MODE_PLAYBACK && job->output_fd < 0;
    ChapterOutputs chapters = {};
    if (job->exact_length || split) {
        uint32_t rate = static_cast<uint32_t>(sample_rate);
        uint64_t lead = plan_exact_length(mp4, track, asc, asc_size, rate, &sink, job);
        if (split && !plan_chapters(mp4, output_path, rate, lead, job, &chapters)) {
            free(asc);
            NeAACDecClose(decoder);
            mp4_close(mp4);
            return 1;
        }
        // A chapter file's title tag is the chapter's name, when that is text.
        for (uint32_t i = 0; tags && i < chapters.count; i++) {
            char* title = const_cast<char*>(chapters.outputs[i].title); // the plan's own copy
            if (title && !tag_text_valid(title)) {
                job_note(MSG_TAG_CHAPTER_TITLE_DROPPED, i + 1);
                title[0] = '\0';
            }
        }
        if (chapters.count > 0)
            frame_sink_split(&sink, chapters.outputs, chapters.count);
    }
    free(asc);

    uint32_t sample_count = mp4_track_sample_count(mp4, track);
    NeAACDecFrameInfo info = {};
    int result = 0; // set when the track ends for a reason of ours
    for (uint32_t sample_id = 1; sample_count > 0 && sample_id <= sample_count; sample_id++) {
        uint8_t* sample = nullptr;
        uint32_t sample_size = 0;
        if (!mp4_read_sample(mp4, track, sample_id, &sample, &sample_size)) {
            current_error_sink()(MSG_MP4_READ);
            NeAACDecClose(decoder);
            mp4_close(mp4);
            frame_sink_finish(&sink);
            release_chapter_outputs(&chapters);
            return 1;
        }
        void* samples = NeAACDecDecode(decoder, &info, sample, sample_size);
        free(sample);

        if (job->progress)
            job->progress(static_cast<int32_t>(sample_count), static_cast<int32_t>(sample_id));

        if (!sink.opened && info.error == 0) {
            int opened = frame_sink_open(&sink, static_cast<uint32_t>(sample_rate), &info);
            if (opened != FRAME_SINK_OK) {
                result = frame_sink_open_failure(&sink, opened);
                NeAACDecClose(decoder);
                mp4_close(mp4);
                frame_sink_release(&sink);
                release_chapter_outputs(&chapters);
                return result;
            }
        }
        if (info.error == 0 && info.samples > 0 && samples) {
            int sent = frame_sink_frame(&sink, samples, &info);
            if (sent == FRAME_SINK_CHANNELS_CHANGED)
                result = 1;
            if (sent != FRAME_SINK_OK)
                break;
        }
        if (info.error != 0) {
            errno = 0; // no system call failed; the progress call may have left one
            current_error_sink()(MSG_DECODER_ERROR, NeAACDecGetErrorMessage(info.error));
            break;
        }
        if (job_stop_requested(job)) {
            if (JobReport* report = job_report_current())
                report->stopped = 1;
            break;
        }
    }

    NeAACDecClose(decoder);
    mp4_close(mp4);
    frame_sink_finish(&sink);
    release_chapter_outputs(&chapters);
    return result != 0 ? result : info.error;
}
