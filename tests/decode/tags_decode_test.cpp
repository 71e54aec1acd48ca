// Tags from input to output, judged by readers of their own: ffprobe,
// TagLib's reading (linked here) and mutagen read the tags and the cover
// back; sox and ffmpeg decode the tagged files to the very samples of the
// untagged ones; broken text and oversized covers are left out with a note
// while the decode succeeds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include "decode/decode.h"
#include "decode_support.h"
#include "job/job_report.h"
#include "job/messages.h"
#include "platform/tags.h"

using namespace decode_test;
using test_support::fixture_path;
using test_support::read_file;
using test_support::run_command;
using test_support::scratch_dir;

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, std::string>;

// "Brindle Ünïcode ✓", the fixtures' title.
const std::string TITLE = "Brindle \xc3\x9c"
                          "n\xc3\xaf"
                          "code \xe2\x9c\x93";

// The nine fields as the fixtures hold them, by ffmpeg's names.
const Fields ALL = {
    {"title", TITLE},         {"artist", "Wok"}, {"album", "Fixtures"},  {"album_artist", "The Wok Band"},
    {"track", "3/12"},        {"disc", "1/2"},   {"date", "2024-05-06"}, {"genre", "Ambient"},
    {"comment", "A comment"},
};

// Cuts an expected set down to the keys a format can hold. at() throws on a key missing from
// `all`, so a misspelt key fails the test instead of quietly shrinking what is expected.
Fields only(const Fields& all, std::initializer_list<const char*> keys)
{
    Fields some;
    for (const char* k : keys)
        some[k] = all.at(k);
    return some;
}

// The outcome of one decode() call. The messages are a copy, so they stay valid after a later run
// clears the shared capture list.
struct JobRun {
    JobReport report;
    std::vector<std::string> messages;
};

// Runs one file job through the dispatcher with its messages captured. No output name is passed:
// callers find the result beside the input, under the same name with the type's extension, so
// "raw.aac" gives "raw.wav" or "raw.au".
JobRun decode(const std::string& input, int32_t file_type, int32_t tags, int32_t format = OUTPUT_FORMAT_16BIT)
{
    // The capture list is shared by the tests; without this, a run would be blamed for messages of
    // the one before.
    captured.messages.clear();
    error_sink.store(capture_message);
    DecodeJob job{nullptr, DECODE_MODE_FILE, format, file_type, OBJECT_TYPE_LC, input.c_str(), nullptr};
    job.tags = tags;
    JobRun run;
    job_report_begin(&run.report);
    run_decode_job(&job);
    job_report_end(&run.report);
    run.messages = captured.messages;
    return run;
}

// Puts a fixture under a new name in a scratch folder. Since outputs land beside their input, this
// keeps them out of the fixture folder, and `as` decides what they are called.
std::string copy_in(const std::string& dir, const std::string& fixture, const std::string& as)
{
    std::string to = dir + "/" + as;
    EXPECT_EQ(run_command("cp '" + fixture_path(fixture) + "' '" + to + "'"), 0);
    return to;
}

// The top byte is widened before its shift, because 0x80 or more shifted by 24 does not fit a
// signed int. Bytes 0, 0, 0, 32 give 32.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Quotes a path for the shell, which keeps spaces and other special characters literal. The path
// itself must hold no single quote, as that would end the quoting early.
std::string q(const std::string& path) { return "'" + path + "'"; }

// key=value lines of `out` that name one of `keys`.
Fields pick(const std::string& out, const Fields& keys, const std::string& prefix)
{
    Fields got;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A last line without a newline is still taken: `pos` then moves to the end of the text
        // and the loop stops. For "a=1\nb=2" the positions run 0, 4, 7.
        pos = end == std::string::npos ? out.size() : end + 1;
        // A search limited to position 0 is a starts-with test; an empty prefix, as mutagen_tags
        // passes, lets each line through.
        if (line.rfind(prefix, 0) != 0)
            continue;
        // The first '=' splits the line, so a value may hold more of them. For "TAG:title=Wok" it
        // is at 9, which less the prefix's 4 leaves a key of 5 letters.
        size_t eq = line.find('=');
        std::string key = line.substr(prefix.size(), eq - prefix.size());
        // Other keys the tool prints, such as an encoder name, are dropped here, so callers can
        // compare whole maps. If a key comes twice, the later line wins.
        if (eq != std::string::npos && keys.count(key))
            got[key] = line.substr(eq + 1);
    }
    return got;
}

