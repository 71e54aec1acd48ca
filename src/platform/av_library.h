// libavformat (MP4 reading) and libswresample (dithering) opened at run time,
// the first time a job needs them: a raw-stream decode maps neither, nor the
// hundred-odd libraries they pull in. Loaded once per process, never unloaded.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// The libavformat, libavcodec and libavutil functions the MP4 reader calls.
struct AvFormatLibrary {
    decltype(&::av_find_input_format) find_input_format;
    decltype(&::avformat_alloc_context) alloc_context;
    decltype(&::avformat_open_input) open_input;
    decltype(&::avformat_close_input) close_input;
    decltype(&::av_read_frame) read_frame;
    decltype(&::avformat_index_get_entries_count) index_get_entries_count;
    decltype(&::avformat_index_get_entry) index_get_entry;
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::av_packet_alloc) packet_alloc;
    decltype(&::av_packet_free) packet_free;
    decltype(&::av_packet_unref) packet_unref;
    decltype(&::av_dict_set) dict_set;
    decltype(&::av_dict_get) dict_get;
    decltype(&::av_dict_free) dict_free;
    decltype(&::av_malloc) malloc;
    decltype(&::av_freep) freep;
};

// The libswresample and libavutil functions the dithering stage calls.
struct AvResampleLibrary {
    decltype(&::swr_alloc_set_opts2) alloc_set_opts2;
    decltype(&::swr_init) init;
    decltype(&::swr_convert) convert;
    decltype(&::swr_free) free;
    decltype(&::av_channel_layout_default) channel_layout_default;
    decltype(&::av_channel_layout_uninit) channel_layout_uninit;
    decltype(&::av_opt_set_int) opt_set_int;
    decltype(&::av_opt_set_double) opt_set_double;
};

// The table, loading the libraries on the first call from any thread; null
// when they cannot be loaded (then and on every later call), with `*failure`
// (when not null) set to the loader's reason, which names the library. The
// libraries' own logging is switched off when libavutil is loaded.
const AvFormatLibrary* av_format_library(const char** failure);
const AvResampleLibrary* av_resample_library(const char** failure);
