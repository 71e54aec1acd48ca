// brindlewok-cli end to end on files: real inputs made by ffmpeg, every
// result checked by independent programs (faad decodes the same inputs, sox
// and ffprobe read our files back).
#include "cli_e2e_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cli_e2e;

// Drives the built command-line decoder as a child process and judges it from outside, by exit
// status, the exact text on stdout and stderr, and the files it leaves. A test fills a work
// folder, runs the program there, then reduces the output to raw samples and compares them with
// faad's decoding of the same input. The status is mostly asserted before outputs are opened, so a
// failed run shows its stderr first. The settings test also uses a config folder under the shared
// inputs folder and removes it again. The last two tests run under script(1), because progress
// lines are drawn for a terminal.
TEST(CliEndToEnd, BatchOfRawAndMp4FilesMatchesFaad)
{
    std::string dir = workdir("cli-batch", {"tone.aac", "clip.mp4", "mono.aac"});
    // The upper-case extension checks that the type is matched without regard to case, while the
    // stem keeps its own: Mono.AAC must give Mono.wav.
    ASSERT_EQ(run_command("mv " + q(dir + "/mono.aac") + " " + q(dir + "/Mono.AAC")), 0);
    CliRun r = cli(dir, "tone.aac clip.mp4 Mono.AAC");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "tone.aac: decoded to tone.wav\nclip.mp4: decoded to clip.wav\n"
                     "Mono.AAC: decoded to Mono.wav\n3 decoded\n");
    for (auto [in, out] :
         {std::pair{"tone.aac", "tone.wav"}, {"clip.mp4", "clip.wav"}, {"Mono.AAC", "Mono.wav"}}) {
        std::string ours = dir + "/" + out;
        // The second argument is faad's output format number: 1 is 16 bits, 2 is 24, 3 is 32 and 4
        // is float. It has to match the format our file was written in, or the bytes cannot be
        // equal.
        std::string theirs = faad_wav(dir + "/" + in, 1);
        EXPECT_EQ(tool("soxi -r " + q(ours)), tool("soxi -r " + q(theirs))) << in;
        EXPECT_EQ(tool("soxi -c " + q(ours)), tool("soxi -c " + q(theirs))) << in;
        std::vector<uint8_t> a = sox_raw(ours), b = sox_raw(theirs);
        // Two empty vectors compare equal, so without this floor a pair of unreadable files would
        // pass the comparison below.
        ASSERT_GT(a.size(), 10000u) << in;
        EXPECT_TRUE(a == b) << in << ": " << a.size() << " bytes against faad's " << b.size();
    }
}

TEST(CliEndToEnd, CommittedFixturesMatchFaadAndABadOneFailsAlone)
{
    // 5.1, ADIF (which ffmpeg cannot write) and an MP4, from the decoders'
    // own fixtures, with a garbage MP4 among them.
    const char* good[] = {"aac/surround51_48000.aac", "aac/adif_44100.aac", "mp4/aac.mp4"};
    std::string dir = workdir("cli-fixtures", {});
    std::string args;
    // The garbage file stands second on purpose: the two good files after it show that a failure
    // does not end the batch.
    for (const char* f :
         {"aac/surround51_48000.aac", "mp4/garbage.mp4", "aac/adif_44100.aac", "mp4/aac.mp4"}) {
        // Keeps what follows the last slash, so "aac/adif_44100.aac" becomes "adif_44100.aac". An
        // entry without a slash would make strrchr return null, so each path here needs its
        // folder.
        std::string name = strrchr(f, '/') + 1;
        ASSERT_EQ(run_command("cp " + q(test_support::fixture_path(f)) + " " + q(dir + "/" + name)), 0) << f;
        args += " " + name;
    }
    CliRun r = cli(dir, args);
    // One failed input is enough for status 1, even though the other three decode. Status 2 is
    // kept for usage errors.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("brindlewok-cli: garbage.mp4: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("garbage.mp4: failed\n"), std::string::npos) << r.out;
    for (const char* f : good) {
        std::string in = dir + "/" + (strrchr(f, '/') + 1);
        // Only the last dot counts, so dots elsewhere in the path do no harm: surround51_48000.aac
        // gives surround51_48000.wav.
        std::string ours = in.substr(0, in.rfind('.')) + ".wav";
        EXPECT_EQ(tool("soxi -c " + q(ours)), tool("soxi -c " + q(faad_wav(in, 1)))) << f;
        std::vector<uint8_t> a = sox_raw(ours), b = sox_raw(faad_wav(in, 1));
        ASSERT_GT(a.size(), 1000u) << f;
        EXPECT_TRUE(a == b) << f << ": " << a.size() << " bytes against faad's " << b.size();
    }
}

