// The tag record's own helpers, the AU annotation, and the loader of the
// TagLib module: beside the program once installed, in the build tree
// before that, or linked in (the fuzzers link it for coverage).
#include "platform/tags.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/utf8.h"

// Set when the module is linked into the program rather than opened.
extern "C" const TagLibraryOps* brindlewok_tag_library_ops(void) __attribute__((weak));

const char* tag_text_name(int field)
{
    static const char* const names[TAG_TEXT_COUNT] = {"title", "artist", "album",  "album artist",
                                                      "date",  "genre",  "comment"};
    return field >= 0 && field < TAG_TEXT_COUNT ? names[field] : "?";
}

bool tag_text_valid(const char* s)
{
    size_t left = std::strlen(s);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (left > 0) {
        int n = utf8_sequence_length(p, left);
        if (n == 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void tag_set_check_text(TagSet* tags)
{
    for (int field = 0; field < TAG_TEXT_COUNT; field++) {
        if (tags->text[field] && !tag_text_valid(tags->text[field])) {
            std::free(tags->text[field]);
            tags->text[field] = nullptr;
            tags->dropped |= 1u << field;
        }
    }
}

// Appends "key=value\n" when it fits before the terminating NUL; control
// characters (a comment's line breaks among them) would end or split the
// line, so they become spaces.
static uint32_t append_line(uint8_t* out, uint32_t used, uint32_t room, const char* key, const char* value)
{
    size_t key_length = std::strlen(key);
    size_t value_length = std::strlen(value);
    if (value_length == 0 || used + key_length + 1 + value_length + 1 + 1 > room)
        return used;
    std::memcpy(out + used, key, key_length);
    used += static_cast<uint32_t>(key_length);
    out[used++] = '=';
    for (size_t i = 0; i < value_length; i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        out[used++] = c < 0x20 || c == 0x7F ? ' ' : c;
    }
    out[used++] = '\n';
    return used;
}

static void number_text(char* buffer, size_t size, uint32_t number, uint32_t count)
{
    buffer[0] = '\0';
    if (number && count)
        std::snprintf(buffer, size, "%u/%u", number, count);
    else if (number)
        std::snprintf(buffer, size, "%u", number);
}

uint32_t tag_set_au_annotation(const TagSet* tags, uint8_t* out, uint32_t room)
{
    room &= ~7u; // the padded length must fit too
    if (room < 8)
        return 0;
    char track[32], disc[32];
    number_text(track, sizeof track, tags->track, tags->track_count);
    number_text(disc, sizeof disc, tags->disc, tags->disc_count);
    struct Line {
        const char* key;
        const char* value;
    } lines[] = {
        {"title", tags->text[TAG_TITLE]},
        {"artist", tags->text[TAG_ARTIST]},
        {"album", tags->text[TAG_ALBUM]},
        {"album_artist", tags->text[TAG_ALBUM_ARTIST]},
        {"track", track},
        {"disc", disc},
        {"date", tags->text[TAG_DATE]},
        {"genre", tags->text[TAG_GENRE]},
        {"comment", tags->text[TAG_COMMENT]},
    };
    uint32_t used = 0;
    for (const Line& line : lines)
        if (line.value)
            used = append_line(out, used, room, line.key, line.value);
    if (used == 0)
        return 0;
    // The last line's break goes: readers take the NUL as the end.
    used--;
    uint32_t padded = (used + 1 + 7) & ~7u;
    std::memset(out + used, 0, padded - used);
    return padded;
}

namespace {

struct Loaded {
    std::once_flag once;
    const TagLibraryOps* ops;
    char failure[512];
};

Loaded loaded;

void fail(const char* what) { std::snprintf(loaded.failure, sizeof loaded.failure, "%s", what); }

// Where the module is: BRINDLEWOK_TAGS_MODULE_INSTALL_DIR (lib/<multiarch>/
// brindlewok/) beside the program's bin/ once installed, else the build
// tree's copy.
int module_candidates(char (*paths)[PATH_MAX])
{
    int count = 0;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        if (char* slash = std::strrchr(exe, '/')) {
            *slash = '\0';
            int length =
                std::snprintf(paths[count], PATH_MAX, "%s/../" BRINDLEWOK_TAGS_MODULE_INSTALL_DIR "/%s", exe,
                              BRINDLEWOK_TAGS_MODULE_NAME);
            if (length > 0 && length < PATH_MAX)
                count++;
        }
    }
    std::snprintf(paths[count++], PATH_MAX, "%s", BRINDLEWOK_TAGS_MODULE_BUILT);
    return count;
}

void load()
{
    const TagLibraryOps* (*entry)(void) = brindlewok_tag_library_ops;
    if (!entry) {
        char paths[2][PATH_MAX];
        int count = module_candidates(paths);
        void* handle = nullptr;
        for (int i = 0; i < count && !handle; i++)
            if (access(paths[i], F_OK) == 0 || i == count - 1)
                handle = dlopen(paths[i], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            fail(why ? why : BRINDLEWOK_TAGS_MODULE_NAME);
            return;
        }
        dlerror();
        entry = reinterpret_cast<const TagLibraryOps* (*)(void)>(dlsym(handle, "brindlewok_tag_library_ops"));
        if (!entry) {
            const char* why = dlerror();
            fail(why ? why : "brindlewok_tag_library_ops");
            return;
        }
    }
    const TagLibraryOps* ops = entry();
    if (!ops || ops->version != TAG_LIBRARY_VERSION) {
        fail(BRINDLEWOK_TAGS_MODULE_NAME ": from another build");
        return;
    }
    loaded.ops = ops;
}

} // namespace

const TagLibraryOps* tag_library(const char** failure)
{
    std::call_once(loaded.once, load);
    if (!loaded.ops && failure)
        *failure = loaded.failure;
    return loaded.ops;
}
