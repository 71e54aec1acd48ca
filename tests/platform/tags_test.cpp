// The tag record and the TagLib module: ID3v2 tags built byte by byte in
// every version and encoding (broken ones too), the MP4 fixtures against
// what ffprobe and ffmpeg read from them, and the AU annotation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tags.h"
#include "test_support.h"

using test_support::fixture_path;
using test_support::read_file;
using test_support::run_command;
using test_support::scratch_dir;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left operand is taken by value, so a chain of + builds up a fresh vector and leaves the
// named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2 size puts seven bits in each of four bytes and leaves the top bits clear, so 300
// becomes 00 00 02 2C. Bits above the 28th are lost, so a body must stay below 2^28 bytes.
Bytes syncsafe(uint32_t n)
{
    return {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
}

Bytes be32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

// One frame before its header is added. id3() writes `id` as it stands, so it must have three
// letters for version 2 and four for versions 3 and 4.
struct Frame {
    std::string id;
    Bytes data;
};

// An ID3v2 tag of `version` (2, 3 or 4) holding `frames`.
Bytes id3(int version, const std::vector<Frame>& frames)
{
    Bytes body;
    for (const Frame& f : frames) {
        uint32_t n = static_cast<uint32_t>(f.data.size());
        // A version 2 frame header is six bytes: the id, a plain 24-bit size and no flags.
        if (version == 2) {
            body = body + bytes(f.id) + Bytes{uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        } else {
            // Only version 4 stores frame sizes syncsafe. The forms differ from 128 up: 200 is 00
            // 00 01 48 in version 4 but 00 00 00 C8 in version 3. Two zero flag bytes end the
            // header.
            body = body + bytes(f.id) + (version == 4 ? syncsafe(n) : be32(n)) + Bytes{0, 0};
        }
        body = body + f.data;
    }
    // The tag header is ten bytes: "ID3", version, revision, flags and the size at offsets 6 to 9.
    // That size leaves out the header itself, which the tests that patch tags by offset rely on.
    return bytes("ID3") + Bytes{uint8_t(version), 0, 0} + syncsafe(static_cast<uint32_t>(body.size())) + body;
}

// The first byte of a text frame names its encoding: 3 for UTF-8, 0 for Latin-1.
Bytes utf8(const std::string& s) { return Bytes{3} + bytes(s); }
Bytes latin1(const std::string& s) { return Bytes{0} + bytes(s); }

// UTF-16 with a byte order mark, little-endian, from code units.
Bytes utf16(const std::vector<uint16_t>& units)
{
    // Encoding 1 is UTF-16 with a byte order mark. FF FE announces the low byte first, so 0xD83C
    // goes out as 3C D8.
    Bytes b{1, 0xFF, 0xFE};
    for (uint16_t u : units)
        b = b + Bytes{uint8_t(u), uint8_t(u >> 8)};
    return b;
}

// The payload runs: text encoding, MIME type with its NUL, picture type, an empty description
// (just its NUL), then the image. Type 3 is the front cover and 4 the back cover.
Bytes apic(uint8_t type, const Bytes& picture)
{
    return Bytes{3} + bytes("image/png") + Bytes{0, type, 0} + picture;
}

const TagLibraryOps* ops()
{
    // The reason is streamed only if the library is null. An ASSERT would not compile here, since
    // it returns void from a function that has a result.
    const char* failure = nullptr;
    const TagLibraryOps* t = tag_library(&failure);
    EXPECT_NE(t, nullptr) << failure;
    return t;
}

// The tags of `data` as a raw stream's leading tag (followed by a few
// bytes of no stream at all).
int read_id3(const Bytes& data, TagSet* tags)
{
    // Each call gets its own directory, so no case reads a file left by another. The caller owns
    // what ends up in `tags` and releases it with tag_set_free().
    std::string path = scratch_dir("tags-id3") + "/in.aac";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    // FF F1 begins like an ADTS header, but no frame follows. The hex escape ends at the "g",
    // which is no hex digit, so the literal is nine bytes.
    fwrite("\xFF\xF1garbage", 1, 9, f);
    fclose(f);
    int fd = open(path.c_str(), O_RDONLY);
    int status = ops()->read_id3v2(fd, tags);
    close(fd);
    return status;
}

// "Brindle Ünïcode ✓"
const char UNICODE_TITLE[] = "Brindle \xc3\x9c"
                             "n\xc3\xaf"
                             "code \xe2\x9c\x93";

// Stands in for a null field, so an absent text can be compared like any other and no std::string
// is built from null.
std::string text(const TagSet& tags, int field) { return tags.text[field] ? tags.text[field] : "<none>"; }

} // namespace

TEST(Tags, Id3v2InEveryVersionAndEncoding)
{
    // A PNG signature followed by a word: enough to tell the pictures apart, though neither is a
    // decodable image.
    Bytes red = bytes("\x89PNG\r\n\x1a\nred");
    Bytes blue = bytes("\x89PNG\r\n\x1a\nblue");
    struct Case {
        const char* what;
        Bytes tag;
        const char* title;
        const char* date;
        const char* genre;
        uint32_t track, track_count;
        Bytes picture; // the front cover expected, empty for none
    } cases[] = {
        {"2.4, UTF-8, front cover after a back cover",
         id3(4, {{"TIT2", utf8(UNICODE_TITLE)},
                 {"TDRC", utf8("2024-05-06")},
                 {"TCON", utf8("Ambient")},
                 {"TRCK", utf8("3/12")},
                 {"APIC", apic(4, blue)},
                 {"APIC", apic(3, red)}}),
         UNICODE_TITLE, "2024-05-06", "Ambient", 3, 12, red},
        {"2.3, UTF-16 with a pair of surrogates, year, genre by number",
         id3(3, {{"TIT2", utf16({'W', 'o', 'k', ' ', 0xD83C, 0xDFB5})},
                 {"TYER", latin1("1999")},
                 {"TCON", latin1("(17)")},
                 {"TRCK", latin1("7")}}),
         "Wok \xf0\x9f\x8e\xb5",
         "1999",
         "Rock",
         7,
         0,
         {}},
        {"2.3, Latin-1 beyond ASCII",
         id3(3, {{"TIT2", latin1("Caf\xe9")}}),
         "Caf\xc3\xa9",
         "<none>",
         "<none>",
         0,
         0,
         {}},
        {"2.2, three-letter frames and a PNG picture",
         id3(2, {{"TT2", latin1("Old")}, {"PIC", Bytes{0} + bytes("PNG") + Bytes{3, 0} + red}}), "Old",
         "<none>", "<none>", 0, 0, red},
        {"only a picture of another type", id3(4, {{"APIC", apic(0, blue)}}), "<none>", "<none>", "<none>", 0,
         0, blue},
    };
    // Values are compared after conversion: "3/12" gives track 3 of 12, "7" leaves the count at 0,
    // "(17)" becomes "Rock", and the surrogates D83C DFB5 join into U+1F3B5, which is F0 9F 8E B5
    // in UTF-8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagSet tags;
        ASSERT_EQ(read_id3(c.tag, &tags), TAG_OK);
        EXPECT_EQ(text(tags, TAG_TITLE), c.title);
        EXPECT_EQ(text(tags, TAG_DATE), c.date);
        EXPECT_EQ(text(tags, TAG_GENRE), c.genre);
        EXPECT_EQ(tags.track, c.track);
        EXPECT_EQ(tags.track_count, c.track_count);
        // With no picture expected, the size must be 0, so that the range is empty and equals the
        // empty vector.
        EXPECT_EQ(Bytes(tags.picture, tags.picture + tags.picture_size), c.picture);
        if (!c.picture.empty()) {
            EXPECT_STREQ(tags.picture_mime, "image/png");
        }
        EXPECT_EQ(tags.dropped, 0u);
        tag_set_free(&tags);
    }
}

