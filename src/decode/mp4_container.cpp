// MP4 track access over libavformat's MP4 demuxer: the file is always read
// as MP4 (never probed as something else), from the one descriptor opened
// here, with edit lists ignored and no parsers, so each packet is one stored
// sample. The edit list, where a caller wants it, is read from the boxes.
#include "decode/mp4_container.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/av_library.h"
#include "platform/regular_file.h"

struct Mp4File {
    const AvFormatLibrary* av;
    AVFormatContext* context;
    AVIOContext* io; // reads `fd` for the demuxer
    AVPacket* packet;
    int fd;
    int io_error; // errno of the last failed read, 0 when none
    int64_t file_size;
    uint32_t track_count;
    int* track_stream;    // stream index of each track
    int reading_stream;   // the one stream samples are read from, -1 before the first read
    uint32_t next_sample; // the id the next read must ask for
    int read_failed;      // a read failed: the demuxer position is no longer known
};

enum { IO_BUFFER_SIZE = 32768 };

static int read_file(void* opaque, uint8_t* buffer, int size)
{
    Mp4File* file = static_cast<Mp4File*>(opaque);
    for (;;) {
        ssize_t n = read(file->fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR) {
            file->io_error = errno;
            return AVERROR(errno);
        }
    }
}

static int64_t seek_file(void* opaque, int64_t offset, int whence)
{
    Mp4File* file = static_cast<Mp4File*>(opaque);
    if (whence & AVSEEK_SIZE)
        return file->file_size;
    off_t at = lseek(file->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// The demuxer reads the descriptor that was checked to be a regular file,
// never a path of its own choosing.
static AVFormatContext* open_context(Mp4File* file)
{
    const AvFormatLibrary* av = file->av;
    const AVInputFormat* format = av->find_input_format("mp4");
    if (!format)
        return nullptr;
    uint8_t* buffer = static_cast<uint8_t*>(av->malloc(IO_BUFFER_SIZE));
    if (!buffer)
        return nullptr;
    file->io = av->avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, file, read_file, nullptr, seek_file);
    if (!file->io) {
        av->freep(&buffer);
        return nullptr;
    }
    AVFormatContext* context = av->alloc_context();
    if (!context)
        return nullptr;
    context->pb = file->io;
    // One packet per stored sample: no parser may split or merge them.
    context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av->dict_set(&options, "ignore_editlist", "1", 0);
    av->dict_set(&options, "protocol_whitelist", "file", 0);
    av->dict_set(&options, "enable_drefs", "0", 0);
    int status = av->open_input(&context, "", format, &options);
    av->dict_free(&options);
    if (status < 0)
        return nullptr; // freed by avformat_open_input
    return context;
}

Mp4File* mp4_open_descriptor(int fd)
{
    if (fd < 0)
        return nullptr;
    const AvFormatLibrary* av = av_format_library(nullptr);
    if (!av) {
        close(fd);
        errno = 0;
        return nullptr;
    }
    Mp4File* file = new Mp4File{};
    file->av = av;
    file->fd = fd;
    file->reading_stream = -1;
    file->next_sample = 1;
    struct stat info;
    file->file_size = fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    file->context = open_context(file);
    if (!file->context) {
        // A damaged file is no system failure: errno then names none.
        errno = file->io_error;
        mp4_close(file);
        return nullptr;
    }
    AVFormatContext* context = file->context;
    file->packet = av->packet_alloc();
    file->track_stream = new int[context->nb_streams + 1];
    for (unsigned i = 0; i < context->nb_streams; i++) {
        // Cover art from the metadata becomes a stream of its own; it is no track.
        if (context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        file->track_stream[file->track_count] = static_cast<int>(i);
        file->track_count++;
    }
    if (!file->packet) {
        mp4_close(file);
        return nullptr;
    }
    return file;
}

void mp4_close(Mp4File* file)
{
    if (!file)
        return;
    file->av->packet_free(&file->packet);
    file->av->close_input(&file->context);
    if (file->io) {
        file->av->freep(&file->io->buffer);
        file->av->avio_context_free(&file->io);
    }
    if (file->fd >= 0)
        close(file->fd);
    delete[] file->track_stream;
    delete file;
}

uint32_t mp4_track_count(const Mp4File* file) { return file ? file->track_count : 0; }

uint32_t mp4_track_id(const Mp4File* file, uint32_t index)
{
    if (!file || index >= file->track_count)
        return 0;
    return static_cast<uint32_t>(file->context->streams[file->track_stream[index]]->id);
}

// The track with this id (the first one, should a damaged file repeat an id),
// or -1.
static int track_index(const Mp4File* file, uint32_t track_id)
{
    if (!file)
        return -1;
    for (uint32_t t = 0; t < file->track_count; t++)
        if (static_cast<uint32_t>(file->context->streams[file->track_stream[t]]->id) == track_id)
            return static_cast<int>(t);
    return -1;
}

static AVStream* track_stream(const Mp4File* file, int track)
{
    return file->context->streams[file->track_stream[track]];
}

const char* mp4_track_type(const Mp4File* file, uint32_t track_id)
{
    int track = track_index(file, track_id);
    if (track < 0)
        return nullptr;
    // The demuxer sets the media type from the track's handler.
    switch (track_stream(file, track)->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        return "soun";
    case AVMEDIA_TYPE_VIDEO:
        return "vide";
    case AVMEDIA_TYPE_SUBTITLE:
        return "text";
    default:
        return "data";
    }
}

int mp4_track_es_configuration(const Mp4File* file, uint32_t track_id, uint8_t** bytes, uint32_t* size)
{
    int track = track_index(file, track_id);
    if (track < 0 || !bytes || !size)
        return 0;
    const AVCodecParameters* par = track_stream(file, track)->codecpar;
    // Only an 'mp4a' entry's decoder-specific info is an AudioSpecificConfig;
    // MP3 in 'mp4a' carries none, ALAC or Opus entries hold other things.
    if (par->codec_tag != MKTAG('m', 'p', '4', 'a') || !par->extradata || par->extradata_size <= 0)
        return 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(par->extradata_size)));
    if (!copy)
        return 0;
    memcpy(copy, par->extradata, static_cast<size_t>(par->extradata_size));
    *bytes = copy;
    *size = static_cast<uint32_t>(par->extradata_size);
    return 1;
}

