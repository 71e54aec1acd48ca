// Any bytes as an MP4 file: first through every question of the MP4 module
// (edit lists, the gapless tag and chapters included), then through the
// whole MP4 decode loop writing a WAV file, with the options off and again
// with exact length and one file per chapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "decode/decode.h"
#include "decode/exact_length.h"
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
        TrackTiming timing = {};
        timing.output_rate = 44100;
        if (mp4_track_es_configuration(file, id, &config, &size)) {
            asc_core(config, size, &timing.object_type, &timing.core_rate, &timing.frame_length);
            free(config);
        }
        timing.have_edits = mp4_track_edits(file, id, &timing.edits);
        timing.gapless_tag = mp4_gapless_tag(file);
        timing.sample_count = mp4_track_sample_count(file, id);
        TrimPlan plan;
        const char* reason = nullptr;
        plan_trim(&timing, &plan, &reason);
    }
    Mp4Chapter chapter;
    for (uint32_t c = 0; c <= mp4_chapter_count(file); c++) // one past the end on purpose
        mp4_chapter(file, c, &chapter);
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

    job.exact_length = 1;
    job.split_chapters = 1;
    decode_mp4_file(output.c_str(), &job);
    remove(output.c_str());
    // The chapters' files: "fuzz-mp4-PID.mp4 - NN TITLE.wav".
    std::string chapter_prefix = input + " - ";
    if (DIR* here = opendir(".")) {
        while (const dirent* entry = readdir(here))
            if (strncmp(entry->d_name, chapter_prefix.c_str(), chapter_prefix.size()) == 0)
                remove(entry->d_name);
        closedir(here);
    }

    remove(input.c_str());
    return 0;
}
