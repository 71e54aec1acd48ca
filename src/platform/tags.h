// A file's tags (title, artist, ..., the front cover) as one record, and
// TagLib behind a table of three C-style operations: reading the tags of an
// MP4 file or of the ID3v2 tag in front of a raw stream, and writing them
// into a finished WAV or AIFF file. TagLib lives in a module of its own
// (taglib_module.cpp), opened the first time a job asks for tags, so that
// no other job maps it. The AU annotation is composed here, without TagLib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The text fields, in the order notes and annotations list them.
enum TagText {
    TAG_TITLE = 0,
    TAG_ARTIST,
    TAG_ALBUM,
    TAG_ALBUM_ARTIST,
    TAG_DATE,
    TAG_GENRE,
    TAG_COMMENT,
    TAG_TEXT_COUNT,
};

// A cover above this many bytes is left out: a tag that size is no cover
// but a fault, and writing it would make every output that much larger.
constexpr uint32_t TAG_PICTURE_LIMIT = 16u << 20;

// What reading left out, so that the caller can say so. Bits 0 to 6 are the
// text fields (1 << TagText) that held no valid text.
enum : uint32_t {
    TAG_DROPPED_TRACK = 1u << 8,    // the track number is no number
    TAG_DROPPED_DISC = 1u << 9,     // the disc number is no number
    TAG_DROPPED_PICTURE = 1u << 10, // the front cover is larger than TAG_PICTURE_LIMIT
};

// One input's tags. Strings are UTF-8, NUL-terminated, from malloc; null
// when absent; numbers are 0 when absent. A copy of the record (plain
// assignment) shares its strings and picture: set a field of the copy (the
// title of one chapter, say) to write the same tags with that change, and
// free only the original, after the last output using the copy is closed.
struct TagSet {
    char* text[TAG_TEXT_COUNT];
    uint32_t track, track_count; // "3/12": 3 and 12
    uint32_t disc, disc_count;
    uint8_t* picture; // the front cover's bytes (JPEG, PNG, ...), or null
    uint32_t picture_size;
    char picture_mime[32]; // "image/jpeg", "image/png", ...; "" without picture
    uint32_t dropped;      // TAG_DROPPED_* and the text bits, set by reading
};

// Whether the record holds anything to write.
inline bool tag_set_empty(const TagSet* tags)
{
    for (char* text : tags->text)
        if (text)
            return false;
    return !tags->track && !tags->disc && !tags->picture;
}

// Frees what the record holds and clears it; a cleared record is let be.
// Inline, as the module (which links nothing of ours) frees a record too.
inline void tag_set_free(TagSet* tags)
{
    for (char*& text : tags->text)
        std::free(text);
    std::free(tags->picture);
    std::memset(tags, 0, sizeof *tags);
}

// The name a note gives text field `field` ("title", "album artist", ...).
const char* tag_text_name(int field);

// Whether `text` is valid UTF-8.
bool tag_text_valid(const char* text);

// Drops every text field that is not valid UTF-8, marking it in `dropped`.
// The reading side gives only valid text already; this is the guard of our
// own side of the table.
void tag_set_check_text(TagSet* tags);

// The AU annotation for `tags`: "key=value" lines (title, artist, album,
// album_artist, track, disc, date, genre, comment; the keys ffmpeg reads
// among them) with control characters turned into spaces, NUL-terminated
// and padded with NULs to a multiple of 8 bytes. A line that would pass
// `room` is left out, as is the picture (AU has no place for one). Returns
// the length written, 0 when there is nothing to say.
uint32_t tag_set_au_annotation(const TagSet* tags, uint8_t* out, uint32_t room);

// The longest annotation an AU header gets.
constexpr uint32_t TAG_AU_ANNOTATION_MAX = 4096;

enum {
    TAG_OK = 0,
    TAG_NONE = 1,       // the input holds no tag TagLib can read
    TAG_FAILED = -1,    // TagLib gave up (a write that did not happen, say)
    TAG_NO_MEMORY = -2, // an allocation failed along the way
};

// The module's table. Every operation catches whatever TagLib or the
// allocator throws: nothing leaves the module but a status.
struct TagLibraryOps {
    uint32_t version; // TAG_LIBRARY_VERSION of the module's build
    // The tags of the MP4 file open on `fd` (which stays open and is read
    // through a copy of the descriptor). Fills `*out` (cleared first).
    int (*read_mp4)(int fd, TagSet* out);
    // The ID3v2 tag at the start of the file open on `fd`, read alone
    // (nothing after it is looked at).
    int (*read_id3v2)(int fd, TagSet* out);
    // Writes `tags` into the finished file at `path`: for FILE_TYPE_WAV a
    // LIST/INFO chunk and an ID3v2.4 chunk, for FILE_TYPE_AIFF an ID3v2.4
    // chunk, all appended after the samples, which stay where they are.
    int (*write_file)(const char* path, int32_t file_type, const TagSet* tags);
};

constexpr uint32_t TAG_LIBRARY_VERSION = 1;

// The table, opening the module on the first call from any thread; null
// when it cannot be opened (then and on every later call), with `*failure`
// (when not null) set to the loader's reason.
const TagLibraryOps* tag_library(const char** failure);

// The module's one exported symbol.
extern "C" const TagLibraryOps* brindlewok_tag_library_ops(void);