// The two opt-in cuts: a trusted length gives the source's frames, an
// untrusted one a line on stdout (no error: the file is decoded whole), and
// chapters one file each, counted in the file's line.
TEST(CliEndToEnd, ExactLengthAndChapterFilesAreSaidOnStdout)
{
    std::string dir = workdir("cli-exact", {});
    for (const char* f : {"lc44.m4a", "two_edits.m4a", "chapters.m4b"})
        ASSERT_EQ(
            run_command("cp " + q(test_support::fixture_path(std::string("length/") + f)) + " " + q(dir)), 0);
    CliRun r = cli(dir, "--exact-length --split-chapters lc44.m4a two_edits.m4a chapters.m4b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "lc44.m4a: decoded to lc44.wav\n"
                     "two_edits.m4a: length not trusted (several edits); decoded whole\n"
                     "two_edits.m4a: decoded to two_edits.wav\n"
                     "chapters.m4b: decoded to 3 chapter files\n"
                     "3 decoded\n");
    // soxi -s counts samples per channel. 20000 is no multiple of AAC's 1024-sample frame (19.5
    // frames), so the end was really cut, whereas the untrusted file below keeps 20 whole frames:
    // 20 x 1024 = 20480.
    EXPECT_EQ(tool("soxi -s " + q(dir + "/lc44.wav")), "20000");
    EXPECT_EQ(tool("soxi -s " + q(dir + "/two_edits.wav")), "20480");
    // A chapter file is named from the input's stem, a two-digit number and the chapter's title. A
    // count of 13230 also falls inside a 1024-sample frame, so chapters are cut at the sample and
    // not at the nearest frame.
    EXPECT_EQ(tool("soxi -s " + q(dir + "/chapters - 01 Opening.wav")), "13230");

    // Off, the same files decode as before: whole, one file each.
    std::string off = workdir("cli-exact-off", {});
    // A separate folder keeps the chapter files and WAVs of the first run from being mistaken for
    // results of this one.
    ASSERT_EQ(run_command("cp " + q(dir + "/two_edits.m4a") + " " + q(dir + "/chapters.m4b") + " " + q(off)),
              0);
    r = cli(off, "two_edits.m4a chapters.m4b");
    // Comparing the whole text also proves that the "length not trusted" line is absent when the
    // option is not given.
    EXPECT_EQ(r.out,
              "two_edits.m4a: decoded to two_edits.wav\nchapters.m4b: decoded to chapters.wav\n2 decoded\n");
}

TEST(CliEndToEnd, EveryFormatIsReadBackBySoxAndFfprobe)
{
    // One --format value and what must come of it. `faad_bits` picks the reference's format,
    // `bits` is text because soxi's answer is compared as text, and `exact` says whether the
    // samples must equal the reference bit for bit. The dithered rows take float as their
    // reference, since the error is measured against the signal before it is reduced to 16 bits.
    struct Case {
        const char* format;
        int faad_bits;
        const char* codec;
        const char* bits;
        bool exact;
    };
    const Case cases[] = {
        {"16", 1, "pcm_s16le", "16", true},
        {"24", 2, "pcm_s24le", "24", true},
        {"32", 3, "pcm_s32le", "32", true},
        {"float", 4, "pcm_f32le", "32", true},
        {"dither", 4, "pcm_s16le", "16", false},
        {"dither-light", 4, "pcm_s16le", "16", false},
        {"dither-medium", 4, "pcm_s16le", "16", false},
        {"dither-heavy", 4, "pcm_s16le", "16", false},
    };
    std::string dir = workdir("cli-formats", {"tone.aac"});
    std::string input = dir + "/tone.aac";
    for (const Case& c : cases) {
        CliRun r = cli(dir, std::string("--format ") + c.format + " tone.aac");
        ASSERT_EQ(r.status, 0) << c.format << ": " << r.err;
        std::string ours = dir + "/" + c.format + ".wav";
        // Every format writes tone.wav, so the result is moved aside under the format's name
        // before the next run can replace it.
        ASSERT_EQ(rename((dir + "/tone.wav").c_str(), ours.c_str()), 0);
        // The helper's answer is codec, sample rate and channel count joined by commas.
        EXPECT_EQ(ffprobe(ours), std::string(c.codec) + ",44100,2") << c.format;
        EXPECT_EQ(tool("soxi -b " + q(ours)), c.bits) << c.format;
        std::string reference = faad_wav(input, c.faad_bits);
        if (c.exact) {
            std::vector<uint8_t> a = sox_raw(ours), b = sox_raw(reference);
            ASSERT_GT(a.size(), 10000u);
            EXPECT_TRUE(a == b) << c.format;
            continue;
        }
        // Dithered: faad's float output is the signal before dithering; the
        // difference is dither noise, a few steps of 16 bits, never a wrap.
        std::vector<int16_t> d = as_int16(sox_raw(ours));
        std::vector<uint8_t> fb = sox_raw(reference);
        // sox_raw returns plain bytes, four to a float. Copying them into a float vector avoids
        // reading floats through a byte pointer, which the language does not allow.
        std::vector<float> f(fb.size() / 4);
        memcpy(f.data(), fb.data(), f.size() * 4);
        // Has to stop the test and not just record a failure, because the loop below uses one
        // index for both vectors.
        ASSERT_EQ(d.size(), f.size()) << c.format;
        double sum = 0, peak = 0;
        size_t differing = 0;
        for (size_t i = 0; i < d.size(); i++) {
            // Full scale is 1.0 in the float file and 32768 in the 16-bit one. A float of 0.5
            // stands for 16384, so a dithered sample of 16386 gives an error of 2 steps.
            double e = d[i] - static_cast<double>(f[i]) * 32768.0;
            sum += e * e;
            peak = std::max(peak, std::fabs(e));
            // Adds 1 when the sample is not what plain rounding to the nearest step would have
            // given.
            differing += d[i] != static_cast<int16_t>(std::lrint(f[i] * 32768.0));
        }
        double rms = std::sqrt(sum / d.size());
        EXPECT_GT(rms, 0.2) << c.format << ": not dithered";
        EXPECT_LT(rms, 40.0) << c.format;
        // A sample that wrapped round instead of being clipped would be about 65536 steps off, far
        // beyond this limit, while the noise itself stays well under it.
        EXPECT_LT(peak, 400.0) << c.format;
        // Plain rounding would leave this count at zero, so more than a tenth of the samples
        // differing is what shows that noise was added.
        EXPECT_GT(differing, d.size() / 10) << c.format;
    }
}