// Reads the tags of the container, not of its streams. The result holds just those of the nine
// fields that were found, so comparing it with an expected map catches both a lost field and an
// unexpected one.
Fields ffprobe_tags(const std::string& path)
{
    std::string out;
    EXPECT_EQ(
        run_command("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + q(path),
                    &out),
        0);
    return pick(out, ALL, "TAG:");
}

// The front cover as ffmpeg extracts it (an ID3 tag's pictures are
// streams named by their type; an MP4 file's one cover is not); empty when
// there is none.
Bytes ffmpeg_cover(const std::string& path)
{
    std::string out = path + ".cover";
    Bytes cover;
    // The order matters: a tag may hold several pictures, and "0:v:0" takes the first whatever its
    // type, so the stream named as front cover is tried before it.
    for (const char* stream : {"0:v:m:comment:Cover (front)", "0:v:0"}) {
        // The same path is probed again for other formats; a cover left by an earlier call must
        // not pass for this one's result.
        std::remove(out.c_str());
        // Copying the stream instead of encoding it keeps the picture's bytes, so covers can be
        // compared byte for byte.
        if (run_command("ffmpeg -v error -y -i " + q(path) + " -map '" + stream + "' -c copy -f image2 " +
                        q(out) + " 2>/dev/null") == 0 &&
            read_file(out, &cover) && !cover.empty())
            break;
    }
    return cover;
}

// What mutagen reads: the ID3 frames of a WAV's or AIFF's tag chunk by
// ffmpeg's names, and the front cover's length.
Fields mutagen_tags(const std::string& path, size_t* cover_size)
{
    // Keys are matched by their first four letters because mutagen adds the description, and for
    // comments the language, to the frame name. Picture type 3 is the front cover. The script is
    // passed inside double quotes, so it must use single quotes for its own strings.
    std::string script =
        "import sys, mutagen\n"
        "f = mutagen.File(sys.argv[1])\n"
        "names = {'TIT2': 'title', 'TPE1': 'artist', 'TALB': 'album', 'TPE2': 'album_artist',\n"
        "         'TRCK': 'track', 'TPOS': 'disc', 'TDRC': 'date', 'TCON': 'genre'}\n"
        "for k, v in (f.tags or {}).items():\n"
        "    if k[:4] in names: print('%s=%s' % (names[k[:4]], v.text[0]))\n"
        "    if k[:4] == 'COMM': print('comment=%s' % v.text[0])\n"
        "    if k[:4] == 'APIC' and v.type == 3: print('cover=%d' % len(v.data))\n";
    std::string out;
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"" + script + "\" " + q(path), &out), 0) << out;
    // "cover" is let through pick() for its length and erased again below, so that the returned
    // map can be compared with ALL directly.
    Fields keys = ALL;
    keys["cover"] = "";
    Fields got = pick(out, keys, "");
    *cover_size = got.count("cover") ? std::stoul(got["cover"]) : 0;
    got.erase("cover");
    return got;
}

