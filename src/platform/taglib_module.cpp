// The TagLib module (built as brindlewok-tags.so, opened by tags.cpp when a
// job first asks for tags): the three operations of TagLibraryOps over
// TagLib's MP4, ID3v2, RIFF INFO and AIFF classes. Nothing TagLib or the
// allocator throws gets past an operation; TagLib's debug output is silenced.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include "job/decode_job.h"
#include "platform/tags.h"

using namespace TagLib;

namespace {

class QuietListener : public DebugListener {
public:
    void printMessage(const String&) override { }
};

void silence_taglib()
{
    static QuietListener quiet;
    static const bool set = (setDebugListener(&quiet), true);
    (void)set;
}

// Several values of one field are joined as one text.
std::string utf8_of(const StringList& values)
{
    std::string joined;
    for (const String& value : values) {
        std::string text = value.to8Bit(true);
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += text;
    }
    return joined;
}

char* copy_text(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void set_text(TagSet* out, int field, const std::string& text)
{
    if (!text.empty() && !out->text[field])
        out->text[field] = copy_text(text);
}

// "3", "3/12": a number, then optionally "/" and a count. 0 when the text
// is neither (then the field is marked dropped).
bool parse_number_pair(const std::string& text, uint32_t* number, uint32_t* count)
{
    const char* p = text.c_str();
    char* end = nullptr;
    unsigned long n = std::strtoul(p, &end, 10);
    if (end == p || n == 0 || n > 0xFFFFFFFFul)
        return false;
    unsigned long c = 0;
    if (*end == '/') {
        const char* q = end + 1;
        c = std::strtoul(q, &end, 10);
        if (end == q || c > 0xFFFFFFFFul)
            return false;
    }
    while (*end == ' ')
        end++;
    if (*end != '\0' || text[0] < '0' || text[0] > '9')
        return false;
    *number = static_cast<uint32_t>(n);
    *count = static_cast<uint32_t>(c);
    return true;
}

void set_picture(TagSet* out, const ByteVector& data, const char* mime)
{
    if (out->picture || data.isEmpty() || !mime || !*mime)
        return;
    if (data.size() > TAG_PICTURE_LIMIT) {
        out->dropped |= TAG_DROPPED_PICTURE;
        return;
    }
    out->picture = static_cast<uint8_t*>(std::malloc(data.size()));
    if (!out->picture)
        throw std::bad_alloc();
    std::memcpy(out->picture, data.data(), data.size());
    out->picture_size = data.size();
    std::snprintf(out->picture_mime, sizeof out->picture_mime, "%s", mime);
}

// The format by the picture's first bytes, for a cover that names none.
const char* sniff_mime(const ByteVector& data)
{
    if (data.startsWith(ByteVector("\xFF\xD8\xFF", 3)))
        return "image/jpeg";
    if (data.startsWith(ByteVector("\x89PNG", 4)))
        return "image/png";
    if (data.startsWith(ByteVector("GIF8", 4)))
        return "image/gif";
    if (data.startsWith(ByteVector("BM", 2)))
        return "image/bmp";
    return nullptr;
}

// Runs `body`, turning whatever it throws into a status; a partly filled
// record is freed then.
template <typename Body> int guarded(TagSet* out, Body body)
{
    try {
        silence_taglib();
        return body();
    } catch (const std::bad_alloc&) {
        if (out)
            tag_set_free(out);
        return TAG_NO_MEMORY;
    } catch (...) {
        if (out)
            tag_set_free(out);
        return TAG_FAILED;
    }
}

// --- MP4 ------------------------------------------------------------------

struct Mp4Field {
    const char* key; // the ilst item's name
    int field;
};

const Mp4Field MP4_FIELDS[] = {
    {"\251nam", TAG_TITLE}, {"\251ART", TAG_ARTIST}, {"\251alb", TAG_ALBUM},   {"aART", TAG_ALBUM_ARTIST},
    {"\251day", TAG_DATE},  {"\251gen", TAG_GENRE},  {"\251cmt", TAG_COMMENT},
};

// TagLib turns text that is not valid UTF-8 into an empty string: an item
// whose data atom held bytes (an atom header of 8 and a data header of 16)
// but gave no text was broken.
bool mp4_item_held_text(MP4::File* file, const char* key)
{
    MP4::Atoms atoms(file);
    MP4::Atom* item = atoms.find("moov", "udta", "meta", "ilst");
    if (!item)
        return false;
    for (MP4::Atom* child : item->children)
        if (child->name == ByteVector(key, 4))
            return child->length > 24;
    return false;
}

// Clears `out`, then runs `read` over a stream of its own on `fd` (which
// stays open and where it was), guarded as every TagLib call is.
template <typename Read> int read_tags(int fd, TagSet* out, Read read)
{
    std::memset(out, 0, sizeof *out);
    int copy = dup(fd);
    if (copy < 0)
        return TAG_FAILED;
    return guarded(out, [&]() -> int {
        FileStream stream(copy, true); // closes `copy` once open
        if (!stream.isOpen()) {
            close(copy);
            return TAG_FAILED;
        }
        return read(&stream);
    });
}

int read_mp4(int fd, TagSet* out)
{
    return read_tags(fd, out, [&](FileStream* stream) -> int {
        MP4::File file(stream, false);
        MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (!tag)
            return TAG_NONE;
        for (const Mp4Field& f : MP4_FIELDS) {
            if (!tag->contains(f.key))
                continue;
            std::string text = utf8_of(tag->item(f.key).toStringList());
            if (text.empty() && mp4_item_held_text(&file, f.key))
                out->dropped |= 1u << f.field;
            set_text(out, f.field, text);
        }
        if (tag->contains("trkn")) {
            MP4::Item::IntPair pair = tag->item("trkn").toIntPair();
            if (pair.first > 0) {
                out->track = static_cast<uint32_t>(pair.first);
                out->track_count = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
            }
        }
        if (tag->contains("disk")) {
            MP4::Item::IntPair pair = tag->item("disk").toIntPair();
            if (pair.first > 0) {
                out->disc = static_cast<uint32_t>(pair.first);
                out->disc_count = pair.second > 0 ? static_cast<uint32_t>(pair.second) : 0;
            }
        }
        if (tag->contains("covr")) {
            // MP4 names no picture type: the first is the cover.
            MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
            if (!covers.isEmpty()) {
                const MP4::CoverArt& cover = covers.front();
                const char* mime = nullptr;
                switch (cover.format()) {
                case MP4::CoverArt::JPEG:
                    mime = "image/jpeg";
                    break;
                case MP4::CoverArt::PNG:
                    mime = "image/png";
                    break;
                case MP4::CoverArt::BMP:
                    mime = "image/bmp";
                    break;
                case MP4::CoverArt::GIF:
                    mime = "image/gif";
                    break;
                default:
                    mime = sniff_mime(cover.data());
                    break;
                }
                set_picture(out, cover.data(), mime);
            }
        }
        return tag_set_empty(out) && !out->dropped ? TAG_NONE : TAG_OK;
    });
}

// --- ID3v2 ----------------------------------------------------------------

// The leading ID3v2 tag alone: a file of TagLib's with no format of its own,
// so that nothing but the tag at offset 0 is read.
class LeadingTagFile : public TagLib::File {
public:
    explicit LeadingTagFile(IOStream* stream) : TagLib::File(stream) { }
    TagLib::Tag* tag() const override { return nullptr; }
    AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

struct Id3Field {
    const char* frame;
    const char* property; // TagLib's unified name, where genres and dates are resolved
    int field;            // TagText, or -1 and -2 for track and disc
};

const Id3Field ID3_FIELDS[] = {
    {"TIT2", "TITLE", TAG_TITLE},     {"TPE1", "ARTIST", TAG_ARTIST},
    {"TALB", "ALBUM", TAG_ALBUM},     {"TPE2", "ALBUMARTIST", TAG_ALBUM_ARTIST},
    {"TDRC", "DATE", TAG_DATE},       {"TCON", "GENRE", TAG_GENRE},
    {"COMM", "COMMENT", TAG_COMMENT}, {"TRCK", "TRACKNUMBER", -1},
    {"TPOS", "DISCNUMBER", -2},
};

unsigned terminator_width(String::Type encoding)
{
    return encoding == String::UTF16 || encoding == String::UTF16BE || encoding == String::UTF16LE ? 2 : 1;
}

// TagLib turns text that is not valid in its declared encoding into an
// empty string: a frame that holds more than its encoding byte (and a
// comment's language) and terminators, yet gives no text, was broken.
bool id3_frame_held_text(const ID3v2::Frame* frame)
{
    if (auto* text = dynamic_cast<const ID3v2::TextIdentificationFrame*>(frame)) {
        if (!text->toString().isEmpty())
            return true; // text that does not convert to UTF-8 (a lone surrogate)
        return frame->size() > 1 + terminator_width(text->textEncoding());
    }
    if (auto* comment = dynamic_cast<const ID3v2::CommentsFrame*>(frame)) {
        if (!comment->text().isEmpty())
            return true;
        return comment->description().isEmpty() &&
               frame->size() > 4 + 2 * terminator_width(comment->textEncoding());
    }
    return false;
}

int read_id3v2(int fd, TagSet* out)
{
    return read_tags(fd, out, [&](FileStream* stream) -> int {
        LeadingTagFile file(stream);
        ID3v2::Tag tag(&file, 0);
        if (tag.isEmpty())
            return TAG_NONE;
        PropertyMap properties = tag.properties();
        const ID3v2::FrameListMap& frames = tag.frameListMap();
        for (const Id3Field& f : ID3_FIELDS) {
            if (!frames.contains(f.frame))
                continue;
            std::string text = utf8_of(properties[f.property]);
            bool broken = false;
            if (text.empty()) {
                for (const ID3v2::Frame* frame : frames[f.frame])
                    broken = broken || id3_frame_held_text(frame);
            }
            if (f.field >= 0) {
                if (broken)
                    out->dropped |= 1u << f.field;
                set_text(out, f.field, text);
            } else if (f.field == -1 && !out->track) {
                if ((!text.empty() && !parse_number_pair(text, &out->track, &out->track_count)) || broken)
                    out->dropped |= TAG_DROPPED_TRACK;
            } else if (f.field == -2 && !out->disc) {
                if ((!text.empty() && !parse_number_pair(text, &out->disc, &out->disc_count)) || broken)
                    out->dropped |= TAG_DROPPED_DISC;
            }
        }
        if (frames.contains("APIC")) {
            const ID3v2::AttachedPictureFrame* chosen = nullptr;
            for (const ID3v2::Frame* frame : frames["APIC"]) {
                auto* picture = dynamic_cast<const ID3v2::AttachedPictureFrame*>(frame);
                if (!picture)
                    continue;
                if (!chosen || (picture->type() == ID3v2::AttachedPictureFrame::FrontCover &&
                                chosen->type() != ID3v2::AttachedPictureFrame::FrontCover))
                    chosen = picture;
            }
            if (chosen) {
                std::string mime = chosen->mimeType().to8Bit(true);
                // "-->" names a link, not a picture; ID3v2.2's "JPG" and "PNG"
                // TagLib has already turned into MIME types.
                const char* named = mime.find('/') != std::string::npos ? mime.c_str() : nullptr;
                set_picture(out, chosen->picture(), named ? named : sniff_mime(chosen->picture()));
            }
        }
        return tag_set_empty(out) && !out->dropped ? TAG_NONE : TAG_OK;
    });
}

// --- Writing --------------------------------------------------------------

String text_of(const char* utf8) { return String(utf8, String::UTF8); }

std::string number_pair_text(uint32_t number, uint32_t count)
{
    std::string text = std::to_string(number);
    if (count)
        text += "/" + std::to_string(count);
    return text;
}

void add_text_frame(ID3v2::Tag* tag, const char* id, const String& text)
{
    auto* frame = new ID3v2::TextIdentificationFrame(ByteVector(id, 4), String::UTF8);
    frame->setText(text);
    tag->addFrame(frame);
}

// ID3v2.4 with UTF-8 text, which every reader of these chunks takes.
void fill_id3v2(ID3v2::Tag* tag, const TagSet* tags)
{
    static const char* const frame_ids[TAG_TEXT_COUNT] = {"TIT2", "TPE1", "TALB", "TPE2",
                                                          "TDRC", "TCON", nullptr};
    for (int field = 0; field < TAG_TEXT_COUNT; field++)
        if (tags->text[field] && frame_ids[field])
            add_text_frame(tag, frame_ids[field], text_of(tags->text[field]));
    if (tags->track)
        add_text_frame(tag, "TRCK", number_pair_text(tags->track, tags->track_count));
    if (tags->disc)
        add_text_frame(tag, "TPOS", number_pair_text(tags->disc, tags->disc_count));
    if (tags->text[TAG_COMMENT]) {
        auto* comment = new ID3v2::CommentsFrame(String::UTF8);
        comment->setLanguage("XXX"); // no language named
        comment->setText(text_of(tags->text[TAG_COMMENT]));
        tag->addFrame(comment);
    }
    if (tags->picture) {
        auto* picture = new ID3v2::AttachedPictureFrame();
        picture->setTextEncoding(String::UTF8);
        picture->setMimeType(tags->picture_mime);
        picture->setType(ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(ByteVector(reinterpret_cast<const char*>(tags->picture), tags->picture_size));
        tag->addFrame(picture);
    }
}

// The INFO names that readers map to these fields; album artist and disc
// have none.
void fill_info(RIFF::Info::Tag* info, const TagSet* tags)
{
    static const char* const ids[TAG_TEXT_COUNT] = {"INAM", "IART", "IPRD", nullptr, "ICRD", "IGNR", "ICMT"};
    for (int field = 0; field < TAG_TEXT_COUNT; field++)
        if (tags->text[field] && ids[field])
            info->setFieldText(ids[field], text_of(tags->text[field]));
    if (tags->track)
        info->setFieldText("IPRT", number_pair_text(tags->track, tags->track_count));
}

int write_file(const char* path, int32_t file_type, const TagSet* tags)
{
    return guarded(nullptr, [&]() -> int {
        if (file_type == FILE_TYPE_WAV) {
            RIFF::WAV::File wav(path, false);
            if (!wav.isValid())
                return TAG_FAILED;
            fill_id3v2(wav.ID3v2Tag(), tags);
            fill_info(wav.InfoTag(), tags);
            bool saved = wav.save(RIFF::WAV::File::AllTags, TagLib::File::StripOthers, ID3v2::v4);
            return saved ? TAG_OK : TAG_FAILED;
        }
        if (file_type == FILE_TYPE_AIFF) {
            RIFF::AIFF::File aiff(path, false);
            if (!aiff.isValid())
                return TAG_FAILED;
            fill_id3v2(aiff.tag(), tags);
            return aiff.save(ID3v2::v4) ? TAG_OK : TAG_FAILED;
        }
        return TAG_FAILED;
    });
}

const TagLibraryOps OPS = {TAG_LIBRARY_VERSION, read_mp4, read_id3v2, write_file};

} // namespace

extern "C" __attribute__((visibility("default"))) const TagLibraryOps* brindlewok_tag_library_ops(void)
{
    return &OPS;
}