TEST(CliEndToEnd, EveryFileTypeIsReadBackBySoxAndFfprobe)
{
    // A null `codec` skips the ffprobe check for that type; sox still checks its rate, length and
    // samples.
    struct Case {
        const char* type;
        const char* name;
        const char* codec;
    };
    const Case cases[] = {
        {"wav", "clip.wav", "pcm_s16le"},
        {"aiff", "clip.aif", "pcm_s16be"},
        {"au", "clip.au", "pcm_s16be"},
        {"dec-au", "clip.au", nullptr}, // ffmpeg reads only the Sun (big-endian) kind
    };
    std::string dir = workdir("cli-types", {"clip.mp4"});
    // One reference serves all the types, because they differ only in header and byte order and
    // must hold the same 16-bit samples.
    std::vector<uint8_t> reference = sox_raw(faad_wav(dir + "/clip.mp4", 1));
    ASSERT_GT(reference.size(), 10000u);
    std::string samples = tool("soxi -s " + q(faad_wav(dir + "/clip.mp4", 1)));
    for (const Case& c : cases) {
        std::string out = dir + "/" + c.name;
        // Both "au" and "dec-au" write clip.au. Removing the earlier file first means a run that
        // wrote nothing cannot pass on the last one's output. For the other names there is nothing
        // to remove, and the failed unlink does not matter.
        unlink(out.c_str());
        CliRun r = cli(dir, std::string("--type ") + c.type + " clip.mp4");
        ASSERT_EQ(r.status, 0) << c.type << ": " << r.err;
        EXPECT_EQ(r.out, std::string("clip.mp4: decoded to ") + c.name + "\n1 decoded\n");
        if (c.codec) {
            EXPECT_EQ(ffprobe(out), std::string(c.codec) + ",48000,2") << c.type;
        }
        EXPECT_EQ(tool("soxi -r " + q(out)), "48000") << c.type;
        EXPECT_EQ(tool("soxi -s " + q(out)), samples) << c.type;
        // Read back as 16-bit little-endian, whatever the file's byte order.
        std::vector<uint8_t> ours = sox_raw(out, "-e signed -b 16 -L");
        EXPECT_TRUE(ours == reference) << c.type << ": " << ours.size() << " against " << reference.size();
    }
}

