// One output per chapter of an MP4 file: where each chapter's audio starts
// in the decoder's output, and the file beside the input that it goes to.
#pragma once

#include <cstdint>

#include "decode/mp4_container.h"
#include "output/frame_sink.h"

struct ChapterOutputs {
    uint32_t count;      // outputs: the chapters that hold audio
    SinkOutput* outputs; // for frame_sink_split; paths and titles owned here
};

enum {
    CHAPTERS_OK = 0,
    CHAPTERS_NO_MEMORY = -10,
    // and the OUTPUT_NAME_* codes of file_names.h for a name that does not fit
};

// Plans the outputs of `count` chapters (in any order; taken by their
// starts): chapter k's file (chapter_output_path, numbered in start order)
// takes the frames from its start time at `rate` frames a second, counted
// from output frame `lead` (where the presentation begins), to the next
// chapter's start; the first takes everything before the second, the last
// everything after it, so the files together hold every frame. A chapter
// that starts where the next one does holds nothing and gets no file.
// Nothing is allocated unless CHAPTERS_OK is returned.
int plan_chapter_outputs(const Mp4Chapter* chapters, uint32_t count, const char* output_path, uint32_t rate,
                         uint64_t lead, ChapterOutputs* plan);

void release_chapter_outputs(ChapterOutputs* plan);
