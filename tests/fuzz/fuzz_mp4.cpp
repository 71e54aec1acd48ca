// Any bytes as an MP4 file: first through every question of the MP4 module,
// then through the whole MP4 decode loop writing a WAV file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "decode/decode.h"
#include "decode/mp4_container.h"
#include "job/decode_job.h"
#include "job/error_sink.h"
#include "platform/regular_file.h"

static int quiet_sink(const char*, ...) { return 0; }

static void walk_container(const char* path)
{
    int fd = -1;
    if (open_regular_file(path, &fd) != REGULAR_FILE_OK)
        return;
    Mp4File* file = mp4_open_descriptor(fd);
    if (!file)
        return;
    uint32_t tracks = mp4_track_count(file);
    for (uint32_t i = 0; i <= tracks; i++) { // one past the end on purpose
        uint32_t id = mp4_track_id(file, i);
        mp4_track_type(file, id);
        uint8_t* config = nullptr;
        uint32_t size = 0;
        if (mp4_track_es_configuration(file, id, &config, &size))
            free(config);
    }
    if (tracks > 0) {
        uint32_t id = mp4_track_id(file, tracks - 1);
        uint32_t count = mp4_track_sample_count(file, id);
        for (uint32_t s = 1; s <= count + 1 && s <= 5000; s++) {
            uint8_t* bytes = nullptr;
            uint32_t size = 0;
            if (!mp4_read_sample(file, id, s, &bytes, &size))
                break;
            free(bytes);
        }
    }
    mp4_close(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input = "fuzz-mp4-" + std::to_string(static_cast<long>(getpid())) + ".mp4";
    std::string output = input + ".wav";
    FILE* f = fopen(input.c_str(), "wb");
    if (!f)
        return 0;
    if (size > 0 && fwrite(data, 1, size, f) != size) {
        fclose(f);
        return 0;
    }
    fclose(f);

    error_sink.store(quiet_sink);
    walk_container(input.c_str());

    DecodeJob job{};
    job.progress = nullptr;
    job.mode = DECODE_MODE_FILE;
    job.output_format = OUTPUT_FORMAT_16BIT;
    job.file_type = FILE_TYPE_WAV;
    job.object_type = OBJECT_TYPE_LC;
    job.input_path = input.c_str();
    decode_mp4_file(output.c_str(), &job);

    remove(output.c_str());
    remove(input.c_str());
    return 0;
}