TEST(CliEndToEnd, TheSettingsFileIsReadNeverWrittenAndOptionsOverrideIt)
{
    std::string dir = workdir("cli-settings", {"tone.aac"});
    // This first run has no settings file anywhere, so it shows both that the defaults work and
    // that the program does not create one.
    CliRun none = cli(dir, "tone.aac");
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_FALSE(file_exists(dir + "/Brindlewok.ini")) << "the settings file was created";
    struct stat st;
    EXPECT_NE(stat((inputs + "/config").c_str(), &st), 0) << "the settings folder was created";

    // As the checks below show, OutputFormat=2 selects 24 bits and FileType=2 selects AIFF. Both
    // differ from the defaults, so a file that was ignored would be noticed.
    const std::string ini = "[Brindlewok]\nWindow_X=5\nDecodeMode=1\nOutputFormat=2\nFileType=2\n";
    {
        // The stream is a temporary that is destroyed at the end of the statement, so the text is
        // flushed and closed before the program starts.
        std::ofstream(dir + "/Brindlewok.ini") << ini;
    }
    CliRun from_file = cli(dir, "tone.aac");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, "tone.aac: decoded to tone.aif\n1 decoded\n");
    EXPECT_EQ(ffprobe(dir + "/tone.aif"), "pcm_s24be,44100,2");

    // Both options contradict the file, which asks for AIFF at 24 bits; the result must be WAV in
    // float.
    CliRun overridden = cli(dir, "--type wav --format float tone.aac");
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_EQ(ffprobe(dir + "/tone.wav"), "pcm_f32le,44100,2");
    // The comparison is of the whole text, so a rewrite that only dropped or reordered keys would
    // fail too.
    EXPECT_EQ(slurp(dir + "/Brindlewok.ini"), ini);

    // Without one in the current directory, the per-user folder's is read.
    std::string user = inputs + "/config/brindlewok";
    // The file is moved and not copied: one left in the current directory would be found first,
    // and the per-user folder would never be tried.
    ASSERT_EQ(run_command("mkdir -p " + q(user) + " && mv " + q(dir + "/Brindlewok.ini") + " " + q(user)), 0);
    CliRun from_user = cli(dir, "tone.aac");
    EXPECT_EQ(from_user.out, "tone.aac: decoded to tone.aif\n1 decoded\n");
    EXPECT_EQ(slurp(user + "/Brindlewok.ini"), ini);
    // This folder lies outside the test's own one, where other runs would find it too. Left in
    // place, it would turn their WAV output into AIFF.
    run_command("rm -rf " + q(inputs + "/config"));
}

