// Exact length: which of the decoder's output frames are the audio the
// encoder was given, worked out from an MP4 track's edit list or, where it
// has none, the file's iTunes gapless tag (iTunSMPB). A pure function of
// what the container and the decoder say; nothing is read here.
#pragma once

#include <cstdint>

#include "decode/mp4_container.h"

// What is known of one track before its first frame is decoded.
struct TrackTiming {
    uint32_t output_rate;  // the decoder's (twice the core rate when it decodes SBR)
    uint32_t core_rate;    // the AudioSpecificConfig's sampling frequency
    uint32_t frame_length; // samples per frame at the core rate: 1024, or 960
    uint8_t object_type;   // the AudioSpecificConfig's
    uint32_t sample_count; // stored samples of the track, one AAC frame each
    int have_edits;        // `edits` holds the track's timing
    Mp4Edits edits;
    const char* gapless_tag; // the iTunSMPB text, or null
};

// From an AudioSpecificConfig: the core's object type (under the SBR or PS
// of an explicit HE-AAC configuration), the core's sampling rate and its
// frame length (1024, or 960 by the GA frame length flag). The decoder
// library reports neither rate nor type of the core as such. 1 when read,
// else 0.
int asc_core(const uint8_t* asc, uint32_t size, uint8_t* object_type, uint32_t* core_rate,
             uint32_t* frame_length);

// Of the decoder's output frames, `length` after the first `skip` are the
// encoder's input.
struct TrimPlan {
    uint64_t skip;
    uint64_t length;
};

enum {
    TRIM_EXACT = 0,       // `*plan` is set
    TRIM_NO_LENGTH = 1,   // the file says nothing of its length
    TRIM_NOT_TRUSTED = 2, // it does, but `*reason` (a messages.h text) says why it is not believed
};

int plan_trim(const TrackTiming* timing, TrimPlan* plan, const char** reason);

// The decoder's output frame at which the presentation starts (the frames
// before it are priming): the plan's skip when it is TRIM_EXACT, else 0.
// Chapter times count from there.
uint64_t presentation_start(int verdict, const TrimPlan* plan);
