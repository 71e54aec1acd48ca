// bench_queue: the window's cost of queueing a big drop, path by path as its
// drop handler does, for two sizes: with a tail pointer each path costs the
// same however long the queue is, so 65 000 paths cost ten times 6 500.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "worker/worker.h"

// Seconds to queue `count` paths into the empty queue (emptied again after).
static double queue_seconds(int count, const std::vector<std::string>& paths)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++)
        queue_add_path(paths[i].c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worker_stop(); // discards and releases them
    return seconds;
}

int main()
{
    const int small = 6500, large = 65000, rounds = 5;
    std::vector<std::string> paths;
    for (int i = 0; i < large; i++)
        paths.push_back("/home/user/Music/Some Album/" + std::to_string(i) + " track.aac");
    double best_small = 1e9, best_large = 1e9;
    for (int r = 0; r < rounds; r++) {
        double s = queue_seconds(small, paths), l = queue_seconds(large, paths);
        best_small = s < best_small ? s : best_small;
        best_large = l < best_large ? l : best_large;
    }
    double per_small = best_small / small * 1e6, per_large = best_large / large * 1e6;
    double growth = per_large / per_small;
    printf("queue: %d paths in %.1f ms (%.2f us each), %d in %.1f ms (%.2f us each): "
           "per-path cost x%.2f for 10x the queue (goal <= 2x, constant time): %s\n",
           small, best_small * 1e3, per_small, large, best_large * 1e3, per_large, growth,
           growth <= 2.0 ? "met" : "MISSED");
    return 0;
}