TEST(CliEndToEnd, EachFileGetsItsOwnOutcomeAndTheOthersStillDecode)
{
    std::string dir = workdir("cli-bad", {"tone.aac", "bad.aac", "clip.mp4", "mono.aac", "cut.aac"});
    // An output name that is a folder: the job fails and the writer says why.
    ASSERT_EQ(mkdir((dir + "/mono.wav").c_str(), 0755), 0);
    {
        std::ofstream(dir + "/notes.txt") << "x";
    }
    // Eight names cover the three outcomes: two decode, four fail and two are skipped. Skipping
    // goes by name alone, so README needs no file behind it, while missing.aac has a valid
    // extension and fails only when it is opened.
    CliRun r = cli(dir, "tone.aac bad.aac notes.txt README missing.aac mono.aac cut.aac clip.mp4");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipping notes.txt: not an .aac, .mp4, .m4a or .m4b file"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipping README: no extension"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brindlewok-cli: bad.aac: Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brindlewok-cli: missing.aac: Error opening file: missing.aac"), std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("brindlewok-cli: mono.aac: Error creating file: mono.wav\n error is Is a directory (21)"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("brindlewok-cli: cut.aac: Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no output was written"), std::string::npos) << r.err;
    // The stream cut short by garbage keeps its first second, and says so.
    EXPECT_EQ(r.out, "tone.aac: decoded to tone.wav\nbad.aac: failed\nmissing.aac: failed\n"
                     "mono.aac: failed\ncut.aac: failed; cut.wav holds the first 1.0 s\n"
                     "clip.mp4: decoded to clip.wav\n2 decoded, 4 failed, 2 skipped\n");
    EXPECT_TRUE(sox_raw(dir + "/tone.wav") == sox_raw(faad_wav(dir + "/tone.aac", 1)));
    EXPECT_TRUE(sox_raw(dir + "/clip.wav") == sox_raw(faad_wav(dir + "/clip.mp4", 1)));
    // soxi -D prints seconds with decimals. A length such as 0.96 starts with "0.9" here and is
    // rounded to the "1.0 s" of the message above.
    EXPECT_EQ(tool("soxi -D " + q(dir + "/cut.wav")).substr(0, 3), "0.9");
    // What it holds is the stream's start, as faad decodes it.
    std::vector<uint8_t> cut = sox_raw(dir + "/cut.wav"), whole = sox_raw(faad_wav(dir + "/tone.aac", 1));
    // At 44100 Hz, two channels and two bytes a sample, 0.9 s is 158760 bytes, so a nearly whole
    // second passes this floor with room to spare.
    ASSERT_GT(cut.size(), 100000u);
    // Besides showing that the file was cut, this keeps std::equal inside `whole`, since that form
    // of it is given no end for the second range.
    ASSERT_LT(cut.size(), whole.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
    // bad.wav may be absent or may be a header with no samples; either is accepted, but not a file
    // with sound in it.
    EXPECT_FALSE(file_exists(dir + "/bad.wav") && tool("soxi -s " + q(dir + "/bad.wav")) != "0");
}

// The names in `dir`, sorted.
std::vector<std::string> folder_names(const std::string& dir)
{
    std::string out;
    // ls writes one name a line when its output is no terminal, and -A adds hidden files, so a
    // stray temporary file would show up as well.
    run_command("ls -A " + q(dir), &out);
    std::vector<std::string> names;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // On a last line without a newline `end` is npos, and substr stops at the end of the
        // string by itself. For "a\nb\n" the loop gives "a" and "b", then ends with `at` equal to
        // the size, so no empty name follows.
        names.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    // The order of ls depends on the locale. Sorting by bytes fixes it, with capitals first, so
    // b.MP4 comes before b.aac in the expected list.
    std::sort(names.begin(), names.end());
    return names;
}

// Two inputs of one batch that give one output name: the first to claim it
// writes it, the other fails saying whose output it would replace, with one
// at a time and side by side.
TEST(CliEndToEnd, TwoInputsOfOneNameNeverReplaceEachOthersOutput)
{
    // Each pair is in command-line order, which decides the winner when only one job runs.
    const std::pair<const char*, const char*> pairs[] = {{"a.aac", "a.mp4"}, {"b.aac", "b.MP4"}};
    for (const char* jobs : {"-j 1", "-j 2"}) {
        SCOPED_TRACE(jobs);
        std::string dir = workdir("cli-same-name", {"tone.aac", "clip.mp4", "mono.aac"});
        ASSERT_EQ(run_command("cd " + q(dir) +
                              " && mv tone.aac a.aac && cp clip.mp4 a.mp4 && mv mono.aac b.aac" +
                              " && mv clip.mp4 b.MP4"),
                  0);
        CliRun r = cli(dir, std::string(jobs) + " a.aac a.mp4 b.aac b.MP4");
        EXPECT_EQ(r.status, 1) << r.err;
        // cli.err and cli.out are in the folder as well, so the exact list has to name them.
        // Nothing else may remain, such as a partial file from the refused input.
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"a.aac", "a.mp4", "a.wav", "b.MP4", "b.aac",
                                                               "b.wav", "cli.err", "cli.out"}));
        for (auto [first, second] : pairs) {
            std::string wav = std::string(first).substr(0, 1) + ".wav";
            // With two jobs either input may claim the name first, so the winner is read from
            // stdout and the remaining checks follow from it.
            bool first_won =
                r.out.find(std::string(first) + ": decoded to " + wav + "\n") != std::string::npos;
            std::string winner = first_won ? first : second, loser = first_won ? second : first;
            if (std::string(jobs) == "-j 1") {
                EXPECT_TRUE(first_won) << r.out;
            }
            EXPECT_NE(r.out.find(winner + ": decoded to " + wav + "\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(loser + ": failed\n"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("brindlewok-cli: " + loser + ": Error creating file: " + wav +
                                 ": would overwrite the output of " + winner + "\n"),
                      std::string::npos)
                << r.err;
            // Comparing with the winner's own decoding shows that the loser wrote nothing into the
            // file, not merely that it reported a failure.
            std::vector<uint8_t> ours = sox_raw(dir + "/" + wav),
                                 theirs = sox_raw(faad_wav(dir + "/" + winner, 1));
            ASSERT_GT(ours.size(), 10000u);
            EXPECT_TRUE(ours == theirs) << wav << " is not " << winner << " decoded";
        }
        // Takes the last line alone. The search starts at size - 2 to step over the final newline:
        // in "A\nB\n" it finds the one at index 1, and the text from index 2 is "B\n".
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "2 decoded, 2 failed\n") << r.out;
    }
}