TEST(Tags, BrokenTextAndOversizedPicturesAreDroppedAlone)
{
    // Both pictures start with the same four PNG bytes, so one byte of length is the only thing
    // that decides between dropping and keeping.
    Bytes big(TAG_PICTURE_LIMIT + 1, 0x55);
    std::memcpy(big.data(), "\x89PNG", 4);
    Bytes limit(TAG_PICTURE_LIMIT, 0x55);
    std::memcpy(limit.data(), "\x89PNG", 4);
    struct Case {
        const char* what;
        Bytes tag;
        // A bit mask: text fields use 1u << field, while track and picture have flags of their
        // own. The whole mask is compared, so an additional dropped field fails the case too.
        uint32_t dropped;
        uint32_t picture_size;
    } cases[] = {
        {"UTF-8 title with a bad continuation byte", id3(4, {{"TIT2", utf8("Br\xc3\x28ndle")}}),
         1u << TAG_TITLE, 0},
        {"UTF-8 overlong form", id3(4, {{"TIT2", utf8("\xc0\xaf.")}}), 1u << TAG_TITLE, 0},
        {"UTF-16 lone surrogate", id3(3, {{"TIT2", utf16({'a', 0xD800, 'b'})}}), 1u << TAG_TITLE, 0},
        {"track that is no number", id3(4, {{"TRCK", utf8("x3")}}), TAG_DROPPED_TRACK, 0},
        {"picture one byte over the limit", id3(4, {{"APIC", apic(3, big)}}), TAG_DROPPED_PICTURE, 0},
        {"picture at the limit", id3(4, {{"APIC", apic(3, limit)}}), 0, TAG_PICTURE_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes tag = c.tag;
        // A good artist beside the broken field stays.
        Bytes with_artist = id3(4, {{"TPE1", utf8("Wok")}});
        // Skipping the ten-byte header leaves the bare artist frame. Its size, 4, has the same
        // bytes in syncsafe and plain form, so the frame also fits the version 3 tag.
        Bytes frames(with_artist.begin() + 10, with_artist.end());
        tag.insert(tag.begin() + 10, frames.begin(), frames.end());
        // The header must count the inserted frame, or the tag would end before the broken field
        // does. For the "x3" track the size grows from 13 to 27.
        Bytes size = syncsafe(static_cast<uint32_t>(tag.size() - 10));
        std::copy(size.begin(), size.end(), tag.begin() + 6);
        TagSet tags;
        ASSERT_EQ(read_id3(tag, &tags), TAG_OK);
        EXPECT_EQ(tags.dropped, c.dropped);
        EXPECT_EQ(text(tags, TAG_ARTIST), "Wok");
        // No case holds a valid title or track, so both must read as absent whichever field was
        // broken.
        EXPECT_EQ(text(tags, TAG_TITLE), "<none>");
        EXPECT_EQ(tags.track, 0u);
        EXPECT_EQ(tags.picture_size, c.picture_size);
        tag_set_free(&tags);
    }
}

TEST(Tags, DamagedId3v2TagsGiveWhatTheyHold)
{
    Bytes good = id3(4, {{"TIT2", utf8("Title")}, {"TPE1", utf8("Artist")}});
    Bytes claims_more = good;
    Bytes size = syncsafe(1u << 20); // far past the end of the file
    std::copy(size.begin(), size.end(), claims_more.begin() + 6);
    Bytes cut_frame = good;
    // Offset 17 is the low byte of the title frame's size. It goes from 6 to 127, while the tag
    // has only 33 bytes after its header; 0x7F keeps the top bit clear, so the size is still valid
    // syncsafe.
    cut_frame[10 + 4 + 3] = 0x7F; // the first frame's size runs past the tag
    Bytes empty = bytes("ID3") + Bytes{4, 0, 0, 0, 0, 0, 0};
    // The bare "ID3" is completed by the trailing bytes read_id3() adds, so its version, flags and
    // size come from garbage.
    for (const Bytes& tag : {claims_more, cut_frame, empty, bytes("ID3")}) {
        TagSet tags;
        int status = read_id3(tag, &tags);
        // Either status will do. What matters is that a text which is reported is one of the two
        // original values, not a cut or overrun one.
        EXPECT_TRUE(status == TAG_OK || status == TAG_NONE) << status;
        for (const char* t : tags.text) {
            if (t) {
                EXPECT_TRUE(std::string(t) == "Title" || std::string(t) == "Artist") << t;
            }
        }
        tag_set_free(&tags);
    }
}

// The fixture as ffprobe and ffmpeg read it, against the module's reading.
TEST(Tags, Mp4MetadataAsFfprobeReadsIt)
{
    std::string dir = scratch_dir("tags-mp4");
    std::string input = fixture_path("mp4/tagged.m4a");
    std::string out;
    ASSERT_EQ(run_command("ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '" +
                              input + "'",
                          &out),
              0);
    // Stream copy writes the embedded cover without re-encoding, which allows the byte-for-byte
    // comparison below.
    ASSERT_EQ(run_command("ffmpeg -v error -y -i '" + input + "' -map 0:v -c copy -f image2 '" + dir +
                          "/cover.png'"),
              0);
    Bytes cover;
    ASSERT_TRUE(read_file(dir + "/cover.png", &cover));

    int fd = open(input.c_str(), O_RDONLY);
    TagSet tags;
    ASSERT_EQ(ops()->read_mp4(fd, &tags), TAG_OK);
    close(fd);
    const struct {
        const char* key;
        std::string value;
    } expected[] = {
        {"title", text(tags, TAG_TITLE)},
        {"artist", text(tags, TAG_ARTIST)},
        {"album", text(tags, TAG_ALBUM)},
        {"album_artist", text(tags, TAG_ALBUM_ARTIST)},
        {"date", text(tags, TAG_DATE)},
        {"genre", text(tags, TAG_GENRE)},
        {"comment", text(tags, TAG_COMMENT)},
        {"track", std::to_string(tags.track) + "/" + std::to_string(tags.track_count)},
        {"disc", std::to_string(tags.disc) + "/" + std::to_string(tags.disc_count)},
    };
    for (const auto& e : expected)
        EXPECT_NE(out.find(std::string("TAG:") + e.key + "=" + e.value + "\n"), std::string::npos)
            << e.key << " = " << e.value << "\n"
            << out;
    EXPECT_EQ(Bytes(tags.picture, tags.picture + tags.picture_size), cover);
    EXPECT_STREQ(tags.picture_mime, "image/png");
    EXPECT_EQ(tags.dropped, 0u);
    // The same set is filled again below, so its contents are released first.
    tag_set_free(&tags);

    // The same file with the title's bytes made invalid UTF-8.
    fd = open(fixture_path("mp4/tagged_broken.m4a").c_str(), O_RDONLY);
    ASSERT_EQ(ops()->read_mp4(fd, &tags), TAG_OK);
    close(fd);
    EXPECT_EQ(tags.dropped, 1u << TAG_TITLE);
    EXPECT_EQ(text(tags, TAG_TITLE), "<none>");
    EXPECT_EQ(text(tags, TAG_ARTIST), "Wok");
    EXPECT_EQ(tags.picture_size, cover.size());
    tag_set_free(&tags);

    // An MP4 without metadata, and no MP4 at all.
    for (const char* name : {"mp4/aac.mp4", "aac/short_44100.aac", "mp4/garbage.mp4", "mp4/empty.mp4"}) {
        fd = open(fixture_path(name).c_str(), O_RDONLY);
        EXPECT_EQ(ops()->read_mp4(fd, &tags), TAG_NONE) << name;
        // TAG_NONE must leave the set empty, which is why this loop has nothing to free.
        EXPECT_TRUE(tag_set_empty(&tags)) << name;
        close(fd);
    }
}

TEST(Tags, CheckTextDropsWhatIsNoUtf8)
{
    TagSet tags = {};
    tags.text[TAG_TITLE] = strdup("ok \xe2\x9c\x93");
    // The check mark's three-byte sequence is cut after two bytes.
    tags.text[TAG_ALBUM] = strdup("bad \xe2\x9c");
    tags.text[TAG_COMMENT] = strdup("\xed\xa0\x80"); // a surrogate
    tag_set_check_text(&tags);
    EXPECT_EQ(text(tags, TAG_TITLE), "ok \xe2\x9c\x93");
    EXPECT_EQ(tags.text[TAG_ALBUM], nullptr);
    EXPECT_EQ(tags.text[TAG_COMMENT], nullptr);
    EXPECT_EQ(tags.dropped, (1u << TAG_ALBUM) | (1u << TAG_COMMENT));
    tag_set_free(&tags);
    // Freeing must also clear the set, leaving no stale pointers or numbers.
    EXPECT_TRUE(tag_set_empty(&tags));
}

TEST(Tags, AuAnnotation)
{
    TagSet tags = {};
    // These texts are local arrays, not heap copies, so this set must not be passed to
    // tag_set_free().
    char title[] = "Brindle \xe2\x9c\x93";
    char artist[] = "Wok";
    // The newline, tab and DEL must each come out as a space, since a newline separates the
    // annotation's lines.
    char comment[] = "two\nlines\tand\x7f";
    tags.text[TAG_TITLE] = title;
    tags.text[TAG_ARTIST] = artist;
    tags.text[TAG_COMMENT] = comment;
    tags.track = 3;
    tags.track_count = 12;
    // With no disc count, the line is "disc=2" rather than "2/0".
    tags.disc = 2;
    struct Case {
        // A room of 34 rounds down to 32. Title and artist take 28 bytes with the newline between
        // them, and the track line would need 11 more. A room of 7 rounds down to 0.
        uint32_t room;
        std::string text; // before the padding NULs
    } cases[] = {
        {TAG_AU_ANNOTATION_MAX,
         "title=Brindle \xe2\x9c\x93\nartist=Wok\ntrack=3/12\ndisc=2\ncomment=two lines and "},
        // Room for the first two lines only (rounded down to a multiple of 8).
        {34, "title=Brindle \xe2\x9c\x93\nartist=Wok"},
        {7, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[TAG_AU_ANNOTATION_MAX];
        uint32_t n = tag_set_au_annotation(&tags, out, c.room);
        if (c.text.empty()) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(n % 8, 0u);
        // Strictly greater, so at least one NUL follows the text; building the string from `out`
        // below depends on it.
        ASSERT_GT(n, c.text.size());
        EXPECT_LE(n, c.room);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), c.text);
        for (uint32_t i = static_cast<uint32_t>(c.text.size()); i < n; i++)
            EXPECT_EQ(out[i], 0) << i;
    }
    TagSet none = {};
    uint8_t out[64];
    EXPECT_EQ(tag_set_au_annotation(&none, out, sizeof out), 0u);
}
