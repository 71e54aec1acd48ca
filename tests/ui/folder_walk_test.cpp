// Dropped folders: the walk's order and what it leaves out, on real folders
// in the scratch area, and the window's drops of folders through the walk
// thread: the files beside a folder first, later drops after it, Stop and a
// walk held up half-way while the window goes on.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "res/resources.h"
#include "ui/folder_walk.h"
#include "ui_support.h"

using namespace ui_test;

extern "C" const char* __lsan_default_suppressions(void) { return "leak:queue_add_path\n"; }

namespace {

void make_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

void make_folder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

int collect(const char* path, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(path);
    return 0;
}

std::vector<std::string> walk(const std::string& folder, int* result = nullptr)
{
    std::vector<std::string> found;
    const FolderWalk w{collect, nullptr, &found};
    int r = folder_walk(folder.c_str(), &w);
    if (result)
        *result = r;
    return found;
}

std::vector<std::string> queued_paths()
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    std::vector<std::string> paths;
    for (QueueNode* n = work_queue.head; n; n = n->next)
        paths.push_back(n->path);
    return paths;
}

std::vector<std::string> prefixed(const std::string& root, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(root + "/" + n);
    return out;
}

class FolderWalkTest : public UiTest {
protected:
    std::string tree;    // the folder a user drops
    std::string outside; // what its links point at

    void SetUp() override
    {
        UiTest::SetUp();
        tree = root + "/drop";
        outside = root + "/outside";
        make_folder(tree);
        make_folder(outside);
        make_file(outside + "/far.aac");
    }

    void TearDown() override
    {
        drop_walk_set_hook(nullptr);
        drop_walk_cancel();
        EXPECT_EQ(drop_walk_wait(10000), 1);
        UiTest::TearDown();
    }
};

TEST_F(FolderWalkTest, TakesDecodableFilesInNameOrderDepthFirst)
{
    for (const char* name : {"b.aac", "B.mp4", "Z.m4b", "notes.txt", ".hidden.aac", "song.aac.txt", "noext",
                             "\xC3\xA9t\xC3\xA9.aac", "a.AAC"})
        make_file(tree + "/" + name);
    make_folder(tree + "/a");
    make_file(tree + "/a/z.aac");
    make_file(tree + "/a/y.M4A");
    make_folder(tree + "/.cache");
    make_file(tree + "/.cache/x.aac");
    make_folder(tree + "/album.aac"); // a folder, whatever its name
    make_file(tree + "/album.aac/inner.mp4");
    make_folder(tree + "/empty");
    ASSERT_EQ(symlink((outside + "/far.aac").c_str(), (tree + "/link out.aac").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/linked folder").c_str()), 0);
    ASSERT_EQ(symlink("b.aac", (tree + "/link in.aac").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/pipe.aac").c_str(), 0644), 0);

    int result = -9;
    // Byte order: upper case before lower case, UTF-8 after ASCII; "a" is
    // a folder and "a.AAC" sorts after it.
    EXPECT_EQ(walk(tree, &result), prefixed(tree, {"B.mp4", "Z.m4b", "a/y.M4A", "a/z.aac", "a.AAC",
                                                   "album.aac/inner.mp4", "b.aac", "\xC3\xA9t\xC3\xA9.aac"}));
    EXPECT_EQ(result, FOLDER_WALK_OK);
    // A trailing slash on the dropped folder gives the same paths.
    EXPECT_EQ(walk(tree + "/").front(), tree + "/B.mp4");
}

TEST_F(FolderWalkTest, GoesSixteenLevelsDeep)
{
    std::vector<std::string> expected;
    std::string folder = tree, rel;
    for (int level = 1; level <= FOLDER_WALK_MAX_LEVELS + 1; level++) {
        if (level > 1) {
            char name[8];
            snprintf(name, sizeof name, "l%02d", level);
            folder += "/" + std::string(name);
            rel += std::string(name) + "/";
            make_folder(folder);
        }
        make_file(folder + "/f.aac");
        if (level <= FOLDER_WALK_MAX_LEVELS)
            expected.push_back(tree + "/" + rel + "f.aac");
    }
    EXPECT_EQ(walk(tree), expected);
}

TEST_F(FolderWalkTest, StopsWhenAskedAndRefusesWhatIsNoFolder)
{
    for (const char* name : {"1.aac", "2.aac", "3.aac"})
        make_file(tree + "/" + name);
    int calls = 0;
    auto second = [](const char*, void* c) { return ++*static_cast<int*>(c) == 2 ? 1 : 0; };
    const FolderWalk stop_at_second{second, nullptr, &calls};
    EXPECT_EQ(folder_walk(tree.c_str(), &stop_at_second), FOLDER_WALK_STOPPED);
    EXPECT_EQ(calls, 2);
    // Cancelled between entries: a folder of other files is not read to its end.
    int polls = 0;
    auto cancel_third = [](void* c) { return ++*static_cast<int*>(c) >= 3 ? 1 : 0; };
    auto never = [](const char*, void*) { return 0; };
    const FolderWalk cancelled{never, cancel_third, &polls};
    EXPECT_EQ(folder_walk(tree.c_str(), &cancelled), FOLDER_WALK_STOPPED);
    EXPECT_EQ(polls, 3);

    int result = 0;
    EXPECT_TRUE(walk(tree + "/1.aac", &result).empty());
    EXPECT_EQ(result, FOLDER_WALK_NOT_A_FOLDER);
    EXPECT_TRUE(walk(root + "/missing", &result).empty());
    EXPECT_EQ(result, FOLDER_WALK_NOT_A_FOLDER);
    // A dropped link to a folder is the user's choice: it is walked.
    ASSERT_EQ(symlink(tree.c_str(), (root + "/shortcut").c_str()), 0);
    EXPECT_EQ(walk(root + "/shortcut").size(), 3u);
}

TEST_F(FolderWalkTest, AFolderDropQueuesTheFilesBesideItFirst)
{
    make_folder(tree + "/sub");
    make_file(tree + "/sub/b.aac");
    make_file(tree + "/a.mp4");
    make_file(tree + "/notes.txt");
    make_folder(root + "/nothing here");
    std::string folder = tree, empty = root + "/nothing here";
    drop({folder.c_str(), "/m/beside.aac", empty.c_str(), "/m/skip.txt", "/m/after.M4B"});
    ASSERT_EQ(drop_walk_wait(10000), 1);
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{"/m/beside.aac", "/m/after.M4B", tree + "/a.mp4",
                                                        tree + "/sub/b.aac"}));
    EXPECT_EQ(shared_status.files_total.load(), 4);

    // Only an empty folder: nothing queued.
    test_support::drop_queued_paths();
    drop({empty.c_str()});
    ASSERT_EQ(drop_walk_wait(10000), 1);
    EXPECT_TRUE(queued_paths().empty());
}

// The walk thread held at a path until the test lets it go.
std::mutex gate_mutex;
std::condition_variable gate_cv;
int gate_open = 0;
int gate_waiting = 0;
int gate_hold_at = 0; // the number of the path to hold at (1 = the first)
int gate_seen = 0;

void gate(const char*)
{
    std::unique_lock<std::mutex> lk(gate_mutex);
    if (++gate_seen != gate_hold_at)
        return;
    gate_waiting = 1;
    gate_cv.notify_all();
    gate_cv.wait(lk, [] { return gate_open != 0; });
}

void hold_walk_at(int n)
{
    std::lock_guard<std::mutex> lk(gate_mutex);
    gate_open = gate_waiting = gate_seen = 0;
    gate_hold_at = n;
    drop_walk_set_hook(gate);
}

bool walk_is_held()
{
    std::unique_lock<std::mutex> lk(gate_mutex);
    return gate_cv.wait_for(lk, std::chrono::seconds(10), [] { return gate_waiting != 0; });
}

void let_walk_go()
{
    std::lock_guard<std::mutex> lk(gate_mutex);
    gate_open = 1;
    gate_cv.notify_all();
}

TEST_F(FolderWalkTest, TheWindowGoesOnWhileAFolderIsWalkedAndLaterDropsComeAfterIt)
{
    for (const char* name : {"1.aac", "2.aac", "3.aac"})
        make_file(tree + "/" + name);
    hold_walk_at(2);
    std::string folder = tree;
    drop({folder.c_str()});
    // The drop has returned while the walk is held after its first file.
    ASSERT_TRUE(walk_is_held());
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{tree + "/1.aac"}));
    EXPECT_EQ(drop_walk_busy(), 1);
    send(MAIN_EVENT_TIMER);
    // A file dropped now waits for the folder's files.
    drop({"/m/later.aac"});
    EXPECT_EQ(queued_paths().size(), 1u);
    let_walk_go();
    ASSERT_EQ(drop_walk_wait(10000), 1);
    EXPECT_EQ(queued_paths(),
              (std::vector<std::string>{tree + "/1.aac", tree + "/2.aac", tree + "/3.aac", "/m/later.aac"}));
    // With the walk over, a file drop is queued at once again.
    drop({"/m/last.mp4"});
    EXPECT_EQ(queued_paths().back(), "/m/last.mp4");
}

