// The per-sample conversions of the output stage, inline because they run
// over every decoded sample: the library's own integer samples rebuilt from
// its float ones, and the working buffers they are written to.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Makes `*buffer` hold at least `bytes`; keeps what it has when it is big enough.
inline int reserve_bytes(void** buffer, uint32_t* capacity, uint32_t bytes)
{
    if (*capacity >= bytes)
        return 1;
    void* bigger = std::realloc(*buffer, bytes);
    if (!bigger)
        return 0;
    *buffer = bigger;
    *capacity = bytes;
    return 1;
}

// Rounds to nearest, ties to even (the default rounding mode, as the
// library's conversions round); `v` must lie in the int32_t range. Inline,
// where the <cmath> functions would be a call per sample.
inline int32_t round_to_int(float v)
{
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int32_t>(std::lrint(v));
#endif
}

// `v` limited to [lo, hi]; NaN, whose conversion to an integer is
// undefined, becomes `lo`.
inline float limit(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// Rounds float frames to 16 bits as the library's own 16-bit output does;
// also the dither stage's fallback where libswresample fails it. The limits
// are whole numbers, so limiting before rounding gives what rounding first
// would.
inline int16_t round_sample(float in)
{
    return static_cast<int16_t>(round_to_int(limit(in * 32768.0f, -32768.0f, 32767.0f)));
}

inline void round_to_16(const float* in, int16_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        out[i] = round_sample(in[i]);
}

// The library's 24- and 32-bit samples from its float ones: times 2^23,
// limited to the 24-bit range, and times 2^31, where anything outside the
// 32-bit range (a positive overload, NaN) becomes INT32_MIN as the library's
// conversion gives it. Scaling by a power of two is exact, so rounding the
// product to nearest, ties to even, gives the library's value.
inline void rebuild_24(const float* in, int32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        out[i] = round_to_int(limit(in[i] * 8388608.0f, -8388608.0f, 8388607.0f));
}

inline void rebuild_32(const float* in, int32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        float v = in[i] * 2147483648.0f;
        // The test fails for NaN too.
        out[i] = v >= -2147483648.0f && v < 2147483648.0f ? round_to_int(v) : INT32_MIN;
    }
}

// Makes `*buffer` of `*capacity` samples hold at least `count`.
template <typename Sample> inline int reserve_samples(Sample** buffer, uint32_t* capacity, uint32_t count)
{
    void* memory = *buffer;
    uint32_t bytes = *capacity * sizeof(Sample);
    if (!reserve_bytes(&memory, &bytes, count * sizeof(Sample)))
        return 0;
    *buffer = static_cast<Sample*>(memory);
    *capacity = bytes / sizeof(Sample);
    return 1;
}
