// Lining the decoder library's output up with the encoder's input.
//
// Measured by cross-correlating decodes with their sources (1 s of pink
// noise, ffmpeg's AAC encoder, whose edit lists say 1024 samples of priming
// and the exact length; LC, Main and LTP at 44.1 and 48 kHz, and LC at 16,
// 22.05 and 24 kHz decoded with SBR at twice the rate, 22.05 kHz both with
// SBR left implicit and signalled):
// the library's first frame gives no samples, so its output starts one frame
// (1024 samples at the output rate, 2048 with SBR) into the encoder's
// timeline; with SBR its output also lags by 962 samples at the output rate.
// So output frame d holds the encoder's sample d + delay, with delay 1024
// (LC) or 2048 - 962 = 1086 (SBR), and a track of n stored frames gives
// (n - 1) frames' worth of output, nothing more: the library does not flush
// what its SBR filter still holds at the end.
#include "decode/exact_length.h"

#include <cctype>
#include <cstdlib>

#include "job/messages.h"

struct BitReader {
    const uint8_t* bytes;
    uint32_t size;
    uint64_t at; // bits read
};

// The next `count` bits (up to 24), or -1 past the end.
static int64_t bits(BitReader* r, int count)
{
    int64_t v = 0;
    for (int i = 0; i < count; i++, r->at++) {
        if (r->at >= static_cast<uint64_t>(r->size) * 8)
            return -1;
        v = v << 1 | ((r->bytes[r->at / 8] >> (7 - r->at % 8)) & 1);
    }
    return v;
}

static int64_t object_type_bits(BitReader* r)
{
    int64_t type = bits(r, 5);
    if (type == 31) {
        int64_t more = bits(r, 6);
        return more < 0 ? -1 : 32 + more;
    }
    return type;
}

static int64_t rate_bits(BitReader* r)
{
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    int64_t index = bits(r, 4);
    if (index == 15)
        return bits(r, 24);
    return index >= 0 && index < 13 ? static_cast<int64_t>(rates[index]) : -1;
}

int asc_core(const uint8_t* asc, uint32_t size, uint8_t* object_type, uint32_t* core_rate,
             uint32_t* frame_length)
{
    BitReader r = {asc, size, 0};
    int64_t type = object_type_bits(&r);
    int64_t rate = rate_bits(&r);
    int64_t channels = bits(&r, 4);
    // Explicit SBR (5) or PS (29): the extension's rate, then the core's type.
    if (type == 5 || type == 29) {
        if (rate_bits(&r) < 0)
            return 0;
        type = object_type_bits(&r);
    }
    if (type < 0 || rate <= 0 || channels < 0)
        return 0;
    int64_t short_frames = 0;
    // The GA types lead their specific configuration with the frame length flag.
    if ((type >= 1 && type <= 4) || type == 6 || type == 7 || type == 17 || (type >= 19 && type <= 23))
        short_frames = bits(&r, 1);
    if (short_frames < 0)
        return 0;
    *object_type = static_cast<uint8_t>(type > 255 ? 255 : type);
    *core_rate = static_cast<uint32_t>(rate);
    *frame_length = short_frames ? 960 : 1024;
    return 1;
}

// Samples the library holds back with SBR, at the output rate.
static const uint64_t SBR_OUTPUT_DELAY = 962;

// Object types whose delay has been measured: Main, LC, LTP.
static int measured_object_type(uint8_t type) { return type == 1 || type == 2 || type == 4; }

// value * num / den, rounded to nearest; den > 0. Saturates far past any
// stream length.
static uint64_t scale(uint64_t value, uint64_t num, uint64_t den)
{
    unsigned __int128 v = static_cast<unsigned __int128>(value) * num + den / 2;
    v /= den;
    return v > (static_cast<unsigned __int128>(1) << 62) ? (1ull << 62) : static_cast<uint64_t>(v);
}