TEST_F(FolderWalkTest, StopDecodingEndsAWalkUnderWayAndDropsTheRest)
{
    for (const char* name : {"1.aac", "2.aac", "3.aac", "4.aac"})
        make_file(tree + "/" + name);
    make_folder(root + "/second");
    make_file(root + "/second/5.aac");
    hold_walk_at(3);
    std::string first = tree, second = root + "/second";
    drop({first.c_str()});
    drop({second.c_str()});
    ASSERT_TRUE(walk_is_held());
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{tree + "/1.aac", tree + "/2.aac"}));
    // The stop discards what is queued, and the walk queues nothing more:
    // neither the file it was holding nor the second folder.
    command(CMD_STOP_DECODING);
    let_walk_go();
    ASSERT_EQ(drop_walk_wait(10000), 1);
    EXPECT_TRUE(queued_paths().empty());
    EXPECT_EQ(shared_status.files_total.load(), 0);
    // The next drop is walked again.
    drop_walk_set_hook(nullptr);
    drop({second.c_str()});
    ASSERT_EQ(drop_walk_wait(10000), 1);
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{root + "/second/5.aac"}));
}

TEST_F(FolderWalkTest, TenThousandFilesAreAllQueuedInOrder)
{
    enum { COUNT = 10000 };
    std::vector<std::string> expected;
    for (int i = 0; i < COUNT; i++) {
        char name[32];
        snprintf(name, sizeof name, "/track %05d.aac", (i * 7919) % COUNT); // made out of order
        make_file(tree + name);
    }
    for (int i = 0; i < COUNT; i++) {
        char name[32];
        snprintf(name, sizeof name, "/track %05d.aac", i);
        expected.push_back(tree + name);
    }
    std::string folder = tree;
    drop({folder.c_str()});
    ASSERT_EQ(drop_walk_wait(60000), 1);
    EXPECT_EQ(queued_paths(), expected);
    EXPECT_EQ(shared_status.files_total.load(), COUNT);
}

} // namespace
