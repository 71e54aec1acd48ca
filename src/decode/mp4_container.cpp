// MP4 track access over libavformat's MP4 demuxer: the file is always read
// as MP4 (never probed as something else), as a local file only, with edit
// lists ignored and no parsers, so each packet is one stored sample.
#include "decode/mp4_container.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode/av_library.h"

struct Mp4File {
    const AvFormatLibrary* av;
    AVFormatContext* context;
    AVPacket* packet;
    int64_t file_size;      // -1 when unknown
    uint32_t track_count;
    int* track_stream;      // stream index of each track
    int reading_stream;     // the one stream samples are read from, -1 before the first read
    uint32_t next_sample;   // the id the next read must ask for
    int read_failed;        // a read failed: the demuxer position is no longer known
};

static AVFormatContext* open_context(const AvFormatLibrary* av, const char* url)
{
    const AVInputFormat* format = av->find_input_format("mp4");
    if (!format)
        return nullptr;
    AVFormatContext* context = av->alloc_context();
    if (!context)
        return nullptr;
    // One packet per stored sample: no parser may split or merge them.
    context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    AVDictionary* options = nullptr;
    av->dict_set(&options, "ignore_editlist", "1", 0);
    av->dict_set(&options, "protocol_whitelist", "file", 0);
    av->dict_set(&options, "enable_drefs", "0", 0);
    int status = av->open_input(&context, url, format, &options);
    av->dict_free(&options);
    if (status < 0)
        return nullptr; // freed by avformat_open_input
    return context;
}

Mp4File* mp4_open(const char* path)
{
    const AvFormatLibrary* av = av_format_library(nullptr);
    if (!path || !av)
        return nullptr;
    // "file:" keeps a name with a colon from being taken for another protocol.
    std::string url = std::string("file:") + path;
    AVFormatContext* context = open_context(av, url.c_str());
    if (!context)
        return nullptr;
    Mp4File* file = new Mp4File{};
    file->av = av;
    file->context = context;
    file->file_size = context->pb ? av->avio_size(context->pb) : -1;
    file->reading_stream = -1;
    file->next_sample = 1;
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
    delete[] file->track_stream;
    delete file;
}

uint32_t mp4_track_count(const Mp4File* file)
{
    return file ? file->track_count : 0;
}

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

int mp4_track_es_configuration(const Mp4File* file, uint32_t track_id, uint8_t** bytes,
                               uint32_t* size)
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

uint32_t mp4_track_sample_count(const Mp4File* file, uint32_t track_id)
{
    int track = track_index(file, track_id);
    if (track < 0)
        return 0;
    // The index holds the sample table's samples and, the file being
    // seekable, those of every movie fragment, read at open. The header's
    // time-to-sample count (nb_frames) is not used: it is 0 for fragmented
    // files and can disagree with the sample sizes in a damaged one. Samples
    // beyond what the data holds make the read fail: that is how a cut-off
    // file shows. Capped so that the progress callback's signed total stays
    // positive.
    AVStream* st = track_stream(file, track);
    int64_t count = file->av->index_get_entries_count(st);
    if (count < 0)
        count = 0;
    return count > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(count);
}

int mp4_read_sample(Mp4File* file, uint32_t track_id, uint32_t sample_id, uint8_t** bytes,
                    uint32_t* size)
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
