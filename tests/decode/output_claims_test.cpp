// The run's claimed output names: the first input to claim a name keeps it,
// the same input may claim it again, another is told who holds it; many
// names, and jobs claiming at once, each name going to exactly one input.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "decode/output_claims.h"

namespace {

TEST(OutputClaims, TheFirstInputKeepsTheName)
{
    output_claims_clear();
    const char* holder = nullptr;
    EXPECT_EQ(output_claim("out/song.wav", "a/song.aac", &holder), OUTPUT_CLAIM_OK);
    EXPECT_EQ(output_claim("out/song.wav", "a/song.aac", &holder), OUTPUT_CLAIM_OK) << "the same input";
    EXPECT_EQ(holder, nullptr);
    std::string second = "b/song.aac";
    EXPECT_EQ(output_claim("out/song.wav", second.c_str(), &holder), OUTPUT_CLAIM_TAKEN);
    ASSERT_NE(holder, nullptr);
    EXPECT_STREQ(holder, "a/song.aac");
    EXPECT_EQ(output_claim("out/song.aif", second.c_str(), &holder), OUTPUT_CLAIM_OK) << "another name";
    EXPECT_EQ(output_claim("out/Song.wav", second.c_str(), &holder), OUTPUT_CLAIM_OK) << "names are bytes";
    output_claims_clear();
    EXPECT_EQ(output_claim("out/song.wav", second.c_str(), &holder), OUTPUT_CLAIM_OK) << "a new run";
    output_claims_clear();
}

TEST(OutputClaims, ManyNamesEachKeepTheirInput)
{
    output_claims_clear();
    const int count = 100000;
    for (int i = 0; i < count; i++) {
        std::string name = "out/" + std::to_string(i) + ".wav";
        ASSERT_EQ(output_claim(name.c_str(), ("in/" + std::to_string(i) + ".aac").c_str(), nullptr),
                  OUTPUT_CLAIM_OK);
    }
    for (int i = 0; i < count; i += 997) {
        std::string name = "out/" + std::to_string(i) + ".wav";
        const char* holder = nullptr;
        ASSERT_EQ(output_claim(name.c_str(), "other.aac", &holder), OUTPUT_CLAIM_TAKEN);
        EXPECT_EQ(std::string(holder), "in/" + std::to_string(i) + ".aac");
    }
    output_claims_clear();
}

// Jobs side by side claim the same names: each name goes to one input.
TEST(OutputClaims, JobsAtOnceGetEachNameOnce)
{
    output_claims_clear();
    const int threads = 8, names = 2000;
    std::vector<std::atomic<int>> winners(names);
    std::vector<std::thread> jobs;
    for (int t = 0; t < threads; t++)
        jobs.emplace_back([t, &winners] {
            std::string input = "folder" + std::to_string(t) + "/x.aac";
            for (int i = 0; i < names; i++) {
                std::string name = "out/" + std::to_string(i) + ".wav";
                const char* holder = nullptr;
                int r = output_claim(name.c_str(), input.c_str(), &holder);
                if (r == OUTPUT_CLAIM_OK)
                    winners[i].fetch_add(1);
                else if (r != OUTPUT_CLAIM_TAKEN || !holder || input == holder)
                    winners[i].fetch_add(100);
            }
        });
    for (std::thread& j : jobs)
        j.join();
    for (int i = 0; i < names; i++)
        ASSERT_EQ(winners[i].load(), 1) << i;
    output_claims_clear();
}

} // namespace
