// What the loop hands the library's decode function, and what it does when
// a call reports no error yet consumes nothing (it must end the stream, not
// spin for ever). The decode function is interposed in this test executable
// so that its input can be seen and its result replaced.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <neaacdec.h>

#include "decode_support.h"

using namespace decode_test;

namespace {
int real_calls_left = -1; // -1: always forward; 0: stall from now on
int stalled_calls = 0;
unsigned char stall_samples[16];
std::vector<std::vector<unsigned char>> inputs; // what each call was given
}

extern "C" void* NeAACDecDecode(NeAACDecHandle decoder, NeAACDecFrameInfo* info, unsigned char* buffer,
                                unsigned long size)
{
    typedef void* (*DecodeFn)(NeAACDecHandle, NeAACDecFrameInfo*, unsigned char*, unsigned long);
    static DecodeFn real = reinterpret_cast<DecodeFn>(dlsym(RTLD_NEXT, "NeAACDecDecode"));
    if (inputs.size() < 4)
        inputs.emplace_back(buffer, buffer + size);
    if (real_calls_left != 0) {
        if (real_calls_left > 0)
            real_calls_left--;
        return real(decoder, info, buffer, size);
    }
    // A stalled decoder: a good frame without samples that used no input.
    memset(info, 0, sizeof *info);
    info->channels = 2;
    info->channel_position[0] = FRONT_CHANNEL_LEFT;
    info->channel_position[1] = FRONT_CHANNEL_RIGHT;
    if (++stalled_calls > 100)
        return nullptr; // give up rather than hang the test
    return stall_samples;
}

TEST(AacStream, ZeroBytesConsumedWithoutErrorEndsStream)
{
    std::string dir = test_support::scratch_dir("stall");
    real_calls_left = 3; // the frame without samples and two with
    stalled_calls = 0;
    inputs.clear();
    int result = run_aac(test_support::fixture_path("aac/stereo_44100.aac"), dir + "/x.wav", DECODE_MODE_FILE,
                         OUTPUT_FORMAT_16BIT);
    real_calls_left = -1;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stalled_calls, 1);
    EXPECT_EQ(captured.progress.size(), 4u);
    EXPECT_TRUE(captured.messages.empty());
    Wav w;
    ASSERT_TRUE(read_wav(dir + "/x.wav", &w));
    EXPECT_EQ(w.data.size(), 2u * 2048 * 2);
    EXPECT_EQ(w.data_size, w.data.size());
}

// The window always holds the next 4608 bytes of the file: after a tag, and
// after an ADIF header that initialisation used up (shifted out and refilled
// before the first frame).
TEST(AacStream, FirstDecodeCallGetsFullWindowAfterTagOrHeader)
{
    std::string dir = test_support::scratch_dir("window");
    std::vector<uint8_t> adif, adts;
    ASSERT_TRUE(test_support::read_file(test_support::fixture_path("aac/adif_44100.aac"), &adif));
    ASSERT_TRUE(test_support::read_file(test_support::fixture_path("aac/stereo_44100.aac"), &adts));
    size_t frames = 0;
    for (size_t pos = 0; pos < adts.size(); pos += adts_frame_length(&adts[pos]))
        frames++;
    size_t adif_header = adif.size() - (adts.size() - 7 * frames);

    struct Case {
        const char* name;
        size_t start; // file offset of the first decode call's input
    } cases[] = {{"adif_44100", adif_header}, {"tag267", 267}, {"stereo_44100", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file;
        std::string path = test_support::fixture_path(std::string("aac/") + c.name + ".aac");
        ASSERT_TRUE(test_support::read_file(path, &file));
        inputs.clear();
        ASSERT_EQ(run_aac(path, dir + "/x.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT), 0);
        ASSERT_GE(inputs.size(), 2u);
        ASSERT_EQ(inputs[0].size(), 4608u);
        EXPECT_TRUE(std::equal(inputs[0].begin(), inputs[0].end(), file.begin() + c.start));
        // The second call: the window slid by exactly what the first consumed.
        size_t consumed_first = captured.progress[0].second - (c.start);
        ASSERT_EQ(inputs[1].size(), 4608u);
        EXPECT_TRUE(std::equal(inputs[1].begin(), inputs[1].end(), file.begin() + c.start + consumed_first));
    }
}