// Without the `true`, TagLib converts to Latin-1, which has no check mark and would spoil the
// fixtures' title.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// What TagLib reads from the ID3v2 tag of a WAV or AIFF file, and for a WAV
// its INFO chunk too ("info:" before the names).
Fields taglib_tags(const std::string& path, int32_t file_type, Bytes* cover)
{
    Fields got;
    TagLib::ID3v2::Tag* id3 = nullptr;
    // Both readers are opened on the same path, but just the one matching `file_type` is asked for
    // tags. They live at function scope because `id3` points into one of them until the return.
    // The `false` skips reading the audio properties.
    TagLib::RIFF::WAV::File wav(path.c_str(), false);
    TagLib::RIFF::AIFF::File aiff(path.c_str(), false);
    if (file_type == FILE_TYPE_WAV) {
        id3 = wav.hasID3v2Tag() ? wav.ID3v2Tag() : nullptr;
        if (wav.hasInfoTag()) {
            // INFO's names for seven of the nine fields; album artist and disc have no entry,
            // which is why info_of() leaves them out as well.
            const char* ids[][2] = {{"INAM", "title"},  {"IART", "artist"}, {"IPRD", "album"},
                                    {"IPRT", "track"},  {"ICRD", "date"},   {"IGNR", "genre"},
                                    {"ICMT", "comment"}};
            for (auto& id : ids) {
                // A missing INFO field reads as empty text; skipping it makes it show up as a
                // missing key in the comparison.
                std::string value = utf8(wav.InfoTag()->fieldText(id[0]));
                if (!value.empty())
                    got[std::string("info:") + id[1]] = value;
            }
        }
    } else {
        id3 = aiff.hasID3v2Tag() ? aiff.tag() : nullptr;
    }
    // Without an ID3 tag the INFO fields found so far are still returned, and `cover` is left as
    // the caller passed it.
    if (!id3)
        return got;
    TagLib::PropertyMap p = id3->properties();
    const char* names[][2] = {
        {"TITLE", "title"},       {"ARTIST", "artist"},   {"ALBUM", "album"}, {"ALBUMARTIST", "album_artist"},
        {"TRACKNUMBER", "track"}, {"DISCNUMBER", "disc"}, {"DATE", "date"},   {"GENRE", "genre"},
        {"COMMENT", "comment"}};
    for (auto& n : names)
        if (p.contains(n[0]))
            got[n[1]] = utf8(p[n[0]].front());
    for (TagLib::ID3v2::Frame* f : id3->frameListMap()["APIC"]) {
        // The list holds pointers to the general frame type, so the cast picks out frames TagLib
        // parsed as pictures; pictures of other types are passed over.
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
        if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
            // picture() returns by value, so the vector is kept in a variable for both iterators
            // to belong to the same one.
            TagLib::ByteVector data = picture->picture();
            cover->assign(data.begin(), data.end());
        }
    }
    return got;
}

// The INFO fields expected from a WAV that carries `fields`, under the "info:" names taglib_tags()
// uses. From ALL it makes seven entries; fields that are absent are skipped.
Fields info_of(const Fields& fields)
{
    Fields info;
    for (const char* k : {"title", "artist", "album", "track", "date", "genre", "comment"})
        if (fields.count(k))
            info[std::string("info:") + k] = fields.at(k);
    return info;
}

// The samples as a reader decodes them: sox to raw, ffmpeg to 32-bit.
std::string sox_samples(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run_command("sox -V1 " + q(path) + " -t raw -e signed -b 32 - | md5sum", &out), 0);
    return out;
}

// Mapping the audio alone matters: ffmpeg shows an embedded cover as a video stream, which a raw
// sample output cannot take. The result is a checksum line, useful for comparing with another file
// read the same way.
std::string ffmpeg_samples(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run_command("ffmpeg -v error -i " + q(path) + " -map 0:a -f s32le - | md5sum", &out), 0);
    return out;
}

// Both AU types share ".au", so decoding one input to each in turn writes the same output name
// twice.
const char* extension(int32_t file_type)
{
    return file_type == FILE_TYPE_WAV ? ".wav" : file_type == FILE_TYPE_AIFF ? ".aif" : ".au";
}

// The chunk names of a RIFF (little-endian sizes) or IFF file, in order.
std::vector<std::string> chunks(const Bytes& b, bool big)
{
    std::vector<std::string> names;
    // The first chunk follows 12 bytes: the file's id, its size and its form type. A chunk is
    // listed only if its 8-byte header lies within the file.
    for (size_t pos = 12; pos + 8 <= b.size();) {
        uint32_t size = big ? (uint32_t(b[pos + 4]) << 24 | b[pos + 5] << 16 | b[pos + 6] << 8 | b[pos + 7])
                            : le32(&b[pos + 4]);
        names.emplace_back(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos) + 4);
        // Chunks start at even offsets and the size does not count the padding byte: a size of 5
        // moves on by 8 + 5 + 1 = 14, a size of 16 by 24.
        pos += 8 + size + (size & 1);
    }
    return names;
}

} // namespace

