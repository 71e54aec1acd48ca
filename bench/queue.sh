#!/usr/bin/env bash
# The window's cost of queueing a big drop (bench_queue): 6 500 and 65 000
# paths, the per-path cost compared (goal: no more than 2x for 10x the
# queue, since queueing a path takes constant time).
#   BUILD=build-xyz bash bench/queue.sh    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
"$build/bench/bench_queue"
