// Two other Unix users for tests that show what one user's files can do to
// another's: free uids (no account is added to the system, so they own
// nothing else), taken by a forked child of this process, which must be
// root. A place under /tmp that both can reach holds their homes and a
// shared folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace unix_users {

struct User {
    uid_t uid;
    gid_t gid;
};

enum { CHILD_CANNOT_SWITCH = 77 };

// The first uid from `from` up that no account and no group uses.
inline uid_t free_id(uid_t from)
{
    for (uid_t id = from; id < from + 10000; id++)
        if (!getpwuid(id) && !getgrgid(id))
            return id;
    return 0;
}

// Runs `body` in a child that has become `user` (no supplementary groups),
// with its stdout and stderr in `*out`. Returns its exit status, or -1 when
// it did not exit; CHILD_CANNOT_SWITCH when the system refused the switch.
inline int run_as(const User& user, const std::function<int()>& body, std::string* out = nullptr)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[1]);
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0 ||
            geteuid() != user.uid)
            _exit(CHILD_CANNOT_SWITCH);
        int code = body();
        fflush(nullptr);
        _exit(code);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fixture with the two users and their place: `root` (0755, under
// /tmp), the victim's `home` (theirs, 0700) and `shared`, a folder that
// everybody may write and that is NOT sticky, so the kernel's
// fs.protected_symlinks (which guards sticky folders only) follows every
// link planted there: whatever keeps the victim safe is the program's own
// doing.
class TwoUsers : public ::testing::Test {
protected:
    User victim{0, 0}, attacker{0, 0};
    std::string root, home, shared;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "acting as other users needs root";
        uid_t a = free_id(61000), b = a ? free_id(a + 1) : 0;
        if (!a || !b)
            GTEST_SKIP() << "no free uid for the two users";
        victim = {a, a};
        attacker = {b, b};
        char name[] = "/tmp/brindlewok-users-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        home = root + "/home";
        shared = root + "/shared";
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(chown(home.c_str(), victim.uid, victim.gid), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0); // whatever the umask
        if (run_as(victim, [] { return 0; }) == CHILD_CANNOT_SWITCH)
            GTEST_SKIP() << "the system does not let this process become another user";
    }

    void TearDown() override
    {
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }

    // Runs `body` as `user`; fails the test when the child did not run.
    int as(const User& user, const std::function<int()>& body, std::string* out = nullptr)
    {
        int code = run_as(user, body, out);
        EXPECT_NE(code, -1) << "the child did not exit";
        EXPECT_NE(code, static_cast<int>(CHILD_CANNOT_SWITCH)) << "the child could not become the user";
        return code;
    }
};

// Writes `text` to `path` (created with `mode`, whatever the umask); 0 or -1.
inline int write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return -1;
    size_t n = fwrite(text.data(), 1, text.size(), f);
    if (fclose(f) != 0 || n != text.size())
        return -1;
    return chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// How many times `needle` stands in `text`.
inline int count_of(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

} // namespace unix_users
