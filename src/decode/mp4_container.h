// Reading the tracks of an MP4 file: the few questions the MP4 decode loop
// asks (tracks, their type and decoder configuration, their samples), over
// libavformat's MP4 demuxer. Samples are read in stored order only; edit
// lists are not applied (mp4_track_edits reads them for the caller), and
// nothing is printed.
#pragma once

#include <cstdint>

struct Mp4File;

// Reads the regular file open on `fd` as MP4, and owns `fd` from here on
// (closed with the file, or at once on failure). Null when it is not MP4
// (or libavformat cannot be loaded), with errno naming a failed read of the
// file, else 0.
Mp4File* mp4_open_descriptor(int fd);

// Closes the file; null is allowed.
void mp4_close(Mp4File* file);

// Number of tracks, and the id of the track at `index` (0 to count - 1;
// 0 for an index out of range).
uint32_t mp4_track_count(const Mp4File* file);
uint32_t mp4_track_id(const Mp4File* file, uint32_t index);

// The track's handler type: "soun" for audio, "vide" for video, "text" for
// subtitles, "data" otherwise; null for an unknown id.
const char* mp4_track_type(const Mp4File* file, uint32_t track_id);

// The AudioSpecificConfig of the track's 'mp4a' sample entry, copied into a
// buffer from malloc that the caller frees. 1 with `*bytes` and `*size` set,
// 0 (both left as they are) when the track has none.
int mp4_track_es_configuration(const Mp4File* file, uint32_t track_id, uint8_t** bytes, uint32_t* size);

// Samples the file gives the track: its sample-size table and the runs of
// its movie fragments, as the boxes say, whether or not the demuxer can
// deliver them all (then a read fails).
uint32_t mp4_track_sample_count(const Mp4File* file, uint32_t track_id);

// Reads sample `sample_id` (from 1) of the track into a buffer from malloc
// that the caller frees. Samples must be read one after the other from 1,
// all from one track. 1 with `*bytes` and `*size` set; 0 when the sample is
// missing, cut short, out of order or implausibly large, with errno naming a
// failed read of the file, else 0.
int mp4_read_sample(Mp4File* file, uint32_t track_id, uint32_t sample_id, uint8_t** bytes, uint32_t* size);

// A track's timing as its boxes give it: the movie's and the media's time
// scales, the media's duration and the track's edit list ('elst').
struct Mp4Edits {
    uint32_t movie_timescale;  // ticks per second of the movie header ('mvhd')
    uint32_t media_timescale;  // ticks per second of the media header ('mdhd')
    uint64_t media_duration;   // in media ticks
    uint32_t edit_count;       // entries of the edit list; 0 when the track has none,
                               // UINT32_MAX when it has one that cannot be read
    uint64_t segment_duration; // of the first entry, in movie ticks
    int64_t media_time;        // of the first entry, in media ticks; -1 for an empty edit
    int32_t media_rate;        // of the first entry, 16.16 fixed point (0x10000 plays at speed 1)
};

// 1 with `*edits` filled when the track's media header was read (its edit
// list may still be absent), 0 otherwise.
int mp4_track_edits(const Mp4File* file, uint32_t track_id, Mp4Edits* edits);

// The file's iTunes gapless tag ("iTunSMPB", text of hexadecimal fields) as
// the demuxer read it from the metadata, or null. Valid until mp4_close.
const char* mp4_gapless_tag(const Mp4File* file);

// One chapter as the demuxer found it (the QuickTime chapter track or the
// Nero 'chpl' list): it starts `start` * `time_num` / `time_den` seconds
// into the presentation. `title` may be empty, never null; valid until
// mp4_close.
struct Mp4Chapter {
    int64_t start;
    int64_t time_num;
    int64_t time_den;
    const char* title;
};

uint32_t mp4_chapter_count(const Mp4File* file);

// 1 with `*chapter` set for an index below mp4_chapter_count, else 0.
int mp4_chapter(const Mp4File* file, uint32_t index, Mp4Chapter* chapter);
