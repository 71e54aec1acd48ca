// The dithered 16-bit formats 6 to 9: the error against the decoder's float
// output has the level and spectrum of TPDF dither, shaped as chosen, with an
// explicit fallback where no shaping filter exists; no wrap at full scale.

#include <gtest/gtest.h>

#include <complex>

#include "decode/decode_support.h"
#include "output/frame_sink.h"
#include "output/output_file.h"

using namespace decode_test;
using test_support::fixture_path;
using test_support::scratch_dir;

static std::string aac(const std::string& name) { return fixture_path("aac/" + name + ".aac"); }

static void fft(std::vector<std::complex<double>>& a)
{
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w(std::cos(-2 * M_PI / len), std::sin(-2 * M_PI / len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wn(1);
            for (size_t j = 0; j < len / 2; j++) {
                std::complex<double> u = a[i + j], v = a[i + j + len / 2] * wn;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                wn *= w;
            }
        }
    }
}

// Welch estimate of one channel's power density, Hann window.
struct Spectrum {
    std::vector<double> power;
    double rate;
    double band_db(double f0, double f1) const
    {
        double sum = 0;
        int bins = 0;
        size_t n = power.size() * 2;
        for (size_t k = 1; k < power.size(); k++) {
            double f = k * rate / n;
            if (f >= f0 && f < f1) {
                sum += power[k];
                bins++;
            }
        }
        return 10 * std::log10(sum / bins);
    }
};

static Spectrum spectrum(const std::vector<double>& x, double rate)
{
    const size_t n = 4096;
    Spectrum s{std::vector<double>(n / 2), rate};
    int segments = 0;
    for (size_t start = 0; start + n <= x.size(); start += n / 2, segments++) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; i++)
            a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
        fft(a);
        for (size_t k = 0; k < n / 2; k++)
            s.power[k] += std::norm(a[k]);
    }
    for (double& p : s.power)
        p /= segments;
    return s;
}

struct DitherError {
    double rms;                               // LSB
    double peak;                              // LSB
    Spectrum left;                            // of channel 0
    std::vector<std::vector<double>> channel; // the error of each channel, LSB
};

// Decodes `name` to float (code 4) and to `code`; the error is the dithered
// output minus the float output at the 16-bit scale. Noise shaping in
// libswresample lowers the gain slightly (headroom for the shaped noise), so
// the float reference is scaled by the best-fit gain first.
static DitherError dither_error(const std::string& name, int32_t code, uint32_t* rate = nullptr)
{
    std::string dir = scratch_dir("dither");
    EXPECT_EQ(run_aac(aac(name), dir + "/f.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_FLOAT), 0);
    EXPECT_EQ(run_aac(aac(name), dir + "/d.wav", DECODE_MODE_FILE, code), 0);
    Wav wf, wd;
    EXPECT_TRUE(read_wav(dir + "/f.wav", &wf));
    EXPECT_TRUE(read_wav(dir + "/d.wav", &wd));
    EXPECT_EQ(wd.encoding, 1);
    EXPECT_EQ(wd.bits, 16);
    EXPECT_EQ(wd.channels, wf.channels);
    if (rate)
        *rate = wd.sample_rate;
    std::vector<double> f = as_double(wf.data, 32, 3);
    std::vector<int16_t> d = as_s16(wd.data);
    EXPECT_EQ(f.size(), d.size());
    double fd = 0, ff = 0;
    for (size_t i = 0; i < f.size(); i++) {
        fd += f[i] * 32768 * d[i];
        ff += f[i] * 32768 * f[i] * 32768;
    }
    double gain = fd / ff;
    EXPECT_NEAR(gain, 1.0, 0.005);
    DitherError e{0, 0, {}, std::vector<std::vector<double>>(wd.channels)};
    double sum = 0;
    for (size_t i = 0; i < f.size(); i++) {
        double err = d[i] - gain * f[i] * 32768;
        sum += err * err;
        e.peak = std::max(e.peak, std::fabs(err));
        e.channel[i % wd.channels].push_back(err);
    }
    e.rms = std::sqrt(sum / f.size());
    e.left = spectrum(e.channel[0], wd.sample_rate);
    return e;
}

// Code 6: TPDF dither of one LSB peak on top of rounding gives 0.5 LSB RMS
// (sqrt(1/6 + 1/12)), never more than 1.5 LSB, evenly spread over frequency.
TEST(Dither, TriangularHasTpdfLevelAndFlatSpectrum)
{
    for (const char* name : {"stereo_44100", "surround51_48000"}) {
        SCOPED_TRACE(name);
        DitherError e = dither_error(name, OUTPUT_FORMAT_16BIT_DITHER);
        EXPECT_NEAR(e.rms, 0.5, 0.03);
        EXPECT_LE(e.peak, 1.5 + 1e-3);
        double reference = e.left.band_db(2000, 5000);
        for (auto band :
             {std::pair{100.0, 2000.0}, {5000.0, 10000.0}, {10000.0, 15000.0}, {15000.0, 20000.0}})
            EXPECT_NEAR(e.left.band_db(band.first, band.second), reference, 1.0) << band.first;
    }
}

// Codes 7 to 9 at 44.1 kHz: the noise is pushed out of 2-5 kHz, where
// hearing is most sensitive, up to 15-20 kHz, more with each step.
TEST(Dither, ShapingRaisesHighBandOverMidBand)
{
    double lift[3];
    for (int32_t code = 7; code <= 9; code++) {
        SCOPED_TRACE(code);
        DitherError e = dither_error("stereo_44100", code);
        lift[code - 7] = e.left.band_db(15000, 20000) - e.left.band_db(2000, 5000);
        std::printf("code %d: 15-20 kHz over 2-5 kHz %+.1f dB, error %.2f LSB RMS\n", code, lift[code - 7],
                    e.rms);
        EXPECT_GT(e.rms, 1.0);
    }
    EXPECT_GT(lift[0], 30.0);
    EXPECT_GT(lift[1], lift[0] + 6.0);
    EXPECT_GT(lift[2], lift[1] + 3.0);
}

// Where libswresample has no filter for the chosen shaping at the stream's
// rate, high-passed triangular dither is used: the TPDF level, no shaping
// lift, and less noise at the bottom of the band than at the top.
TEST(Dither, NoFilterAtRateFallsBackToHighPassTriangular)
{
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"stereo_96000", OUTPUT_FORMAT_16BIT_SHAPED_LIGHT},
        {"stereo_96000", OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM},
        {"stereo_96000", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY},
        {"surround51_48000", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.code));
        uint32_t rate = 0;
        DitherError e = dither_error(c.name, c.code, &rate);
        EXPECT_NEAR(e.rms, 0.5, 0.03);
        EXPECT_LE(e.peak, 2.5 + 1e-3); // difference of two TPDF values, plus rounding
        double top = e.left.band_db(rate * 0.35, rate * 0.5);
        EXPECT_GT(top - e.left.band_db(100, 2000), 3.0);
        EXPECT_LT(e.left.band_db(15000, 20000) - e.left.band_db(2000, 5000), 10.0);
    }
    // Where the filter exists (medium and light at 48 kHz) it is used.
    DitherError shaped = dither_error("surround51_48000", OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM);
    EXPECT_GT(shaped.left.band_db(15000, 20000) - shaped.left.band_db(2000, 5000), 30.0);
}

