#!/usr/bin/env bash
# A batch through brindlewok-cli against the same files decoded one by one
# (one run of the program each): the worker must take each next file at once,
# with no idle poll between the files of a batch. The inputs are generated
# here (not committed).
#   BUILD=build-xyz bash bench/cli.sh    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cli=$(realpath "$build/brindlewok-cli" 2>/dev/null || true)
[[ -x $cli ]] || { echo "cli.sh: $build/brindlewok-cli not built" >&2; exit 1; }
data=$build/bench-data/cli
mkdir -p "$data"
runs=${RUNS:-3}
count=20

# Twenty 15-second stereo files, half raw ADTS and half MP4, tones of
# different pitch so that none is a copy of another.
files=()
for ((i = 0; i < count; i++)); do
    if ((i % 2)); then ext=mp4; fmt=mp4; else ext=aac; fmt=adts; fi
    f=$data/in$i.$ext
    if [[ ! -s $f ]]; then
        ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact \
            -f lavfi -i "aevalsrc=0.5*sin(2*PI*$((300 + 37 * i))*t)|0.5*sin(2*PI*$((500 + 23 * i))*t):s=44100:d=15" \
            -c:a aac -b:a 128k -flags +bitexact -f $fmt "$f"
    fi
    files+=("in$i.$ext")
done

now() { date +%s.%N; }
best() { sort -g | head -1; }

batch=$(for ((r = 0; r < runs; r++)); do
    rm -f "$data"/*.wav
    t0=$(now)
    (cd "$data" && "$cli" "${files[@]}" >/dev/null)
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
done | best)

single=$(for ((r = 0; r < runs; r++)); do
    rm -f "$data"/*.wav
    t0=$(now)
    for f in "${files[@]}"; do
        (cd "$data" && "$cli" "$f" >/dev/null)
    done
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
done | best)
rm -f "$data"/*.wav

echo "brindlewok-cli, $count files of 15 s (10 ADTS, 10 MP4) to 16-bit WAV (best of $runs):"
echo "  one batch:          ${batch} s"
echo "  one run per file:   ${single} s"
awk -v b="$batch" -v s="$single" 'BEGIN {
    r = b / s
    printf "  batch / one by one = %.3f (goal <= 1.05): %s\n", r, (r <= 1.05 ? "met" : "MISSED") }'
