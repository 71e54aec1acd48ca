#!/usr/bin/env bash
# Raw AAC decoding speed and memory: one DecodeJob writing a 16-bit WAV
# against a bare libfaad loop over the same bytes in memory and against the
# `faad` command writing the same WAV; peak memory for a 1-minute and a
# 60-minute file. The inputs are generated here (not committed).
#   BUILD=build-xyz bash bench/decode.sh    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
driver=$build/bench/bench_decode
[[ -x $driver ]] || { echo "decode.sh: $driver not built" >&2; exit 1; }
data=$build/bench-data/decode
mkdir -p "$data"
runs=${RUNS:-7}

# One minute of stereo 128 kbit/s ADTS (tones over pink noise, so that the
# encoder spends its bits), concatenated into the longer files: ADTS frames
# stand alone, so a concatenation is a valid stream.
one=$data/one_minute.aac
if [[ ! -s $one ]]; then
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "anoisesrc=color=pink:amplitude=0.08:sample_rate=44100:duration=60:seed=7" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" \
        -f lavfi -i "sine=frequency=1234:sample_rate=44100:duration=60" \
        -filter_complex "[0][1]amix=inputs=2:normalize=0[l];[0][2]amix=inputs=2:normalize=0[r];[l][r]amerge=inputs=2" \
        -c:a aac -b:a 128k -fflags +bitexact -f adts "$one"
fi
concat() { # concat OUT COUNT
    [[ -s $1 ]] && return 0
    : >"$1.tmp"
    for ((i = 0; i < $2; i++)); do cat "$one" >>"$1.tmp"; done
    mv "$1.tmp" "$1"
}
ten=$data/ten_minutes.aac
sixty=$data/sixty_minutes.aac
concat "$ten" 10
concat "$sixty" 60

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
best() { sort -g | head -1; }

# The two are run in turn, so that a slow spell of the machine touches both.
bare_times=""
job_times=""
for ((i = 0; i < runs; i++)); do
    bare_times+="$("$driver" bare "$ten" 2>/dev/null | field seconds)"$'\n'
    job_times+="$("$driver" job "$ten" | field seconds)"$'\n'
    rm -f "${ten%.aac}.wav"
done
bare=$(printf '%s' "$bare_times" | best)
job=$(printf '%s' "$job_times" | best)
faad_time=$(for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e" faad -q -o "$data/faad.wav" "$ten" 2>&1 >/dev/null | tail -1
    rm -f "$data/faad.wav"
done | best)

rss_one=$("$driver" job "$one" | field maxrss_kb); rm -f "${one%.aac}.wav"
rss_sixty=$("$driver" job "$sixty" | field maxrss_kb); rm -f "${sixty%.aac}.wav"

echo "10-minute stereo 128 kbit/s ADTS to a 16-bit WAV (best of $runs):"
echo "  bare libfaad loop in memory: ${bare} s"
echo "  DecodeJob:                   ${job} s"
echo "  faad -o:                     ${faad_time} s"
awk -v j="$job" -v b="$bare" -v f="$faad_time" 'BEGIN {
    printf "  job / bare loop = %.3f (goal <= 1.10)\n", j / b
    printf "  job / faad      = %.3f (goal < 1)\n", j / f }'
echo "Peak resident memory of a DecodeJob:"
echo "  1-minute file:  ${rss_one} KB"
echo "  60-minute file: ${rss_sixty} KB"
awk -v a="$rss_one" -v b="$rss_sixty" 'BEGIN { printf "  60-minute / 1-minute = %.3f (goal: the same)\n", b / a }'