// The dither state starts afresh for every file: the same input gives the
// same bytes each time.
TEST(Dither, StateStartsAfreshPerFile)
{
    std::string dir = scratch_dir("fresh");
    std::vector<uint8_t> a, b;
    ASSERT_EQ(
        run_aac(aac("stereo_44100"), dir + "/a.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY), 0);
    ASSERT_EQ(
        run_aac(aac("stereo_44100"), dir + "/b.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY), 0);
    ASSERT_TRUE(test_support::read_file(dir + "/a.wav", &a));
    ASSERT_TRUE(test_support::read_file(dir + "/b.wav", &b));
    EXPECT_TRUE(a == b);
}

// The largest normalised cross-correlation of two channels' errors over lags
// of up to `lags` samples either way.
static double largest_correlation(const std::vector<double>& a, const std::vector<double>& b, int lags)
{
    double aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); i++) {
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    double largest = 0;
    for (int lag = -lags; lag <= lags; lag++) {
        double ab = 0;
        for (size_t i = lags; i + lags < a.size(); i++)
            ab += a[i] * b[i + lag];
        largest = std::max(largest, std::fabs(ab) / std::sqrt(aa * bb));
    }
    return largest;
}

// Each channel is dithered by a state of its own (the channels of a noise
// shaped format are shaped on separate threads): every channel keeps the
// level of its method, no two channels' noise coincide, and the bytes are
// the same on every run whatever the threads' timing.
TEST(Dither, EveryChannelHasNoiseOfItsOwn)
{
    struct Case {
        const char* name;
        int32_t code;
        double rms_low, rms_high; // of each channel's error, LSB
    } cases[] = {
        {"stereo_44100", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY, 10.0, 20.0},
        {"surround51_48000", OUTPUT_FORMAT_16BIT_SHAPED_MEDIUM, 1.0, 20.0},
        {"surround51_48000", OUTPUT_FORMAT_16BIT_DITHER, 0.47, 0.53},
        {"channels16_44100", OUTPUT_FORMAT_16BIT_SHAPED_HEAVY, 10.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(c.code));
        DitherError e = dither_error(c.name, c.code);
        ASSERT_GE(e.channel.size(), 2u);
        for (size_t a = 0; a < e.channel.size(); a++) {
            double sum = 0;
            for (double v : e.channel[a])
                sum += v * v;
            double rms = std::sqrt(sum / e.channel[a].size());
            EXPECT_GT(rms, c.rms_low) << "channel " << a;
            EXPECT_LT(rms, c.rms_high) << "channel " << a;
            for (size_t b = a + 1; b < e.channel.size(); b++)
                EXPECT_LT(largest_correlation(e.channel[a], e.channel[b], 16), 0.1) << a << " and " << b;
        }
        std::string dir = scratch_dir("own");
        std::vector<uint8_t> first, again;
        for (std::vector<uint8_t>* bytes : {&first, &again}) {
            ASSERT_EQ(run_aac(aac(c.name), dir + "/x.wav", DECODE_MODE_FILE, c.code), 0);
            ASSERT_TRUE(test_support::read_file(dir + "/x.wav", bytes));
        }
        EXPECT_TRUE(first == again);
    }
}

// A stop request mid-file with the channels shaped on several threads: the
// file holds every frame decoded so far, each as in the whole file.
TEST(Dither, StopKeepsTheFramesDecodedSoFar)
{
    std::string dir = scratch_dir("dither-stop");
    for (const char* name : {"stereo_44100", "channels16_44100"}) {
        SCOPED_TRACE(name);
        Wav full, w;
        ASSERT_EQ(run_aac(aac(name), dir + "/full.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY),
                  0);
        ASSERT_TRUE(read_wav(dir + "/full.wav", &full));
        captured.stop_after = 5; // decode calls 1..5; the first has no samples
        ASSERT_EQ(
            run_aac(aac(name), dir + "/stopped.wav", DECODE_MODE_FILE, OUTPUT_FORMAT_16BIT_SHAPED_HEAVY), 0);
        EXPECT_EQ(captured.progress.size(), 5u);
        ASSERT_TRUE(read_wav(dir + "/stopped.wav", &w));
        ASSERT_EQ(w.data.size(), 4u * 1024 * 2 * full.channels);
        EXPECT_EQ(w.data_size, w.data.size());
        EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), full.data.begin()));
    }
}

// Full-scale float frames straight into the sink: dithered and shaped noise
// must clip at the rails, never wrap round to the other sign.
TEST(Dither, FullScaleDoesNotWrap)
{
    std::string dir = scratch_dir("fullscale");
    const uint32_t frames = 1024, channels = 2;
    std::vector<float> samples(frames * channels);
    for (int32_t code = 6; code <= 9; code++) {
        SCOPED_TRACE(code);
        std::string out = dir + "/" + std::to_string(code) + ".wav";
        DecodeJob job{nullptr, DECODE_MODE_FILE, code, FILE_TYPE_WAV, OBJECT_TYPE_LC, "in.aac", nullptr};
        FrameSink sink;
        frame_sink_init(&sink, &job, out.c_str());
        ASSERT_EQ(sink.decoder_format, OUTPUT_FORMAT_FLOAT);
        NeAACDecFrameInfo info;
        memset(&info, 0, sizeof info);
        info.channels = channels;
        info.samples = frames * channels;
        info.channel_position[0] = FRONT_CHANNEL_LEFT;
        info.channel_position[1] = FRONT_CHANNEL_RIGHT;
        ASSERT_EQ(frame_sink_open(&sink, 44100, &info), FRAME_SINK_OK);
        std::vector<float> all;
        for (int block = 0; block < 40; block++) {
            for (uint32_t i = 0; i < frames; i++) {
                // Left: blocks at the two rails; right: a clipped full-scale tone.
                float rail = (block / 4) % 2 ? 32767.0f / 32768.0f : -1.0f;
                float tone =
                    static_cast<float>(1.3 * std::sin(2 * M_PI * 1000 * (block * frames + i) / 44100.0));
                samples[i * 2] = rail;
                samples[i * 2 + 1] = std::max(-1.0f, std::min(32767.0f / 32768.0f, tone));
            }
            frame_sink_frame(&sink, samples.data(), &info);
            all.insert(all.end(), samples.begin(), samples.end());
        }
        frame_sink_finish(&sink);
        Wav w;
        ASSERT_TRUE(read_wav(out, &w));
        std::vector<int16_t> d = as_s16(w.data);
        ASSERT_EQ(d.size(), all.size());
        size_t flips = 0;
        int16_t low = 0, high = 0;
        for (size_t i = 0; i < d.size(); i++) {
            if (std::fabs(all[i]) > 0.5f && (all[i] > 0) != (d[i] > 0))
                flips++;
            low = std::min(low, d[i]);
            high = std::max(high, d[i]);
        }
        EXPECT_EQ(flips, 0u);
        EXPECT_LT(low, -32000);
        EXPECT_GT(high, 32000);
    }
}
