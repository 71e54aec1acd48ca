#!/usr/bin/env bash
# MP4 decoding speed: the 10-minute ADTS file of bench/decode.sh muxed into
# MP4, one DecodeJob writing a 16-bit WAV against a bare libfaad loop over
# the same track's samples in memory, and peak memory of the job.
#   BUILD=build-xyz bash bench/decode_mp4.sh    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
driver=$build/bench/bench_decode_mp4
[[ -x $driver ]] || { echo "decode_mp4.sh: $driver not built" >&2; exit 1; }
data=$build/bench-data/decode
runs=${RUNS:-7}

ten=$data/ten_minutes.aac
if [[ ! -s $ten ]]; then
    echo "decode_mp4.sh: making the inputs with bench/decode.sh first"
    BUILD=$build RUNS=1 bash bench/decode.sh >/dev/null
fi
mp4=$data/ten_minutes.mp4
if [[ ! -s $mp4 ]]; then
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$ten" -c:a copy -fflags +bitexact \
        -movflags +faststart "$mp4"
fi

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
best() { sort -g | head -1; }

# The two are run in turn, so that a slow spell of the machine touches both.
bare_times=""
job_times=""
for ((i = 0; i < runs; i++)); do
    bare_times+="$("$driver" bare "$mp4" 2>/dev/null | field seconds)"$'\n'
    job_times+="$("$driver" job "$mp4" | field seconds)"$'\n'
    rm -f "${mp4%.mp4}.wav"
done
bare=$(printf '%s' "$bare_times" | best)
job=$(printf '%s' "$job_times" | best)
rss=$("$driver" job "$mp4" | field maxrss_kb); rm -f "${mp4%.mp4}.wav"
# The same job on the ADTS file, to tell the container's share from the
# writer's.
raw_driver=$build/bench/bench_decode
raw=""
if [[ -x $raw_driver ]]; then
    raw=$(for ((i = 0; i < runs; i++)); do "$raw_driver" job "$ten" | field seconds; rm -f "${ten%.aac}.wav"; done | best)
fi

echo "10-minute stereo 128 kbit/s AAC in MP4 to a 16-bit WAV (best of $runs):"
echo "  bare libfaad loop over the samples in memory: ${bare} s"
echo "  DecodeJob:                                    ${job} s"
awk -v j="$job" -v b="$bare" 'BEGIN { printf "  job / bare loop = %.3f (goal <= 1.10)\n", j / b }'
if [[ -n $raw ]]; then
    echo "  DecodeJob on the same frames as ADTS:         ${raw} s"
    awk -v j="$job" -v r="$raw" 'BEGIN { printf "  MP4 job / ADTS job = %.3f\n", j / r }'
fi
echo "  peak resident memory of the job: ${rss} KB"
