// Decodes arbitrary bytes as a raw AAC file: must never crash, overrun, leak
// or hang. The first byte picks the output format and the default object
// type, so that the dithering and reordering stage is reached as well.
#include <cstdint>
#include <cstdio>

#include "decode/decode.h"
#include "job/decode_job.h"
#include "job/error_sink.h"

static int quiet(const char*, ...) { return 0; }
static void no_progress(int32_t, int32_t) { }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int32_t formats[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 1};
    static const int32_t object_types[] = {OBJECT_TYPE_MAIN, OBJECT_TYPE_LC, OBJECT_TYPE_LTP, OBJECT_TYPE_LD};
    int32_t format = formats[(data[0] & 0x0F) % 12];
    int32_t object_type = object_types[(data[0] >> 4) & 3];
    static const char input[] = "fuzz-aac-stream.aac";
    static const char output[] = "fuzz-aac-stream.wav";
    FILE* f = fopen(input, "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    error_sink.store(quiet);
    DecodeJob job{no_progress, DECODE_MODE_FILE, format, FILE_TYPE_WAV, object_type, input, nullptr};
    decode_aac_stream(output, &job);
    remove(output);
    return 0;
}
