// The tags of a job's input, read for its output file when the job asks
// for them: an MP4 file's metadata, or the ID3v2 tag in front of a raw
// stream. What cannot be kept is left out with a one-line note.
#pragma once

#include "platform/tags.h"

// Fills `*tags` (cleared first) from the input at `path`. 1 when there is
// something to write, 0 when there is nothing (no tags, or they cannot be
// read: a note says why, unless the input itself cannot be opened, which
// the decode loop reports). The caller frees `*tags` either way.
int read_input_tags(const char* path, TagSet* tags);
