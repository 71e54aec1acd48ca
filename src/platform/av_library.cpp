// Opens the libav libraries by the SONAMEs found when the build was
// configured, checks that their major versions are the headers', and
// resolves the few functions used into tables.
#include "platform/av_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

struct Loaded {
    std::once_flag once;
    int ok;
    char failure[512];
};

Loaded util_load, format_load, resample_load;
void* util_handle;
AvFormatLibrary format_table;
AvResampleLibrary resample_table;

void fail(Loaded* load, const char* what)
{
    std::snprintf(load->failure, sizeof load->failure, "%s", what ? what : "unknown failure");
    load->ok = 0;
}

void* open_library(Loaded* load, const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        fail(load, dlerror());
    return handle;
}

// Resolves `name` into `*slot`; on failure records why and returns 0.
template <typename Fn> int resolve(Loaded* load, void* handle, const char* name, Fn* slot)
{
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* why = dlerror();
        fail(load, why ? why : name);
        return 0;
    }
    *slot = reinterpret_cast<Fn>(symbol);
    return 1;
}

// A library of another major version lays its records out differently from
// the headers this was built with.
int same_major(Loaded* load, void* handle, const char* version_function, unsigned header_major,
               const char* soname)
{
    unsigned (*version)(void) = nullptr;
    if (!resolve(load, handle, version_function, &version))
        return 0;
    if ((version() >> 16) != header_major) {
        char what[256];
        std::snprintf(what, sizeof what, "%s: major version %u, built for %u", soname, version() >> 16,
                      header_major);
        fail(load, what);
        return 0;
    }
    return 1;
}

void load_util()
{
    void* util = open_library(&util_load, BRINDLEWOK_AVUTIL_SONAME);
    util_handle = util;
    if (!util ||
        !same_major(&util_load, util, "avutil_version", LIBAVUTIL_VERSION_MAJOR, BRINDLEWOK_AVUTIL_SONAME))
        return;
    decltype(&::av_log_set_level) set_level = nullptr;
    decltype(&::av_max_alloc) max_alloc = nullptr;
    if (!resolve(&util_load, util, "av_log_set_level", &set_level) ||
        !resolve(&util_load, util, "av_max_alloc", &max_alloc))
        return;
    // The demuxer's complaints about damaged files would land on stderr.
    set_level(AV_LOG_QUIET);
    // A damaged sample table can claim millions of samples in a few bytes;
    // the demuxer builds its index for all of them in one block. 128 MiB
    // still indexes days of audio.
    max_alloc(128u << 20);
    util_load.ok = 1;
}

// libavutil first, so that its settings hold before anything else runs.
int util_ready(Loaded* load)
{
    std::call_once(util_load.once, load_util);
    if (!util_load.ok)
        fail(load, util_load.failure);
    return util_load.ok;
}

void load_format()
{
    if (!util_ready(&format_load))
        return;
    Loaded* l = &format_load;
    void* codec = open_library(l, BRINDLEWOK_AVCODEC_SONAME);
    if (!codec ||
        !same_major(l, codec, "avcodec_version", LIBAVCODEC_VERSION_MAJOR, BRINDLEWOK_AVCODEC_SONAME))
        return;
    void* format = open_library(l, BRINDLEWOK_AVFORMAT_SONAME);
    if (!format ||
        !same_major(l, format, "avformat_version", LIBAVFORMAT_VERSION_MAJOR, BRINDLEWOK_AVFORMAT_SONAME))
        return;
    void* util = util_handle;
    AvFormatLibrary* t = &format_table;
    l->ok = resolve(l, format, "av_find_input_format", &t->find_input_format) &&
            resolve(l, format, "avformat_alloc_context", &t->alloc_context) &&
            resolve(l, format, "avformat_open_input", &t->open_input) &&
            resolve(l, format, "avformat_close_input", &t->close_input) &&
            resolve(l, format, "av_read_frame", &t->read_frame) &&
            resolve(l, format, "avformat_index_get_entries_count", &t->index_get_entries_count) &&
            resolve(l, format, "avformat_index_get_entry", &t->index_get_entry) &&
            resolve(l, format, "avio_alloc_context", &t->avio_alloc_context) &&
            resolve(l, format, "avio_context_free", &t->avio_context_free) &&
            resolve(l, codec, "av_packet_alloc", &t->packet_alloc) &&
            resolve(l, codec, "av_packet_free", &t->packet_free) &&
            resolve(l, codec, "av_packet_unref", &t->packet_unref) &&
            resolve(l, util, "av_dict_set", &t->dict_set) && resolve(l, util, "av_dict_get", &t->dict_get) &&
            resolve(l, util, "av_dict_free", &t->dict_free) && resolve(l, util, "av_malloc", &t->malloc) &&
            resolve(l, util, "av_freep", &t->freep);
}

void load_resample()
{
    if (!util_ready(&resample_load))
        return;
    Loaded* l = &resample_load;
    void* swr = open_library(l, BRINDLEWOK_SWRESAMPLE_SONAME);
    if (!swr ||
        !same_major(l, swr, "swresample_version", LIBSWRESAMPLE_VERSION_MAJOR, BRINDLEWOK_SWRESAMPLE_SONAME))
        return;
    void* util = util_handle;
    AvResampleLibrary* t = &resample_table;
    l->ok = resolve(l, swr, "swr_alloc_set_opts2", &t->alloc_set_opts2) &&
            resolve(l, swr, "swr_init", &t->init) && resolve(l, swr, "swr_convert", &t->convert) &&
            resolve(l, swr, "swr_free", &t->free) &&
            resolve(l, util, "av_channel_layout_default", &t->channel_layout_default) &&
            resolve(l, util, "av_channel_layout_uninit", &t->channel_layout_uninit) &&
            resolve(l, util, "av_opt_set_int", &t->opt_set_int) &&
            resolve(l, util, "av_opt_set_double", &t->opt_set_double);
}

} // namespace

const AvFormatLibrary* av_format_library(const char** failure)
{
    std::call_once(format_load.once, load_format);
    if (!format_load.ok && failure)
        *failure = format_load.failure;
    return format_load.ok ? &format_table : nullptr;
}

const AvResampleLibrary* av_resample_library(const char** failure)
{
    std::call_once(resample_load.once, load_resample);
    if (!resample_load.ok && failure)
        *failure = resample_load.failure;
    return resample_load.ok ? &resample_table : nullptr;
}
