// brindlewok-cli in pipelines and scripts: outputs into a folder (one name
// per input), names from a --files-from list whatever they hold, the audio
// on standard output read by sox, ffmpeg and flac from a pipe as they read
// the file, a reader that goes away, --quiet and --progress. Every output is
// judged against the file the same run writes beside its input.
#include "cli_e2e_support.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cli_e2e;

std::set<std::string> listing(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

std::vector<uint8_t> bytes_of(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_file(path, &bytes)) << path;
    return bytes;
}

// What the program writes beside `input` (in a folder of its own) with
// `options`: the reference for every other way of writing it.
std::vector<uint8_t> beside(const std::string& input, const std::string& options, const std::string& ext)
{
    std::string dir = workdir("cli-pipes-ref", {input});
    CliRun r = cli(dir, options + " " + input);
    EXPECT_EQ(r.status, 0) << options << " " << input << ": " << r.err;
    return bytes_of(dir + "/" + input.substr(0, input.rfind('.')) + ext);
}

// Runs `script` with bash in `dir`; its stdout in `*out`.
int shell(const std::string& dir, const std::string& script, std::string* out = nullptr)
{
    return run_command("cd " + q(dir) + " && bash -c " + q(script), out);
}

TEST(CliPipes, AnOutputFolderGetsTheNamesAndTheInputsFolderNothing)
{
    std::string dir = workdir("cli-outdir", {});
    std::string in = dir + "/in";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
    for (const char* name : {"tone.aac", "clip.mp4", "mono.aac"})
        must("cp " + q(inputs + "/" + name) + " " + q(in + "/" + name));
    std::map<std::string, std::vector<uint8_t>> reference;
    for (const char* name : {"tone.aac", "clip.mp4", "mono.aac"})
        reference[name] = beside(name, "", ".wav");
    for (const char* jobs : {"", "-j 3 "}) {
        SCOPED_TRACE(jobs);
        CliRun r = cli(dir, std::string(jobs) + "-o out in/tone.aac in/clip.mp4 in/mono.aac");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string lines = "in/tone.aac: decoded to out/tone.wav\nin/clip.mp4: decoded to out/clip.wav\n"
                            "in/mono.aac: decoded to out/mono.wav\n";
        if (*jobs)
            EXPECT_NE(r.out.find("summary:\n"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, lines + "3 decoded\n");
        EXPECT_EQ(listing(in), (std::set<std::string>{"tone.aac", "clip.mp4", "mono.aac"}));
        EXPECT_EQ(listing(dir + "/out"), (std::set<std::string>{"tone.wav", "clip.wav", "mono.wav"}));
        for (const char* name : {"tone.aac", "clip.mp4", "mono.aac"}) {
            std::string wav = std::string(name).substr(0, strlen(name) - 4) + ".wav";
            EXPECT_TRUE(bytes_of(dir + "/out/" + wav) == reference[name]) << name;
        }
    }
}

// Inputs from several folders that would meet under one name: the first
// keeps it, each later one fails naming the first, one at a time or side
// by side; the first's file is what it decoded.
TEST(CliPipes, TwoInputsForOneNameInTheFolder)
{
    std::string dir = workdir("cli-outdir-clash", {});
    for (const char* sub : {"/a", "/b", "/c", "/out"})
        ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    must("cp " + q(inputs + "/tone.aac") + " " + q(dir + "/a/song.aac"));
    must("cp " + q(inputs + "/mono.aac") + " " + q(dir + "/b/song.aac"));
    must("cp " + q(inputs + "/clip.mp4") + " " + q(dir + "/c/song.mp4"));
    CliRun r = cli(dir, "-o out a/song.aac b/song.aac c/song.mp4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brindlewok-cli: b/song.aac: Error creating file: out/song.wav: would overwrite the output "
              "of a/song.aac\n"
              "brindlewok-cli: c/song.mp4: Error creating file: out/song.wav: would overwrite the output "
              "of a/song.aac\n");
    EXPECT_EQ(r.out, "a/song.aac: decoded to out/song.wav\nb/song.aac: failed\nc/song.mp4: failed\n"
                     "1 decoded, 2 failed\n");
    EXPECT_TRUE(bytes_of(dir + "/out/song.wav") == beside("tone.aac", "", ".wav"));
    EXPECT_EQ(listing(dir + "/out"), std::set<std::string>{"song.wav"});

    // Side by side, whichever job claims the name first writes it.
    must("rm " + q(dir + "/out/song.wav"));
    r = cli(dir, "-j 3 -o out a/song.aac b/song.aac c/song.mp4");
    EXPECT_EQ(r.status, 1);
    std::smatch won;
    ASSERT_TRUE(std::regex_search(r.out, won,
                                  std::regex("\n  ([abc]/song\\.(?:aac|mp4)): decoded to out/song.wav\n")))
        << r.out;
    EXPECT_NE(r.out.find("\n1 decoded, 2 failed\n"), std::string::npos) << r.out;
    std::string winner = won[1];
    const char* source = winner[0] == 'a' ? "tone.aac" : winner[0] == 'b' ? "mono.aac" : "clip.mp4";
    EXPECT_TRUE(bytes_of(dir + "/out/song.wav") == beside(source, "", ".wav")) << winner;
    EXPECT_EQ(listing(dir + "/out"), std::set<std::string>{"song.wav"});
}

// A --files-from list takes any name: with -0 a newline in one; spaces,
// invalid UTF-8, empty entries and a missing last terminator either way.
// The list's names come after those on the command line.
TEST(CliPipes, FilesFromTakesAnyName)
{
    std::string dir = workdir("cli-files-from", {"tone.aac", "clip.mp4"});
    const std::vector<std::string> names = {"a b.aac", "new\nline.aac", "\xff\xfe.aac", " lead.mp4"};
    for (const std::string& name : names)
        must("cp " + q(dir + (name.back() == '4' ? "/clip.mp4" : "/tone.aac")) + " " + q(dir + "/" + name));
    std::string list;
    for (const std::string& name : names)
        list += name + std::string(1, '\0') + std::string(1, '\0'); // empty entries between
    list.pop_back();
    list.pop_back(); // and no terminator after the last
    Inputs::write(dir + "/list0", std::vector<uint8_t>(list.begin(), list.end()));
    must("mkdir " + q(dir + "/out"));

    CliRun r = cli(dir, "-0 --files-from - -o out tone.aac < list0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "tone.aac: decoded to out/tone.wav\na b.aac: decoded to out/a b.wav\n"
              "new\nline.aac: decoded to out/new\nline.wav\n\xff\xfe.aac: decoded to out/\xff\xfe.wav\n"
              " lead.mp4: decoded to out/ lead.wav\n5 decoded\n");
    std::vector<uint8_t> tone = beside("tone.aac", "", ".wav"), clip = beside("clip.mp4", "", ".wav");
    for (const std::string& name : names) {
        std::string wav = dir + "/out/" + name.substr(0, name.rfind('.')) + ".wav";
        EXPECT_TRUE(bytes_of(wav) == (name.back() == '4' ? clip : tone)) << name;
    }

    // Lines, from a file: no newline in a name, a name that is no input
    // skipped, the rest decoded beside their inputs.
    std::string lines = "a b.aac\n\n\xff\xfe.aac\nnotes.txt\n lead.mp4";
    Inputs::write(dir + "/list", std::vector<uint8_t>(lines.begin(), lines.end()));
    r = cli(dir, "--files-from list");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindlewok-cli: skipping notes.txt: not an .aac, .mp4, .m4a or .m4b file\n");
    EXPECT_EQ(r.out, "a b.aac: decoded to a b.wav\n\xff\xfe.aac: decoded to \xff\xfe.wav\n"
                     " lead.mp4: decoded to  lead.wav\n3 decoded, 1 skipped\n");
    EXPECT_TRUE(bytes_of(dir + "/a b.wav") == tone);
    EXPECT_TRUE(bytes_of(dir + "/ lead.wav") == clip);

    // An empty list is no usage error: nothing to do, nothing failed.
    r = cli(dir, "--files-from /dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 decoded\n");
}

TEST(CliPipes, UsageErrorsOfTheOutputsAndTheList)
{
    std::string dir = workdir("cli-pipes-usage", {"tone.aac", "clip.mp4"});
    Inputs::write(dir + "/nul-list", {'t', 'o', 'n', 'e', '.', 'a', 'a', 'c', 0});
    const struct {
        std::string args;
        std::string err;
    } cases[] = {
        {"-o missing tone.aac", "brindlewok-cli: cannot write into missing: No such file or directory\n"},
        {"-o tone.aac clip.mp4", "brindlewok-cli: cannot write into tone.aac: Not a directory\n"},
        {"--play -o . tone.aac", "brindlewok-cli: -o and --play exclude each other (try --help)\n"},
        {"-o - tone.aac clip.mp4",
         "brindlewok-cli: -o - sends one file's audio to standard output, not 2 files' (try --help)\n"},
        {"-o - --files-from /dev/null",
         "brindlewok-cli: -o - sends one file's audio to standard output, not 0 files' (try --help)\n"},
        {"-0 tone.aac", "brindlewok-cli: -0 only says how --files-from's names end (try --help)\n"},
        {"--files-from nul-list",
         "brindlewok-cli: nul-list: line 1 holds a NUL byte; -0 reads names that end in one (try --help)\n"},
        {"--files-from - < nul-list",
         "brindlewok-cli: standard input: line 1 holds a NUL byte; -0 reads names "
         "that end in one (try --help)\n"},
        {"--files-from none", "brindlewok-cli: cannot read none: No such file or directory\n"},
        {"--files-from .", "brindlewok-cli: cannot read .: Is a directory\n"},
    };
    for (const auto& c : cases) {
        CliRun r = cli(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    // Nor to a closed standard output.
    std::string out;
    EXPECT_EQ(run_command("cd " + q(dir) + " && " + q(CLI) + " -o - tone.aac 2>&1 >&-", &out), 2);
    EXPECT_EQ(out, "brindlewok-cli: -o -: standard output is closed\n");
    // Binary audio is not sent to a terminal.
    EXPECT_EQ(run_command("cd " + q(dir) + " && script -qfec " + q(q(CLI) + " -o - tone.aac") +
                              " /dev/null </dev/null",
                          &out),
              2);
    EXPECT_EQ(out, "brindlewok-cli: -o -: standard output is a terminal; send it to a pipe or a file\r\n");
    EXPECT_EQ(listing(dir),
              (std::set<std::string>{"tone.aac", "clip.mp4", "nul-list", "cli.out", "cli.err"}));
}

// Standard output carries the audio and nothing else: the file's own bytes
// behind a header whose sizes say "to the end", in every file type; sox,
// ffmpeg and flac read it from a pipe as they read the file. Every message
// is on standard error.
TEST(CliPipes, TheAudioOnStandardOutputIsTheFiles)
{
    struct Case {
        const char* input;
        const char* options;
        const char* ext;
        const char* sox_type; // how sox is told the stream's type
        const char* ffmpeg;   // ffmpeg's demuxer, "" when it cannot read the type
        bool flac;
    };
    const Case cases[] = {
        {"tone.aac", "", ".wav", "wav", "wav", true},
        {"clip.mp4", "--format 24", ".wav", "wav", "wav", true},
        {"mono.aac", "--format float", ".wav", "wav", "wav", false},
        {"tone.aac", "--format dither-heavy --type aiff", ".aif", "aiff", "aiff", true},
        {"tone.aac", "--format float --type aiff", ".aif", "aiff", "aiff", false},
        {"clip.mp4", "--format 32 --type au", ".au", "au", "au", false},
        {"tone.aac", "--type dec-au", ".au", "au", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.options);
        std::string dir = workdir("cli-stdout", {c.input});
        std::vector<uint8_t> file = beside(c.input, c.options, c.ext);
        std::string run = q(CLI) + " " + c.options + " -o - " + c.input;
        CliRun r;
        r.status = shell(dir, run + " >stream 2>cli.err");
        r.err = slurp(dir + "/cli.err");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::string(c.input) + ": decoded to standard output\n1 decoded\n");
        EXPECT_EQ(listing(dir), (std::set<std::string>{c.input, "stream", "cli.err"}));
        // Byte for byte the file, but for its sizes.
        std::vector<uint8_t> stream = bytes_of(dir + "/stream");
        size_t header = std::string(c.ext) == ".aif"  ? (strstr(c.options, "float") ? 92 : 54)
                        : std::string(c.ext) == ".au" ? 32
                                                      : 44;
        size_t pad = file.size() - header - (stream.size() - header); // AIFF's pad byte, if any
        ASSERT_LE(pad, 1u);
        EXPECT_TRUE(std::equal(stream.begin() + header, stream.end(), file.begin() + header));
        // The readers, from a pipe (cat's: the program's own runs once
        // below), against their reading of the file.
        std::string piped = "cd " + q(dir) + " && cat stream | ";
        std::string file_path = dir + "/file" + c.ext;
        Inputs::write(file_path, file);
        std::string sox_file = tool("sox " + q(file_path) + " -t raw - 2>/dev/null | md5sum");
        std::string sox_pipe =
            tool("bash -c " + q(piped + "sox -t " + c.sox_type + " - -t raw - 2>/dev/null | md5sum"));
        const std::string nothing = "d41d8cd98f00b204e9800998ecf8427e  -"; // the md5 of no bytes
        EXPECT_NE(sox_file, nothing);
        EXPECT_EQ(sox_pipe, sox_file) << "sox";
        if (*c.ffmpeg) {
            std::string ff = " -f s32le -";
            std::string from_file = tool("ffmpeg -nostdin -v error -i " + q(file_path) + ff + " | md5sum");
            std::string from_pipe =
                tool("bash -c " + q(piped + "ffmpeg -v error -f " + c.ffmpeg + " -i -" + ff + " | md5sum"));
            EXPECT_NE(from_file, nothing);
            EXPECT_EQ(from_pipe, from_file) << "ffmpeg";
        }
        if (c.flac) {
            std::string from_pipe =
                tool("bash -c " + q(piped + "flac -s -o piped.flac - && flac -s -d -c "
                                            "piped.flac | sox -t wav - -t raw - | md5sum"));
            EXPECT_EQ(from_pipe, sox_file) << "flac";
        }
    }
    // As the user types it, the program itself writing into the pipe: sox's
    // statistics of the stream are the file's, and flac takes it whole.
    std::string dir = workdir("cli-stdout-stat", {"tone.aac"});
    std::string from_pipe;
    ASSERT_EQ(shell(dir, q(CLI) + " -o - tone.aac 2>/dev/null | sox -t wav - -n stat 2>&1 | grep -v WARN",
                    &from_pipe),
              0);
    Inputs::write(dir + "/tone.wav", beside("tone.aac", "", ".wav"));
    std::string from_file;
    ASSERT_EQ(run_command("sox " + q(dir + "/tone.wav") + " -n stat 2>&1", &from_file), 0);
    EXPECT_EQ(from_pipe, from_file);
    EXPECT_NE(from_file.find("Samples read: "), std::string::npos) << from_file;
    std::string flac_out =
        tool("bash -c " + q("cd " + q(dir) + " && " + q(CLI) +
                            " -o - tone.aac 2>/dev/null | flac -s -o tone.flac - && flac -s -d "
                            "-c tone.flac | sox -t wav - -t raw - | md5sum"));
    EXPECT_EQ(flac_out, tool("sox " + q(dir + "/tone.wav") + " -t raw - | md5sum"));
}

// A reader that stops reading (head) ends the job as a failed write with
// the system's reason, and the program with status 1, not by SIGPIPE.
TEST(CliPipes, AReaderThatGoesAwayFailsTheWrite)
{
    std::string dir = workdir("cli-stdout-head", {"long.aac"});
    std::string out;
    ASSERT_EQ(shell(dir,
                    q(CLI) + " -o - long.aac 2>cli.err | head -c 1000 | wc -c; "
                             "echo \"${PIPESTATUS[0]}\"",
                    &out),
              0);
    EXPECT_EQ(out, "1000\n1\n");
    std::string err = slurp(dir + "/cli.err");
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(err, m,
                         std::regex("brindlewok-cli: long\\.aac: Error writing file: standard output\n"
                                    " error is Broken pipe \\(32\\)\n"
                                    "long\\.aac: failed; standard output got the first ([0-9.]+) s\n"
                                    "0 decoded, 1 failed\n")))
        << err;
    EXPECT_LT(std::stod(m[1]), 60.0) << "the job ends at the failed write";
    EXPECT_EQ(listing(dir), (std::set<std::string>{"long.aac", "cli.err"}));
}

// A stop mid-stream ends the stream properly: the reader has a prefix of
// the audio in whole frames, as much as the line says.
TEST(CliPipes, AStopEndsTheStreamCleanly)
{
    std::string dir = workdir("cli-stdout-stop", {"long.aac"});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int err = open((dir + "/cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        signal(SIGINT, SIG_DFL);
        execl(CLI.c_str(), CLI.c_str(), "-o", "-", "long.aac", static_cast<char*>(nullptr));
        _exit(98);
    }
    ASSERT_GT(pid, 0);
    close(fds[1]);
    std::vector<uint8_t> got;
    uint8_t buffer[65536];
    bool sent = false;
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
        if (!sent && got.size() > 3000000) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    ASSERT_TRUE(sent);
    ASSERT_GT(got.size(), 44u);
    EXPECT_EQ((got.size() - 44) % 4, 0u) << "whole frames";
    char line[128];
    snprintf(line, sizeof line,
             "long.aac: stopped; standard output got the first %.1f s\n0 decoded, 1 stopped\n",
             (got.size() - 44) / 4 / 44100.0);
    EXPECT_EQ(slurp(dir + "/cli.err"), line);
    std::vector<uint8_t> file = beside("long.aac", "", ".wav");
    ASSERT_LT(got.size(), file.size());
    EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), file.begin() + 44));
}