// Priming and length from the edit list, in output frames.
static int from_edits(const TrackTiming* t, uint64_t* priming, uint64_t* length, const char** reason)
{
    const Mp4Edits* e = &t->edits;
    if (e->edit_count == UINT32_MAX) {
        *reason = MSG_TRIM_UNREADABLE_EDITS;
        return TRIM_NOT_TRUSTED;
    }
    if (e->edit_count > 1) {
        *reason = MSG_TRIM_SEVERAL_EDITS;
        return TRIM_NOT_TRUSTED;
    }
    if (e->media_time < 0) {
        *reason = MSG_TRIM_EMPTY_EDIT;
        return TRIM_NOT_TRUSTED;
    }
    if (e->media_rate != 0x10000) {
        *reason = MSG_TRIM_EDIT_RATE;
        return TRIM_NOT_TRUSTED;
    }
    if (e->media_timescale == 0 || e->movie_timescale == 0) {
        *reason = MSG_TRIM_NO_TIMESCALE;
        return TRIM_NOT_TRUSTED;
    }
    uint64_t media_time = static_cast<uint64_t>(e->media_time);
    *priming = scale(media_time, t->output_rate, e->media_timescale);
    // The segment is in the movie's ticks, often milliseconds; the media's
    // own duration ends it to the sample when the two agree within a tick.
    uint64_t media_rest = e->media_duration > media_time ? e->media_duration - media_time : 0;
    uint64_t media_length = media_rest;
    if (e->segment_duration > 0) {
        uint64_t segment = scale(e->segment_duration, e->media_timescale, e->movie_timescale);
        uint64_t tick = e->media_timescale / e->movie_timescale + 1;
        uint64_t apart = segment > media_rest ? segment - media_rest : media_rest - segment;
        if (apart > tick)
            media_length = segment;
    } else if (media_rest == 0) {
        // No segment duration and no media duration (a fragmented file):
        // the edit runs to the end of the stream.
        media_length = UINT64_MAX;
    }
    *length =
        media_length == UINT64_MAX ? UINT64_MAX : scale(media_length, t->output_rate, e->media_timescale);
    return TRIM_EXACT;
}

// The tag's fields are hexadecimal, separated by spaces: a reserved one,
// the priming, the padding, the length (up to 64 bits), and more unused.
static int from_tag(const TrackTiming* t, uint64_t* priming, uint64_t* length, const char** reason)
{
    uint64_t field[4];
    const char* p = t->gapless_tag;
    for (int i = 0; i < 4; i++) {
        while (*p == ' ')
            p++;
        int digits = 0;
        uint64_t v = 0;
        for (; std::isxdigit(static_cast<unsigned char>(*p)); p++, digits++) {
            if (digits == 16)
                break;
            int d = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
            v = v << 4 | static_cast<uint64_t>(d);
        }
        if (digits == 0 || digits > 16 || std::isxdigit(static_cast<unsigned char>(*p)) ||
            (*p != ' ' && *p != '\0')) {
            *reason = MSG_TRIM_BAD_TAG;
            return TRIM_NOT_TRUSTED;
        }
        field[i] = v;
    }
    uint64_t prime = field[1], pad = field[2], len = field[3];
    if (prime > 0xFFFFFFFFu || pad > 0xFFFFFFFFu || len == 0) {
        *reason = MSG_TRIM_BAD_TAG;
        return TRIM_NOT_TRUSTED;
    }
    // Counted at the output rate, except where the three add up to the
    // stored frames at the core rate.
    uint64_t ratio = t->output_rate / t->core_rate;
    if (ratio > 1 && prime + pad + len == static_cast<uint64_t>(t->sample_count) * t->frame_length) {
        prime *= ratio;
        len *= ratio;
    }
    *priming = prime;
    *length = len;
    return TRIM_EXACT;
}

int plan_trim(const TrackTiming* t, TrimPlan* plan, const char** reason)
{
    *reason = nullptr;
    *plan = TrimPlan{0, 0};
    int edits = t->have_edits && t->edits.edit_count > 0;
    if (!edits && !t->gapless_tag)
        return TRIM_NO_LENGTH;
    int sbr = t->core_rate > 0 && t->output_rate == 2 * t->core_rate;
    if (!measured_object_type(t->object_type) || t->core_rate == 0 ||
        (t->output_rate != t->core_rate && !sbr) || (t->frame_length != 1024 && t->frame_length != 960)) {
        *reason = MSG_TRIM_UNKNOWN_DELAY;
        return TRIM_NOT_TRUSTED;
    }
    uint64_t priming = 0, length = 0;
    int verdict = edits ? from_edits(t, &priming, &length, reason) : from_tag(t, &priming, &length, reason);
    if (verdict != TRIM_EXACT)
        return verdict;
    uint64_t frame = static_cast<uint64_t>(t->frame_length) * (sbr ? 2 : 1);
    uint64_t delay = sbr ? frame - SBR_OUTPUT_DELAY : frame;
    if (priming < delay) {
        *reason = MSG_TRIM_NEGATIVE_PRIMING;
        return TRIM_NOT_TRUSTED;
    }
    uint64_t output = t->sample_count > 0 ? static_cast<uint64_t>(t->sample_count - 1) * frame : 0;
    uint64_t skip = priming - delay;
    if (length == UINT64_MAX)
        length = output > skip ? output - skip : 0;
    if (skip > output || length > output - skip) {
        *reason = edits ? MSG_TRIM_EDIT_PAST_END : MSG_TRIM_TAG_PAST_END;
        return TRIM_NOT_TRUSTED;
    }
    plan->skip = skip;
    plan->length = length;
    return TRIM_EXACT;
}

uint64_t presentation_start(int verdict, const TrimPlan* plan)
{
    return verdict == TRIM_EXACT ? plan->skip : 0;
}