// Two inputs, four file types and three sample formats make 24 combinations. Each is decoded
// without and then with tags; the samples of the two must agree before the tags are judged by what
// the type can hold.
TEST(TagsDecode, EveryOutputCarriesWhatItsTypeHolds)
{
    // A missing tool fails the test once, with a hint, instead of as many confusing mismatches.
    // Mutagen is looked for in the same interpreter that mutagen_tags() runs.
    if (run_command("ffprobe -version >/dev/null 2>&1 && sox --version >/dev/null 2>&1 && "
                    "/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_FAIL() << "ffmpeg, sox and python3-mutagen are needed (scripts/install-deps installs them)";
    struct Input {
        const char* fixture;
        const char* name;
    } inputs[] = {{"mp4/tagged.m4a", "tagged.m4a"}, {"aac/id3_tagged.aac", "raw.aac"}};
    for (const Input& in : inputs) {
        std::string dir = scratch_dir("tags-decode");
        std::string input = copy_in(dir, in.fixture, in.name);
        // The input's own cover is the reference for the outputs. It must not be empty, or an
        // output that lost its cover would compare equal to it.
        Bytes source_cover = ffmpeg_cover(input);
        ASSERT_FALSE(source_cover.empty()) << in.fixture;
        for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF, FILE_TYPE_SUN_AU, FILE_TYPE_DEC_AU}) {
            for (int32_t format : {OUTPUT_FORMAT_16BIT, OUTPUT_FORMAT_24BIT, OUTPUT_FORMAT_FLOAT}) {
                SCOPED_TRACE(std::string(in.fixture) + " type " + std::to_string(type) + " format " +
                             std::to_string(format));
                std::string output = dir + "/" +
                                     std::string(in.name).substr(0, std::string(in.name).rfind('.')) +
                                     extension(type);
                std::string plain = output + ".plain";
                JobRun off = decode(input, type, 0, format);
                ASSERT_EQ(off.report.outcome, JOB_DECODED);
                // The tagged run writes to the same name, so the untagged result has to be moved
                // away first.
                ASSERT_EQ(run_command("mv " + q(output) + " " + q(plain)), 0);
                JobRun on = decode(input, type, 1, format);
                ASSERT_EQ(on.report.outcome, JOB_DECODED);
                EXPECT_TRUE(on.messages.empty()) << on.messages[0];

                // The same samples for sox and (but for DEC AU, which it
                // does not read) ffmpeg.
                EXPECT_EQ(sox_samples(output), sox_samples(plain));
                if (type != FILE_TYPE_DEC_AU) {
                    EXPECT_EQ(ffmpeg_samples(output), ffmpeg_samples(plain));
                }

                Bytes tagged_bytes, plain_bytes;
                ASSERT_TRUE(read_file(output, &tagged_bytes));
                ASSERT_TRUE(read_file(plain, &plain_bytes));
                size_t cover_size = 0;
                Bytes cover;
                if (type == FILE_TYPE_WAV) {
                    // The lists are exact for all three sample formats: an additional chunk would
                    // fail, and so would tags placed before the audio.
                    EXPECT_EQ(chunks(plain_bytes, false), (std::vector<std::string>{"fmt ", "data"}));
                    EXPECT_EQ(chunks(tagged_bytes, false),
                              (std::vector<std::string>{"fmt ", "data", "ID3 ", "LIST"}));
                    // ffmpeg takes a WAV's INFO over its ID3 chunk, and INFO
                    // has no album artist or disc.
                    EXPECT_EQ(ffprobe_tags(output),
                              only(ALL, {"title", "artist", "album", "track", "date", "genre", "comment"}));
                    EXPECT_EQ(ffmpeg_cover(output), source_cover);
                    EXPECT_EQ(mutagen_tags(output, &cover_size), ALL);
                    EXPECT_EQ(cover_size, source_cover.size());
                    // The nine ID3 fields and the seven INFO fields together, 16 entries; the
                    // "info:" prefix keeps the two sets from colliding.
                    Fields expected = ALL;
                    Fields info = info_of(ALL);
                    expected.insert(info.begin(), info.end());
                    EXPECT_EQ(taglib_tags(output, type, &cover), expected);
                    EXPECT_EQ(cover, source_cover);
                } else if (type == FILE_TYPE_AIFF) {
                    EXPECT_EQ(chunks(tagged_bytes, true).back(), "ID3 ");
                    EXPECT_EQ(ffprobe_tags(output), ALL);
                    EXPECT_EQ(ffmpeg_cover(output), source_cover);
                    EXPECT_EQ(mutagen_tags(output, &cover_size), ALL);
                    EXPECT_EQ(cover_size, source_cover.size());
                    EXPECT_EQ(taglib_tags(output, type, &cover), ALL);
                    EXPECT_EQ(cover, source_cover);
                } else {
                    // The annotation carries the text; sox lists it, ffmpeg
                    // reads the keys it knows from a Sun AU file.
                    std::string comments;
                    run_command("sox --i -a " + q(output), &comments);
                    // This looks for text within the listing, so additional lines would pass. The
                    // shorter "artist=Wok" cannot be satisfied by the album artist's line, whose
                    // value starts with "The".
                    for (const auto& [key, value] : ALL)
                        EXPECT_NE(comments.find(key + "=" + value), std::string::npos) << key << "\n"
                                                                                       << comments;
                    // The exact comparison also fixes that ffprobe reports none of the other four
                    // fields for a Sun AU file.
                    if (type == FILE_TYPE_SUN_AU) {
                        EXPECT_EQ(ffprobe_tags(output),
                                  only(ALL, {"title", "artist", "album", "track", "genre"}));
                    }
                }
            }
        }
    }
}

