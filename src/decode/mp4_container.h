// Reading the tracks of an MP4 file: the few questions the MP4 decode loop
// asks (tracks, their type and decoder configuration, their samples), over
// libavformat's MP4 demuxer. Samples are read in stored order only; edit
// lists are ignored, and nothing is printed.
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
