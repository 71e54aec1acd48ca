// The MP4 module's view of a file against ffprobe's: the audio track's
// samples, in number, size and bytes, also when they sit in fragments.
#include "mp4_test_support.h"

#include <cstdlib>
#include <sstream>

#include "decode/mp4_container.h"
#include "platform/regular_file.h"

using namespace mp4_test;

namespace {

// As the MP4 decode loop opens its input.
Mp4File* open_mp4(const char* path)
{
    int fd = -1;
    return open_regular_file(path, &fd) == REGULAR_FILE_OK ? mp4_open_descriptor(fd) : nullptr;
}

// The sizes of the (only) audio track's packets as ffprobe lists them.
std::vector<uint32_t> ffprobe_sizes(const std::string& path)
{
    std::string out;
    run_command("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + path + "'",
                &out);
    std::vector<uint32_t> sizes;
    std::istringstream lines(out);
    uint32_t size;
    while (lines >> size)
        sizes.push_back(size);
    return sizes;
}

// The audio track's samples as ffmpeg copies them out, concatenated.
std::vector<uint8_t> ffmpeg_bytes(const std::string& path)
{
    std::string dir = test_support::scratch_dir("mp4-bytes");
    std::string cmd =
        "ffmpeg -v error -nostdin -y -i '" + path + "' -map 0:a:0 -c copy -f data '" + dir + "/samples.bin'";
    EXPECT_EQ(run_command(cmd), 0) << cmd;
    std::vector<uint8_t> bytes;
    test_support::read_file(dir + "/samples.bin", &bytes);
    return bytes;
}

} // namespace

class Mp4Samples : public ::testing::TestWithParam<const char*> { };

TEST_P(Mp4Samples, AreTheStoredSamples)
{
    std::string path = fixture_path(GetParam());
    Mp4File* file = open_mp4(path.c_str());
    ASSERT_NE(file, nullptr);
    uint32_t track = 0;
    for (uint32_t i = 0; i < mp4_track_count(file) && track == 0; i++) {
        uint8_t* config = nullptr;
        uint32_t size = 0;
        if (mp4_track_es_configuration(file, mp4_track_id(file, i), &config, &size)) {
            EXPECT_EQ(size, 2u);
            EXPECT_EQ(config[0], 0x12); // AAC LC, 44.1 kHz, stereo
            EXPECT_EQ(config[1], 0x10);
            free(config);
            track = mp4_track_id(file, i);
        }
    }
    ASSERT_NE(track, 0u);
    EXPECT_STREQ(mp4_track_type(file, track), "soun");

    std::vector<uint32_t> want_sizes = ffprobe_sizes(path);
    ASSERT_EQ(want_sizes.size(), 100u);
    ASSERT_EQ(mp4_track_sample_count(file, track), 100u);
    std::vector<uint8_t> all;
    for (uint32_t id = 1; id <= 100; id++) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(mp4_read_sample(file, track, id, &bytes, &size), 1) << "sample " << id;
        EXPECT_EQ(size, want_sizes[id - 1]) << "sample " << id;
        all.insert(all.end(), bytes, bytes + size);
        free(bytes);
    }
    EXPECT_EQ(all, ffmpeg_bytes(path));
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(mp4_read_sample(file, track, 101, &bytes, &size), 0); // past the table
    EXPECT_EQ(bytes, nullptr);
    mp4_close(file);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4Samples,
                         ::testing::Values("aac.mp4", "fragmented.mp4", "fragmented_after_moov.mp4",
                                           "video_then_aac.mp4", "itunes.mp4"));

TEST(Mp4Tracks, ListsTracksAsTheyAreStored)
{
    std::string path = fixture_path("video_then_aac.mp4");
    Mp4File* file = open_mp4(path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(mp4_track_count(file), 2u);
    EXPECT_STREQ(mp4_track_type(file, mp4_track_id(file, 0)), "vide");
    EXPECT_STREQ(mp4_track_type(file, mp4_track_id(file, 1)), "soun");
    uint8_t* config = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(mp4_track_es_configuration(file, mp4_track_id(file, 0), &config, &size), 0);
    mp4_close(file);

    // Cover art is shown by the demuxer as a stream, but is no track.
    path = fixture_path("itunes.mp4");
    file = open_mp4(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(mp4_track_count(file), 1u);
    mp4_close(file);
}