// An input that is the output itself (a link from x.aac to x.wav) is refused
// before anything is written: the file stays as it was, and nothing else
// appears beside it.
TEST(CliEndToEnd, AnInputThatIsItsOwnOutputIsRefused)
{
    // A symbolic link can be seen through by resolving paths, but a hard link is a second name of
    // equal standing. Only the file's identity, its device and inode, shows that both names are
    // one file.
    for (const char* link : {"ln -s", "ln"}) {
        SCOPED_TRACE(link);
        std::string dir = workdir("cli-self", {});
        ASSERT_EQ(run_command("cd " + q(dir) + " && sox -n -r 44100 -c 2 -b 16 x.wav synth 0.5 sine 440 && " +
                              link + " x.wav x.aac"),
                  0);
        std::vector<uint8_t> before, after;
        // The bytes are kept from before the run, because opening the output for writing would
        // already have emptied the input.
        ASSERT_TRUE(read_file(dir + "/x.wav", &before));
        CliRun r = cli(dir, "x.aac");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "brindlewok-cli: x.aac: Error creating file: x.wav: it is the input file itself\n");
        EXPECT_EQ(r.out, "x.aac: failed\n0 decoded, 1 failed\n");
        ASSERT_TRUE(read_file(dir + "/x.wav", &after));
        EXPECT_TRUE(before == after);
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"cli.err", "cli.out", "x.aac", "x.wav"}));
    }
}

TEST(CliEndToEnd, WriteOverridesAPlaybackSettingAndM4aAndM4bAreMp4Files)
{
    std::string dir = workdir("cli-write", {"clip.mp4"});
    // The copies hold the same bytes as clip.mp4, so one reference from it serves both, and
    // Book.M4B adds an upper-case extension.
    ASSERT_EQ(run_command("cp " + q(dir + "/clip.mp4") + " " + q(dir + "/clip.m4a") + " && cp " +
                          q(dir + "/clip.mp4") + " " + q(dir + "/Book.M4B")),
              0);
    {
        // DecodeMode=0 alone would mean playback; --write has to win over it for any file to
        // appear.
        std::ofstream(dir + "/Brindlewok.ini") << "[Brindlewok]\nDecodeMode=0\n";
    }
    CliRun r = cli(dir, "--write clip.m4a Book.M4B");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "clip.m4a: decoded to clip.wav\nBook.M4B: decoded to Book.wav\n2 decoded\n");
    std::vector<uint8_t> reference = sox_raw(faad_wav(dir + "/clip.mp4", 1));
    ASSERT_GT(reference.size(), 10000u);
    EXPECT_TRUE(sox_raw(dir + "/clip.wav") == reference);
    EXPECT_TRUE(sox_raw(dir + "/Book.wav") == reference);
}

// --tags: the input's tags reach the output; a note on what is left out goes
// to stderr and fails nothing, with one job at a time and with several.
TEST(CliEndToEnd, TagsAreCopiedAndANoteFailsNothing)
{
    // The option carries its own trailing space, because it is put directly in front of "--tags"
    // below.
    for (const char* jobs : {"", "-j 2 "}) {
        SCOPED_TRACE(jobs);
        std::string dir = workdir("cli-tags", {});
        ASSERT_EQ(run_command("cp " + q(test_support::fixture_path("mp4/tagged_broken.m4a")) + " " +
                              q(test_support::fixture_path("aac/id3_tagged.aac")) + " " + q(dir)),
                  0);
        // Run without --tags first, on the same files: no tag may reach the output and no note may
        // be printed, so what the second run shows comes from the option.
        CliRun plain = cli(dir, "--type aiff tagged_broken.m4a id3_tagged.aac");
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.err, "");
        EXPECT_EQ(tool("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " +
                       q(dir + "/id3_tagged.aif")),
                  "");

        CliRun r = cli(dir, std::string(jobs) + "--tags --type aiff tagged_broken.m4a id3_tagged.aac");
        ASSERT_EQ(r.status, 0) << r.err;
        // Equality with the whole of stderr means that the note appears exactly once and nothing
        // else does, with two jobs as well.
        EXPECT_EQ(r.err,
                  "brindlewok-cli: tagged_broken.m4a: Note: the title tag is not valid text; it is left "
                  "out.\n");
        EXPECT_NE(r.out.find("tagged_broken.m4a: decoded to tagged_broken.aif\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("2 decoded\n"), std::string::npos) << r.out;
        EXPECT_EQ(tool("ffprobe -v error -show_entries format_tags=artist -of csv=p=0 " +
                       q(dir + "/tagged_broken.aif")),
                  "Wok");
        EXPECT_EQ(tool("ffprobe -v error -show_entries format_tags=album -of csv=p=0 " +
                       q(dir + "/id3_tagged.aif")),
                  "Fixtures");
        // Tags are stored beside the sound, so the samples must still match faad's after they are
        // added.
        EXPECT_TRUE(sox_raw(dir + "/id3_tagged.aif") == sox_raw(faad_wav(dir + "/id3_tagged.aac", 1)));
    }
}

TEST(CliEndToEnd, PathsLongerThan259CharactersAreDecodedBesideThem)
{
    std::string dir = workdir("cli-long", {"tone.aac"});
    std::string folder;
    // Eight names of 60 characters and seven slashes make 487; the slash and the 44-character file
    // name bring the path to 532. No single name comes near the 255 bytes a file system commonly
    // allows, so only the path as a whole is long.
    for (int level = 0; level < 8; level++)
        folder += (level ? "/" : "") + std::string(60, static_cast<char>('a' + level));
    ASSERT_EQ(run_command("mkdir -p " + q(dir + "/" + folder)), 0);
    std::string input = folder + "/" + std::string(40, 't') + ".aac";
    ASSERT_GT(input.size(), 500u);
    ASSERT_EQ(rename((dir + "/tone.aac").c_str(), (dir + "/" + input).c_str()), 0);
    std::string output = input.substr(0, input.size() - 4) + ".wav";
    std::string missing = folder + "/missing.aac";

    CliRun r = cli(dir, q(input) + " " + q(missing));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, input + ": decoded to " + output + "\n" + missing + ": failed\n1 decoded, 1 failed\n");
    // The error sink leaves names this long out of its messages; the front
    // end still names the file.
    EXPECT_EQ(r.err.rfind("brindlewok-cli: " + missing + ": Error opening file: " + missing, 0), 0u) << r.err;
    EXPECT_TRUE(sox_raw(dir + "/" + output) == sox_raw(faad_wav(dir + "/" + input, 1)));
}

