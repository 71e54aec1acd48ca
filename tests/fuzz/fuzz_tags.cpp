// Any bytes as the tags of an input: the first byte says whether the rest is
// an MP4 file (even) or a raw stream's leading ID3v2 tag (odd). Whatever the
// TagLib module reads goes through the checks the decode pipeline makes and
// is then written into a small WAV, AIFF and AU file each, so that the
// writing side sees any text and any picture too. The module is linked in
// here rather than opened, so that the fuzzer sees its coverage.
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "job/decode_job.h"
#include "job/error_sink.h"
#include "output/output_file.h"
#include "platform/tags.h"

static int quiet(const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string input = "fuzz-tags-" + std::to_string(static_cast<long>(getpid()));
    FILE* f = fopen(input.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    error_sink.store(quiet);
    const TagLibraryOps* ops = tag_library(nullptr);
    int fd = open(input.c_str(), O_RDONLY);
    if (!ops || fd < 0) {
        remove(input.c_str());
        return 0;
    }
    TagSet tags;
    int status = (data[0] & 1) ? ops->read_id3v2(fd, &tags) : ops->read_mp4(fd, &tags);
    close(fd);
    remove(input.c_str());
    if (status != TAG_OK) {
        tag_set_free(&tags);
        return 0;
    }
    tag_set_check_text(&tags);
    static const int16_t samples[8] = {0, 100, -100, 32767, -32768, 1, -1, 0};
    for (int32_t type : {FILE_TYPE_WAV, FILE_TYPE_AIFF, FILE_TYPE_SUN_AU}) {
        std::string output = input + ".out" + std::to_string(type);
        OutputFile* out = output_open_tagged(output.c_str(), 44100, 2, OUTPUT_FORMAT_16BIT, type, &tags);
        if (!out)
            continue;
        output_write(out, samples, 8);
        output_close(out);
        remove(output.c_str());
    }
    tag_set_free(&tags);
    return 0;
}
