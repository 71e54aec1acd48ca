// The registry of output names claimed in a run, on real folders and links:
// another input is refused the name however the folder is spelt, the same
// input is not, a name left unwritten is given back, and an output that is
// the input itself is refused. Claims from many threads at once grant one.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "output/output_claims.h"
#include "test_support.h"

namespace {

// Puts a new file at `path` as the writer does: written beside it, renamed over it.
void write_as_the_writer(const std::string& path)
{
    std::string temp = path + ".part";
    FILE* f = fopen(temp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("RIFF", f);
    fclose(f);
    ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

void touch(const std::string& path) { write_as_the_writer(path); }

class OutputClaims : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        output_claims_reset();
        dir = test_support::scratch_dir("claims");
    }
    void TearDown() override { output_claims_reset(); }

    int claim(const std::string& output, const std::string& input, OutputClaim* c,
              std::string* owner = nullptr)
    {
        char text[PATH_MAX] = "";
        int result = output_claim(output.c_str(), input.c_str(), c, text, sizeof text);
        if (owner)
            *owner = text;
        return result;
    }
};

TEST_F(OutputClaims, AnotherInputIsRefusedTheNameHoweverTheFolderIsSpelt)
{
    touch(dir + "/x.aac");
    touch(dir + "/x.mp4");
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/link").c_str()), 0);
    OutputClaim first;
    ASSERT_EQ(claim(dir + "/x.wav", dir + "/x.aac", &first), OUTPUT_CLAIM_OK);
    write_as_the_writer(dir + "/x.wav");
    output_claim_settle(&first, (dir + "/x.wav").c_str());

    const std::string spellings[] = {dir + "/x.wav", dir + "/./x.wav", dir + "/link/x.wav"};
    for (const std::string& output : spellings) {
        OutputClaim c;
        std::string owner;
        EXPECT_EQ(claim(output, dir + "/x.mp4", &c, &owner), OUTPUT_CLAIM_TAKEN) << output;
        EXPECT_EQ(owner, dir + "/x.aac") << output;
        output_claim_settle(&c, output.c_str()); // nothing to settle
    }
    // The same input, however it is spelt, decodes again over its own output.
    for (const std::string& input : {dir + "/x.aac", dir + "/link/x.aac"}) {
        OutputClaim c;
        EXPECT_EQ(claim(dir + "/./x.wav", input, &c), OUTPUT_CLAIM_OK) << input;
        output_claim_settle(&c, (dir + "/x.wav").c_str());
    }
    // A new file under the input's name is still the input the user means.
    ASSERT_EQ(unlink((dir + "/x.aac").c_str()), 0);
    touch(dir + "/x.aac");
    OutputClaim again;
    EXPECT_EQ(claim(dir + "/x.wav", dir + "/x.aac", &again), OUTPUT_CLAIM_OK);
    output_claim_settle(&again, (dir + "/x.wav").c_str());
    // Another name in the folder is free.
    OutputClaim other;
    EXPECT_EQ(claim(dir + "/x.aif", dir + "/x.mp4", &other), OUTPUT_CLAIM_OK);
}

TEST_F(OutputClaims, ANameLeftUnwrittenIsGivenBack)
{
    touch(dir + "/old.wav"); // a file from before the run stays as it was
    struct Case {
        const char* output;
        bool writes;
        int second; // what another input's claim gets after the first settled
    };
    const Case cases[] = {
        {"new.wav", false, OUTPUT_CLAIM_OK},
        {"old.wav", false, OUTPUT_CLAIM_OK},
        {"made.wav", true, OUTPUT_CLAIM_TAKEN},
        {"old.wav", true, OUTPUT_CLAIM_TAKEN},
    };
    int n = 0;
    for (const Case& k : cases) {
        output_claims_reset();
        std::string output = dir + "/" + k.output;
        OutputClaim c;
        ASSERT_EQ(claim(output, dir + "/a" + std::to_string(n) + ".aac", &c), OUTPUT_CLAIM_OK);
        if (k.writes)
            write_as_the_writer(output);
        output_claim_settle(&c, output.c_str());
        OutputClaim d;
        EXPECT_EQ(claim(output, dir + "/b" + std::to_string(n) + ".mp4", &d), k.second)
            << k.output << (k.writes ? " written" : " unwritten");
        n++;
    }
    // Two jobs of one input: the name is kept when either of them wrote it.
    output_claims_reset();
    OutputClaim a, b, c;
    ASSERT_EQ(claim(dir + "/two.wav", dir + "/two.aac", &a), OUTPUT_CLAIM_OK);
    ASSERT_EQ(claim(dir + "/two.wav", dir + "/two.aac", &b), OUTPUT_CLAIM_OK);
    write_as_the_writer(dir + "/two.wav");
    output_claim_settle(&a, (dir + "/two.wav").c_str());
    output_claim_settle(&b, (dir + "/two.wav").c_str());
    EXPECT_EQ(claim(dir + "/two.wav", dir + "/two.mp4", &c), OUTPUT_CLAIM_TAKEN);
}

TEST_F(OutputClaims, AnOutputThatIsTheInputItselfIsRefused)
{
    struct Case {
        const char* how;
        int result;
    };
    const Case cases[] = {
        {"input links to output", OUTPUT_CLAIM_IS_INPUT},
        {"hard link", OUTPUT_CLAIM_IS_INPUT},
        {"output links to input", OUTPUT_CLAIM_OK}, // the writer replaces the link
    };
    int n = 0;
    for (const Case& k : cases) {
        std::string wav = dir + "/" + std::to_string(n) + ".wav",
                    aac = dir + "/" + std::to_string(n) + ".aac";
        std::string how = k.how;
        if (how == "input links to output") {
            touch(wav);
            ASSERT_EQ(symlink(wav.c_str(), aac.c_str()), 0);
        } else if (how == "hard link") {
            touch(wav);
            ASSERT_EQ(link(wav.c_str(), aac.c_str()), 0);
        } else {
            touch(aac);
            ASSERT_EQ(symlink(aac.c_str(), wav.c_str()), 0);
        }
        OutputClaim c;
        errno = EBADF;
        EXPECT_EQ(claim(wav, aac, &c), k.result) << k.how;
        EXPECT_EQ(errno, EBADF) << k.how;
        output_claim_settle(&c, wav.c_str());
        n++;
    }
}

TEST_F(OutputClaims, ClaimsFromManyThreadsAtOnceGrantOneInput)
{
    for (int round = 0; round < 20; round++) {
        output_claims_reset();
        const int threads = 8;
        std::atomic<int> ready{0};
        std::vector<int> results(threads);
        std::vector<std::string> owners(threads);
        std::vector<std::thread> running;
        std::string output = dir + "/same" + std::to_string(round) + ".wav";
        for (int i = 0; i < threads; i++)
            running.emplace_back([&, i] {
                ready++;
                while (ready.load() < threads)
                    std::this_thread::yield();
                OutputClaim c;
                char owner[PATH_MAX] = "";
                std::string input = dir + "/in" + std::to_string(i) + ".aac";
                results[i] = output_claim(output.c_str(), input.c_str(), &c, owner, sizeof owner);
                owners[i] = owner;
            });
        for (std::thread& t : running)
            t.join();
        int granted = -1, refused = 0;
        for (int i = 0; i < threads; i++) {
            if (results[i] == OUTPUT_CLAIM_OK) {
                EXPECT_EQ(granted, -1) << "round " << round << ": two inputs got one name";
                granted = i;
            } else {
                EXPECT_EQ(results[i], OUTPUT_CLAIM_TAKEN);
                refused++;
            }
        }
        ASSERT_NE(granted, -1) << "round " << round;
        EXPECT_EQ(refused, threads - 1);
        for (int i = 0; i < threads; i++) {
            if (i != granted) {
                EXPECT_EQ(owners[i], dir + "/in" + std::to_string(granted) + ".aac");
            }
        }
    }
}

} // namespace