TEST(CliEndToEnd, UsageErrorsHelpAndVersion)
{
    std::string dir = workdir("cli-usage", {"tone.aac"});
    struct Case {
        const char* args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"--format 8 tone.aac", 2, "brindlewok-cli: invalid value '8' for --format (try --help)\n"},
        {"--type", 2, "brindlewok-cli: missing value for '--type' (try --help)\n"},
        {"-x tone.aac", 2, "brindlewok-cli: unknown option '-x' (try --help)\n"},
        {"", 2, "brindlewok-cli: no files given (try --help)\n"},
    };
    for (const Case& c : cases) {
        CliRun r = cli(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // "--format 8 tone.aac" names a good file, so this shows that arguments are judged before any
    // decoding begins.
    EXPECT_FALSE(file_exists(dir + "/tone.wav"));
    CliRun help = cli(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: brindlewok-cli [OPTION]... FILE...\n", 0), 0u) << help.out;
    // Help wins over a file named beside it: the text is the same and, as checked next, nothing is
    // decoded.
    EXPECT_EQ(cli(dir, "-h tone.aac").out, help.out);
    EXPECT_FALSE(file_exists(dir + "/tone.wav"));
    CliRun version = cli(dir, "--version");
    EXPECT_EQ(version.status, 0);
    // The version macro has to be a string literal, since it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version.out, "brindlewok-cli " BRINDLEWOK_VERSION "\n");
}

TEST(CliEndToEnd, OnATerminalOneLineIsRedrawnWithTheNameAndTwoBars)
{
    std::string dir = workdir("cli-tty", {"piece.aac", "tone.aac"});
    {
        std::vector<uint8_t> piece, all;
        ASSERT_TRUE(read_file(dir + "/piece.aac", &piece));
        // Twelve copies end to end make one longer stream, so the line has more time to be
        // redrawn.
        for (int i = 0; i < 12; i++)
            all.insert(all.end(), piece.begin(), piece.end());
        Inputs::write(dir + "/medium.aac", all);
    }
    // script(1) gives the program a pseudo-terminal (of no known width, so
    // the line is laid out for 80 columns).
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    // Quoted twice because two shells read it: the outer one passes the whole command as a single
    // argument, and the one started by script splits it again. With -e the program's exit status
    // comes through, and -q leaves out script's own messages.
    int status = run_command("cd " + q(dir) + " && script -qfec " + q(q(CLI) + " medium.aac tone.aac") +
                                 " /dev/null </dev/null",
                             &out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(status, 0) << out;
    // Redraws are a carriage return, the line and a clear to the end of the
    // line; a clear alone (an empty redraw) comes before each message. Taken
    // out, they leave exactly the messages, in order, and the summary.
    static const std::regex redraw("\r([^\r\n\x1b]*)\x1b\\[K");
    std::string messages;
    int count = 0;
    size_t at = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), redraw), end; it != end; ++it) {
        // Collects what lies between two redraws, with `at` marking the end of the last one. From
        // "\rX\x1b[K\r\x1b[Kmsg\r\n", both redraws are dropped and "msg\r\n" remains.
        messages += out.substr(at, it->position() - at);
        at = it->position() + it->length();
        std::string line = (*it)[1];
        if (line.empty())
            continue;
        count++;
        // One column of the 80 stays free, because a full line could make the terminal wrap, and a
        // carriage return would then no longer reach its start.
        EXPECT_LE(line.size(), 79u) << line;
        // name [file bar] percent [queue bar] current/total
        size_t open1 = line.find(" ["), close1 = line.find("] ");
        // The opening " [" takes two characters, so a distance of 22 leaves exactly 20 cells for
        // the bar.
        ASSERT_TRUE(open1 != std::string::npos && close1 == open1 + 22) << line;
        std::string name = line.substr(0, open1);
        EXPECT_TRUE(name == "" || name == "medium.aac" || name == "tone.aac") << line;
        std::string rest = line.substr(close1 + 2);
        // Four characters of percentage, a space, the bar of 20 cells with its two brackets, and "
        // 1/2" add up to 31. The bar's bracket is therefore at 5 and the counter starts at 27, the
        // offsets used below.
        ASSERT_EQ(rest.size(), 4 + 1 + 22 + 4u) << line;
        EXPECT_EQ(rest.substr(4, 2), " [") << line;
        EXPECT_TRUE(rest.substr(27) == " 1/2" || rest.substr(27) == " 2/2") << line;
        if (name == "tone.aac") {
            EXPECT_EQ(rest.substr(27), " 2/2") << line;
        }
    }
    messages += out.substr(at);
    // The pseudo-terminal turns each line feed into CR LF, hence the "\r\n" in text that ends with
    // a plain "\n" elsewhere.
    EXPECT_EQ(messages, "medium.aac: decoded to medium.wav\r\ntone.aac: decoded to tone.wav\r\n"
                        "2 decoded\r\n");
    EXPECT_GE(count, 1);
    // At most 12.5 redraws a second (the first one comes at once).
    EXPECT_LE(count, seconds * 12.5 + 2) << count << " redraws in " << seconds << " s";
    EXPECT_TRUE(sox_raw(dir + "/medium.wav").size() > 1000000u);
    EXPECT_TRUE(sox_raw(dir + "/tone.wav") == sox_raw(faad_wav(dir + "/tone.aac", 1)));
    // The wildcard stands outside the quotes so that the shell expands it.
    run_command("rm -f " + q(dir) + "/medium.*");
}

} // namespace