// --quiet: nothing on standard output, the errors and skipped names still
// on standard error, the same exit status. --progress=always draws the
// line off a terminal, --progress=never not on one; with -o - the line and
// the messages go to standard error, standard output carrying only audio.
TEST(CliPipes, QuietAndProgress)
{
    std::string dir = workdir("cli-quiet", {"tone.aac", "bad.aac", "piece.aac"});
    CliRun r = cli(dir, "-q tone.aac");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    // The same messages on standard error as without it, and only them.
    CliRun loud = cli(dir, "tone.aac bad.aac notes.txt");
    r = cli(dir, "--quiet tone.aac bad.aac notes.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, loud.err);
    EXPECT_NE(r.err.find("brindlewok-cli: skipping notes.txt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brindlewok-cli: bad.aac: "), std::string::npos) << r.err;
    EXPECT_EQ(loud.out, "tone.aac: decoded to tone.wav\nbad.aac: failed\n1 decoded, 1 failed, 1 skipped\n");
    EXPECT_TRUE(bytes_of(dir + "/tone.wav") == beside("tone.aac", "", ".wav"));

    // The name shows once the job has started.
    static const std::regex redraw("\r((?:piece\\.aac)? \\[[^\r\n\x1b]* 1/1)\x1b\\[K");
    r = cli(dir, "--progress=always piece.aac");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, redraw)) << r.out;
    EXPECT_NE(r.out.find("piece.aac: decoded to piece.wav\n1 decoded\n"), std::string::npos);

    std::string out;
    ASSERT_EQ(run_command("cd " + q(dir) + " && script -qfec " + q(q(CLI) + " --progress never piece.aac") +
                              " /dev/null </dev/null",
                          &out),
              0);
    EXPECT_EQ(out, "piece.aac: decoded to piece.wav\r\n1 decoded\r\n");

    // On a terminal with -o -: the display and the lines on standard error
    // (the terminal), the audio down the pipe alone.
    ASSERT_EQ(run_command("cd " + q(dir) + " && script -qfec " +
                              q(q(CLI) + " -o - piece.aac | cat >piece.stream") + " /dev/null </dev/null",
                          &out),
              0);
    EXPECT_TRUE(std::regex_search(out, redraw)) << out;
    EXPECT_NE(out.find("piece.aac: decoded to standard output\r\n1 decoded\r\n"), std::string::npos) << out;
    std::vector<uint8_t> stream = bytes_of(dir + "/piece.stream"), file = bytes_of(dir + "/piece.wav");
    ASSERT_EQ(stream.size(), file.size());
    EXPECT_TRUE(std::equal(stream.begin() + 44, stream.end(), file.begin() + 44));
}

} // namespace
