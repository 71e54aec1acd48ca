// The built program given things that are no regular files: a FIFO as the
// settings file and as an input, with nobody writing to either. It must say
// so and go on, never wait on them; the regular input beside them decodes.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "test_support.h"

namespace {

const std::string CLI = std::string(BRINDLEWOK_BINARY_DIR) + "/brindlewok-cli";

TEST(CliInputs, FifosAreRefusedWithoutWaiting)
{
    std::string dir = test_support::scratch_dir("cli-fifo");
    // One in the current directory, which the folder rule passes over, and
    // one in the per-user folder, which it then takes.
    ASSERT_EQ(mkfifo((dir + "/Brindlewok.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/config/brindlewok").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir + "/config/brindlewok/Brindlewok.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.aac").c_str(), 0600), 0);
    std::string tone = test_support::fixture_path("aac/short_44100.aac");
    // `timeout` only turns a hang into a failure.
    std::string out;
    int status =
        test_support::run_command("cd '" + dir + "' && cp '" + tone + "' tone.aac && XDG_CONFIG_HOME='" +
                                      dir + "/config' timeout 60 '" + CLI + "' pipe.aac tone.aac 2>&1",
                                  &out);
    EXPECT_EQ(status, 1) << out; // one input failed
    EXPECT_NE(out.find("Brindlewok.ini is not a regular file"), std::string::npos) << out;
    EXPECT_NE(out.find("Error opening file: pipe.aac: not a regular file"), std::string::npos) << out;
    EXPECT_EQ(out.find(" error is"), std::string::npos) << out;
    EXPECT_EQ(test_support::run_command("sox -V1 '" + dir + "/tone.wav' -n stat 2>/dev/null"), 0);
    EXPECT_FALSE(test_support::file_exists(dir + "/pipe.wav"));
}

} // namespace