namespace {

using namespace cli_e2e;

TEST(CliEndToEnd, OnATerminalEachJobOfABatchHasItsOwnLine)
{
    std::string dir = workdir("cli-tty-jobs", {"piece.aac"});
    {
        std::vector<uint8_t> piece, all;
        ASSERT_TRUE(read_file(dir + "/piece.aac", &piece));
        for (int i = 0; i < 12; i++)
            all.insert(all.end(), piece.begin(), piece.end());
        // Both jobs get the same bytes, so their outputs can be checked against each other, and a
        // mix-up between jobs running side by side would make them differ.
        Inputs::write(dir + "/one.aac", all);
        Inputs::write(dir + "/two.aac", all);
    }
    std::string out;
    int status = run_command("cd " + q(dir) + " && script -qfec " + q(q(CLI) + " -j 2 one.aac two.aac") +
                                 " /dev/null </dev/null",
                             &out);
    ASSERT_EQ(status, 0) << out;
    // A block of two lines, in the order given, is redrawn from its first
    // line (up one line, unless it is the first draw), then each line with a
    // clear to its end (the terminal turns the line feed between them into
    // CR LF).
    static const std::regex block(
        "(?:\r\x1b\\[1A)?\r(one\\.aac [^\r\n\x1b]*)\x1b\\[K\r\n\r(two\\.aac [^\r\n\x1b]*)\x1b\\[K");
    int blocks = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), block), end; it != end; ++it) {
        blocks++;
        // The pattern's first group is the line of one.aac and its second that of two.aac, so the
        // group number also gives the counter expected at the end.
        for (int line : {1, 2}) {
            std::string text = (*it)[line];
            EXPECT_LE(text.size(), 79u) << text;
            EXPECT_EQ(text.substr(text.size() - 4), line == 1 ? " 1/2" : " 2/2") << text;
        }
    }
    EXPECT_GE(blocks, 1) << out;
    // The end: both lines cleared, then the messages and the summary.
    size_t summary = out.rfind("summary:\r\n");
    ASSERT_NE(summary, std::string::npos) << out;
    EXPECT_EQ(out.substr(summary), "summary:\r\n  one.aac: decoded to one.wav\r\n"
                                   "  two.aac: decoded to two.wav\r\n2 decoded\r\n");
    EXPECT_TRUE(sox_raw(dir + "/one.wav") == sox_raw(dir + "/two.wav"));
    // Equal outputs could both be empty; this size rules that out.
    EXPECT_GT(sox_raw(dir + "/one.wav").size(), 1000000u);
    run_command("rm -f " + q(dir) + "/one.* " + q(dir) + "/two.*");
}

} // namespace