// The file's own count of a track's samples, read from its boxes, since the
// demuxer's index leaves out what it cannot use: a sample table entry it
// finds too large, or a sample-to-chunk table it finds invalid, silently
// ends or empties the index; a sample entry whose size runs past its parent
// makes it read a movie fragment twice. The count is the sample-size table's
// ('stsz' or 'stz2') plus the runs ('trun') of every movie fragment of the
// track; the samples the demuxer then fails to deliver fail the read.
struct Box {
    int64_t start; // of its payload
    int64_t end;   // past its last byte
    char type[5];
};

enum { MAX_BOXES_WALKED = 1 << 20 };

struct BoxWalk {
    int fd;
    int64_t file_size;
    int visited; // boxes looked at, against a file of millions of tiny ones
};

static int read_at(const BoxWalk* walk, int64_t pos, uint8_t* bytes, size_t count)
{
    return pos >= 0 && pos + static_cast<int64_t>(count) <= walk->file_size &&
           pread(walk->fd, bytes, count, static_cast<off_t>(pos)) == static_cast<ssize_t>(count);
}

static uint32_t be32(const uint8_t* b)
{
    return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// The box at `pos` inside a parent ending at `end`; 0 when there is none or
// it does not fit its parent.
static int box_at(BoxWalk* walk, int64_t pos, int64_t end, Box* box)
{
    uint8_t head[16];
    if (++walk->visited > MAX_BOXES_WALKED || pos + 8 > end || !read_at(walk, pos, head, 8))
        return 0;
    uint64_t size = be32(head);
    int64_t header = 8;
    if (size == 1) {
        if (!read_at(walk, pos + 8, head + 8, 8))
            return 0;
        size = (static_cast<uint64_t>(be32(head + 8)) << 32) | be32(head + 12);
        header = 16;
    } else if (size == 0) {
        size = static_cast<uint64_t>(end - pos); // to the end of the parent
    }
    if (size < static_cast<uint64_t>(header) || size > static_cast<uint64_t>(end - pos))
        return 0;
    box->start = pos + header;
    box->end = pos + static_cast<int64_t>(size);
    memcpy(box->type, head + 4, 4);
    box->type[4] = '\0';
    return 1;
}

// The first child of `parent` of this type.
static int find_child(BoxWalk* walk, const Box* parent, const char* type, Box* child)
{
    for (int64_t pos = parent->start; box_at(walk, pos, parent->end, child); pos = child->end)
        if (memcmp(child->type, type, 4) == 0)
            return 1;
    return 0;
}

// A 32-bit field at `offset` into a box's payload.
static int field(const BoxWalk* walk, const Box* box, int64_t offset, uint32_t* value)
{
    uint8_t b[4];
    if (box->start + offset + 4 > box->end || !read_at(walk, box->start + offset, b, 4))
        return 0;
    *value = be32(b);
    return 1;
}

// The id in a 'tkhd' box: behind version and flags and two times of 4 bytes
// (version 0) or 8 bytes (version 1).
static int track_header_id(const BoxWalk* walk, const Box* tkhd, uint32_t* id)
{
    uint32_t version_flags = 0;
    if (!field(walk, tkhd, 0, &version_flags))
        return 0;
    return field(walk, tkhd, (version_flags >> 24) == 1 ? 20 : 12, id);
}

// Samples in the header's sample-size table of track `id`; -1 when the
// track or its table is not found.
static int64_t header_sample_count(BoxWalk* walk, const Box* moov, uint32_t id)
{
    Box trak;
    for (int64_t pos = moov->start; box_at(walk, pos, moov->end, &trak); pos = trak.end) {
        Box tkhd, mdia, minf, stbl, table;
        uint32_t trak_id = 0, count = 0;
        if (memcmp(trak.type, "trak", 4) != 0 || !find_child(walk, &trak, "tkhd", &tkhd) ||
            !track_header_id(walk, &tkhd, &trak_id) || trak_id != id)
            continue;
        if (!find_child(walk, &trak, "mdia", &mdia) || !find_child(walk, &mdia, "minf", &minf) ||
            !find_child(walk, &minf, "stbl", &stbl))
            return -1;
        // Both tables hold the count 8 bytes into their payload.
        if ((find_child(walk, &stbl, "stsz", &table) || find_child(walk, &stbl, "stz2", &table)) &&
            field(walk, &table, 8, &count))
            return count;
        return -1;
    }
    return -1;
}

// Samples in the runs of track `id` in one movie fragment.
static int64_t fragment_sample_count(BoxWalk* walk, const Box* moof, uint32_t id)
{
    int64_t total = 0;
    Box traf;
    for (int64_t pos = moof->start; box_at(walk, pos, moof->end, &traf); pos = traf.end) {
        Box tfhd, trun;
        uint32_t traf_id = 0, count = 0;
        if (memcmp(traf.type, "traf", 4) != 0 || !find_child(walk, &traf, "tfhd", &tfhd) ||
            !field(walk, &tfhd, 4, &traf_id) || traf_id != id)
            continue;
        for (int64_t at = traf.start; box_at(walk, at, traf.end, &trun); at = trun.end)
            if (memcmp(trun.type, "trun", 4) == 0 && field(walk, &trun, 4, &count))
                total += count;
    }
    return total;
}

static int64_t stored_sample_count(const Mp4File* file, uint32_t id)
{
    BoxWalk walk = {file->fd, file->file_size, 0};
    int64_t total = -1;
    int seen_moov = 0;
    Box box;
    for (int64_t pos = 0; box_at(&walk, pos, walk.file_size, &box); pos = box.end) {
        if (memcmp(box.type, "moov", 4) == 0 && !seen_moov) {
            seen_moov = 1;
            total = header_sample_count(&walk, &box, id);
            if (total < 0)
                return -1;
        } else if (memcmp(box.type, "moof", 4) == 0 && seen_moov) {
            total += fragment_sample_count(&walk, &box, id);
        }
    }
    return walk.visited > MAX_BOXES_WALKED ? -1 : total;
}

uint32_t mp4_track_sample_count(const Mp4File* file, uint32_t track_id)
{
    int track = track_index(file, track_id);
    if (track < 0)
        return 0;
    // The header's time-to-sample count (nb_frames) is not used: it is 0 for
    // fragmented files and can disagree with the sample sizes in a damaged
    // one. When the boxes cannot be walked the demuxer's index stands (with
    // the sample table's samples and, the file being seekable, those of
    // every fragment, read at open). Capped so that the progress callback's
    // signed total stays positive.
    int64_t count = stored_sample_count(file, track_id);
    if (count < 0)
        count = file->av->index_get_entries_count(track_stream(file, track));
    if (count < 0)
        count = 0;
    return count > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(count);
}

static int read_sample(Mp4File* file, uint32_t track_id, uint32_t sample_id, uint8_t** bytes, uint32_t* size);

int mp4_read_sample(Mp4File* file, uint32_t track_id, uint32_t sample_id, uint8_t** bytes, uint32_t* size)
{
    if (!file)
        return 0;
    file->io_error = 0;
    if (read_sample(file, track_id, sample_id, bytes, size))
        return 1;
    // Only a failed read of the file is a system failure.
    errno = file->io_error;
    return 0;
}

static int read_sample(Mp4File* file, uint32_t track_id, uint32_t sample_id, uint8_t** bytes, uint32_t* size)
{
    int track = track_index(file, track_id);
    if (track < 0 || !bytes || !size || file->read_failed)
        return 0;
    int stream = file->track_stream[track];
    if (file->reading_stream < 0) {
        for (unsigned i = 0; i < file->context->nb_streams; i++)
            file->context->streams[i]->discard =
                static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        file->reading_stream = stream;
    }
    if (stream != file->reading_stream || sample_id != file->next_sample)
        return 0;
    AVStream* st = file->context->streams[stream];

    // A sample larger than the file cannot be in it; refuse before the
    // demuxer tries to gather it.
    const AVIndexEntry* entry = nullptr;
    if (sample_id - 1 < static_cast<uint32_t>(file->av->index_get_entries_count(st)))
        entry = file->av->index_get_entry(st, static_cast<int>(sample_id - 1));
    if (entry && file->file_size >= 0 && entry->size > file->file_size) {
        file->read_failed = 1;
        return 0;
    }

    AVPacket* packet = file->packet;
    for (;;) {
        if (file->av->read_frame(file->context, packet) < 0) {
            file->read_failed = 1;
            return 0;
        }
        if (packet->stream_index == stream)
            break;
        file->av->packet_unref(packet);
    }
    // A sample cut off by the end of the file comes back short and marked.
    int whole = !(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->size >= 0 &&
                (!entry || entry->pos != packet->pos || entry->size == packet->size);
    uint8_t* copy = nullptr;
    if (whole)
        copy = static_cast<uint8_t*>(malloc(packet->size > 0 ? static_cast<size_t>(packet->size) : 1));
    if (!copy) {
        file->av->packet_unref(packet);
        file->read_failed = 1;
        return 0;
    }
    if (packet->size > 0)
        memcpy(copy, packet->data, static_cast<size_t>(packet->size));
    *bytes = copy;
    *size = static_cast<uint32_t>(packet->size);
    file->av->packet_unref(packet);
    file->next_sample++;
    return 1;
}

// The track's 'trak' box, or 0.
static int find_track_box(BoxWalk* walk, const Box* moov, uint32_t id, Box* trak)
{
    for (int64_t pos = moov->start; box_at(walk, pos, moov->end, trak); pos = trak->end) {
        Box tkhd;
        uint32_t trak_id = 0;
        if (memcmp(trak->type, "trak", 4) == 0 && find_child(walk, trak, "tkhd", &tkhd) &&
            track_header_id(walk, &tkhd, &trak_id) && trak_id == id)
            return 1;
    }
    return 0;
}

static int field64(const BoxWalk* walk, const Box* box, int64_t offset, uint64_t* value)
{
    uint32_t high = 0, low = 0;
    if (!field(walk, box, offset, &high) || !field(walk, box, offset + 4, &low))
        return 0;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return 1;
}

// The time scale and duration of an 'mvhd' or 'mdhd' box: behind version
// and flags and two times of 4 bytes (version 0) or 8 bytes (version 1).
static int header_timing(const BoxWalk* walk, const Box* header, uint32_t* timescale, uint64_t* duration)
{
    uint32_t version_flags = 0;
    if (!field(walk, header, 0, &version_flags))
        return 0;
    if ((version_flags >> 24) == 1)
        return field(walk, header, 20, timescale) && field64(walk, header, 24, duration);
    uint32_t short_duration = 0;
    if (!field(walk, header, 12, timescale) || !field(walk, header, 16, &short_duration))
        return 0;
    *duration = short_duration;
    return 1;
}

// The entry count and first entry of an 'elst' box; entries of version 1
// hold 64-bit times.
static int edit_list(const BoxWalk* walk, const Box* elst, Mp4Edits* edits)
{
    uint32_t version_flags = 0, count = 0, rate = 0;
    if (!field(walk, elst, 0, &version_flags) || !field(walk, elst, 4, &count))
        return 0;
    edits->edit_count = count;
    if (count == 0)
        return 1;
    if ((version_flags >> 24) == 1) {
        uint64_t media_time = 0;
        if (!field64(walk, elst, 8, &edits->segment_duration) || !field64(walk, elst, 16, &media_time) ||
            !field(walk, elst, 24, &rate))
            return 0;
        edits->media_time = static_cast<int64_t>(media_time);
    } else {
        uint32_t duration = 0, media_time = 0;
        if (!field(walk, elst, 8, &duration) || !field(walk, elst, 12, &media_time) ||
            !field(walk, elst, 16, &rate))
            return 0;
        edits->segment_duration = duration;
        edits->media_time = static_cast<int32_t>(media_time);
    }
    edits->media_rate = static_cast<int32_t>(rate);
    return 1;
}

int mp4_track_edits(const Mp4File* file, uint32_t track_id, Mp4Edits* edits)
{
    if (!file || !edits || track_index(file, track_id) < 0)
        return 0;
    *edits = Mp4Edits{};
    BoxWalk walk = {file->fd, file->file_size, 0};
    Box moov;
    int64_t pos = 0;
    while (box_at(&walk, pos, walk.file_size, &moov) && memcmp(moov.type, "moov", 4) != 0)
        pos = moov.end;
    if (memcmp(moov.type, "moov", 4) != 0 || walk.visited > MAX_BOXES_WALKED)
        return 0;
    Box mvhd, trak, mdia, mdhd, edts, elst;
    uint64_t movie_duration = 0;
    if (!find_child(&walk, &moov, "mvhd", &mvhd) ||
        !header_timing(&walk, &mvhd, &edits->movie_timescale, &movie_duration) ||
        !find_track_box(&walk, &moov, track_id, &trak) || !find_child(&walk, &trak, "mdia", &mdia) ||
        !find_child(&walk, &mdia, "mdhd", &mdhd) ||
        !header_timing(&walk, &mdhd, &edits->media_timescale, &edits->media_duration))
        return 0;
    // A list that cannot be read counts as several edits: nothing is cut.
    if (find_child(&walk, &trak, "edts", &edts) && find_child(&walk, &edts, "elst", &elst) &&
        !edit_list(&walk, &elst, edits))
        edits->edit_count = UINT32_MAX;
    return 1;
}

const char* mp4_gapless_tag(const Mp4File* file)
{
    if (!file)
        return nullptr;
    const AVDictionaryEntry* entry = file->av->dict_get(file->context->metadata, "iTunSMPB", nullptr, 0);
    return entry ? entry->value : nullptr;
}

uint32_t mp4_chapter_count(const Mp4File* file) { return file ? file->context->nb_chapters : 0; }

int mp4_chapter(const Mp4File* file, uint32_t index, Mp4Chapter* chapter)
{
    if (!file || !chapter || index >= file->context->nb_chapters)
        return 0;
    const AVChapter* c = file->context->chapters[index];
    const AVDictionaryEntry* title = file->av->dict_get(c->metadata, "title", nullptr, 0);
    chapter->start = c->start;
    chapter->time_num = c->time_base.num;
    chapter->time_den = c->time_base.den;
    chapter->title = title && title->value ? title->value : "";
    return 1;
}