// One damaged field must cost just that field. The output is AIFF, where ffprobe reports all nine
// fields; for a WAV it would not show album artist or disc.
TEST(TagsDecode, BrokenTextIsLeftOutWithANote)
{
    struct Case {
        const char* fixture;
        const char* name;
        std::vector<std::string> notes;
        Fields kept;
    } cases[] = {
        {"mp4/tagged_broken.m4a",
         "broken.m4a",
         {"Note: the title tag is not valid text; it is left out.\n"},
         [] {
             // Everything but the title must survive, which leaves eight fields.
             Fields f = ALL;
             f.erase("title");
             return f;
         }()},
        {"aac/id3_broken.aac",
         "broken.aac",
         {"Note: the title tag is not valid text; it is left out.\n",
          "Note: the track number tag is no number; it is left out.\n"},
         {{"artist", "Wok"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string dir = scratch_dir("tags-broken");
        std::string input = copy_in(dir, c.fixture, c.name);
        JobRun run = decode(input, FILE_TYPE_AIFF, 1);
        EXPECT_EQ(run.report.outcome, JOB_DECODED);
        // Compares the number, wording and order of the notes, so a repeated note fails too.
        EXPECT_EQ(run.messages, c.notes);
        std::string output = dir + "/broken.aif";
        EXPECT_EQ(ffprobe_tags(output), c.kept);
        size_t cover_size = 0;
        EXPECT_EQ(mutagen_tags(output, &cover_size), c.kept);
    }
}

// An ID3v2 tag holding a cover one byte over 16 MiB, built here, in front of
// a raw stream; and the same cover put into an MP4 file by mutagen.
TEST(TagsDecode, AnOversizedCoverIsLeftOutWithANote)
{
    std::string dir = scratch_dir("tags-oversized");
    Bytes picture(TAG_PICTURE_LIMIT + 1, 0);
    // Only the eight signature bytes are those of a PNG; the rest stays zero, since the picture
    // has to be recognised and measured, not displayed.
    std::memcpy(picture.data(), "\x89PNG\r\n\x1a\n", 8);
    // A picture frame's start: text encoding 3 (UTF-8), the MIME type ended by a zero, picture
    // type 3 (front cover) and an empty description, which is a lone zero. These 13 bytes precede
    // the picture.
    Bytes apic = {3, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
    apic.insert(apic.end(), picture.begin(), picture.end());
    Bytes title = {3, 'W', 'o', 'k'};
    // Builds an ID3v2.4 frame: four letters of id, the size, two flag bytes and the data. The size
    // is stored with 7 bits to a byte, so the title's 4 bytes give 0, 0, 0, 4 and the picture
    // frame's 16777230 give 8, 0, 0, 14.
    auto frame = [](const char* id, const Bytes& data) {
        uint32_t n = static_cast<uint32_t>(data.size());
        Bytes f(id, id + 4);
        Bytes size = {uint8_t(n >> 21 & 0x7F),
                      uint8_t(n >> 14 & 0x7F),
                      uint8_t(n >> 7 & 0x7F),
                      uint8_t(n & 0x7F),
                      0,
                      0};
        f.insert(f.end(), size.begin(), size.end());
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    Bytes body = frame("TIT2", title);
    Bytes cover = frame("APIC", apic);
    body.insert(body.end(), cover.begin(), cover.end());
    // The tag's size counts the frames with their headers but not the tag's own 10 bytes: 14 for
    // the title and 16777240 for the picture make 16777254, stored as 8, 0, 0, 38.
    uint32_t n = static_cast<uint32_t>(body.size());
    Bytes tag = {'I',
                 'D',
                 '3',
                 4,
                 0,
                 0,
                 uint8_t(n >> 21 & 0x7F),
                 uint8_t(n >> 14 & 0x7F),
                 uint8_t(n >> 7 & 0x7F),
                 uint8_t(n & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    Bytes stream;
    ASSERT_TRUE(read_file(fixture_path("aac/short_44100.aac"), &stream));
    tag.insert(tag.end(), stream.begin(), stream.end());
    std::string raw = dir + "/big_raw.aac";
    FILE* f = fopen(raw.c_str(), "wb");
    // A short write would cut off the audio or the cover and test something else, so the length is
    // checked.
    ASSERT_EQ(fwrite(tag.data(), 1, tag.size(), f), tag.size());
    fclose(f);

    std::string mp4 = copy_in(dir, "mp4/tagged.m4a", "big_mp4.m4a");
    // Replaces the fixture's cover with one of the same total length: 8 signature bytes and the
    // limit + 1 - 8 zeros. Python creates the zeros, so the command line stays short. The doubled
    // backslashes leave the escapes for Python to read.
    ASSERT_EQ(run_command("/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4, MP4Cover; "
                          "m = MP4(sys.argv[1]); "
                          "m['covr'] = [MP4Cover(b'\\x89PNG\\r\\n\\x1a\\n' + bytes(" +
                          std::to_string(TAG_PICTURE_LIMIT + 1 - 8) +
                          "), imageformat=MP4Cover.FORMAT_PNG)]; m.save()\" " + q(mp4)),
              0);

    const std::string note = "Note: the front cover is larger than 16 MiB; it is left out.\n";
    for (const std::string& input : {raw, mp4}) {
        SCOPED_TRACE(input);
        JobRun run = decode(input, FILE_TYPE_WAV, 1);
        EXPECT_EQ(run.report.outcome, JOB_DECODED);
        EXPECT_EQ(run.messages, std::vector<std::string>{note});
        std::string output = input.substr(0, input.rfind('.')) + ".wav";
        // The title proves that the other tags were still written: "Wok" comes from the frame
        // built above, the long title from the MP4 fixture.
        EXPECT_EQ(ffprobe_tags(output).at("title"), input == raw ? "Wok" : TITLE);
        EXPECT_TRUE(ffmpeg_cover(output).empty());
        Bytes kept;
        ASSERT_TRUE(read_file(output, &kept));
        // Under 1 MiB in total, so the cover's bytes cannot sit in the file in some place the
        // readers do not report.
        EXPECT_LT(kept.size(), 1u << 20);
    }
}

// One file per chapter: each file's title is its chapter's name, the other
// tags are the input's (put into the chapter fixture by mutagen).
TEST(TagsDecode, EachChapterFileIsTitledForItsChapter)
{
    std::string dir = scratch_dir("tags-chapters");
    std::string input = copy_in(dir, "length/chapters.m4b", "book.m4b");
    ASSERT_EQ(
        run_command("/usr/bin/python3 -c \"import sys; from mutagen.mp4 import MP4; m = MP4(sys.argv[1]); "
                    "m['\\xa9nam'] = ['Book']; m['\\xa9ART'] = ['Wok']; m['\\xa9alb'] = ['Fixtures']; "
                    "m.save()\" " +
                    q(input)),
        0);
    // Makes sure the book's own title is really there; otherwise finding chapter names in the
    // outputs would not show that they replace it.
    ASSERT_EQ(ffprobe_tags(input).at("title"), "Book");
    // The job is set up by hand because decode() has no parameter for splitting by chapter.
    captured.messages.clear();
    error_sink.store(capture_message);
    DecodeJob job{nullptr,       DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT, FILE_TYPE_WAV, OBJECT_TYPE_LC,
                  input.c_str(), nullptr};
    job.tags = 1;
    job.split_chapters = 1;
    JobReport report;
    job_report_begin(&report);
    run_decode_job(&job);
    job_report_end(&report);
    EXPECT_EQ(report.outcome, JOB_DECODED);
    EXPECT_TRUE(captured.messages.empty()) << captured.messages[0];

    std::string listing;
    // The shell sorts the names, and files are matched to titles by position, so this relies on
    // the file names sorting in chapter order. With no WAV at all, ls fails and the test ends
    // here.
    ASSERT_EQ(run_command("cd " + q(dir) + " && ls -1 *.wav", &listing), 0);
    std::vector<std::string> files;
    // Each name ends with a newline, the last one included, so the loop stops when no further
    // newline is found.
    for (size_t pos = 0, end; (end = listing.find('\n', pos)) != std::string::npos; pos = end + 1)
        files.push_back(dir + "/" + listing.substr(pos, end - pos));
    // The slash, quotes, leading dots and tab are awkward in file names, yet the tags must carry
    // them unchanged.
    const std::vector<std::string> titles = {"Opening", "Side A/B: \"live\"", "..hidden\ttab"};
    ASSERT_EQ(files.size(), titles.size()) << listing;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i]);
        Fields tags = ffprobe_tags(files[i]);
        // Indexing gives empty text for a missing tag, so its absence fails the comparison instead
        // of throwing.
        EXPECT_EQ(tags["title"], titles[i]);
        EXPECT_EQ(tags["artist"], "Wok");
        EXPECT_EQ(tags["album"], "Fixtures");
        size_t cover_size = 0;
        // ffprobe prefers a WAV's INFO chunk while mutagen reads its ID3 chunk, so the chapter's
        // title is checked in both.
        EXPECT_EQ(mutagen_tags(files[i], &cover_size)["title"], titles[i]);
    }
}

// Without tags asked for, a tagged input's AU file has the plain header.
TEST(TagsDecode, OffMeansNoTagChunks)
{
    std::string dir = scratch_dir("tags-off");
    std::string input = copy_in(dir, "aac/id3_tagged.aac", "raw.aac");
    JobRun run = decode(input, FILE_TYPE_SUN_AU, 0);
    EXPECT_EQ(run.report.outcome, JOB_DECODED);
    Bytes au;
    ASSERT_TRUE(read_file(dir + "/raw.au", &au));
    // 32 bytes are the 24-byte AU header and 8 bytes of annotation; the checks below index that
    // far.
    ASSERT_GE(au.size(), 32u);
    EXPECT_EQ(be32(&au[4]), 32u); // the data right after the empty annotation
    EXPECT_EQ(std::vector<uint8_t>(au.begin() + 24, au.begin() + 32), std::vector<uint8_t>(8, 0));
}
