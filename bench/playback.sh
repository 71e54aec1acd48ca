#!/usr/bin/env bash
# CPU cost of playback per second of audio, through ALSA's default PCM into a
# private PulseAudio null sink.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BRINDLEWOK_BUILD:-build}/bench/bench_playback
if [[ ! -x "$bin" ]]; then
  echo "bench/playback.sh: $bin not built" >&2
  exit 1
fi
scripts/with-pulse "$bin" "${1:-20}"
