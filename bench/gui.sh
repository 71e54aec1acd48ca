#!/usr/bin/env bash
# The desktop program on a private X display: CPU time of the idle window
# over 10 s (goal: under 1% of one core), and the time from a drop to the
# start of decoding, the output's first bytes on disk (goal: median under
# 50 ms; a queued path wakes the idle worker). Skipped when the program is
# not built.
#   BUILD=build-xyz bash bench/gui.sh    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ ! -x $build/brindlewok ]]; then
    echo "gui.sh: $build/brindlewok not built; skipped"
    exit 0
fi
export BRINDLEWOK_BUILD=$PWD/$build
export BRINDLEWOK_GUI_SCRATCH=$PWD/$build/bench-data/gui
media=$BRINDLEWOK_GUI_SCRATCH/media
[[ -s $media/short.aac ]] || python3 tests/desktop/gui/gui_test.py media "$media" >/dev/null
scripts/with-xvfb python3 bench/gui_bench.py
