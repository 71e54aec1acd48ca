#!/usr/bin/env bash
# The benchmark table: every output format and file type, MP4, the program
# against the `faad` command and ffmpeg, peak memory, start-up and batches,
# measured side by side in one run. The machine is shared and noisy, so
# every verdict is a ratio: each timed run sits between two runs of its
# reference (or alternates with it), and the median over the rounds is kept.
# The inputs are generated here (not committed).
#   ROUNDS=7 BUILD=build-xyz bash bench/table.sh    (defaults: 5, build)
#   ONLY='WAV 16|MP4' bash bench/table.sh           only the DecodeJob rows matching
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
rounds=${ROUNDS:-5}
driver=$build/bench/bench_decode
cli=$(realpath "$build/brindlewok-cli" 2>/dev/null || true)
for tool in "$driver" "$cli"; do
    [[ -x $tool ]] || { echo "table.sh: $tool not built" >&2; exit 1; }
done
for tool in ffmpeg faad /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "table.sh: $tool is needed" >&2; exit 1; }
done
data=$(realpath -m "$build/bench-data/table")
mkdir -p "$data/batch"

# --- inputs ---------------------------------------------------------------
# One minute of stereo 128 kbit/s ADTS (tones over pink noise, so that the
# encoder spends its bits); ADTS frames stand alone, so concatenations make
# the 10- and 60-minute files.
one=$data/one_minute.aac
if [[ ! -s $one ]]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y \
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
mp4=$data/ten_minutes_mp4.mp4
if [[ ! -s $mp4 ]]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$ten" -c:a copy -fflags +bitexact \
        -movflags +faststart "$mp4"
fi
second=$data/one_second.aac
if [[ ! -s $second ]]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact \
        -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=1" \
        -c:a aac -b:a 128k -flags +bitexact -f adts "$second"
fi
# Twenty 30-second stereo files, half ADTS and half MP4, each its own tones.
batch=()
for ((i = 0; i < 20; i++)); do
    if ((i % 2)); then ext=mp4; fmt=mp4; else ext=aac; fmt=adts; fi
    f=$data/batch/in$i.$ext
    if [[ ! -s $f ]]; then
        ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact \
            -f lavfi -i "aevalsrc=0.5*sin(2*PI*$((300 + 37 * i))*t)|0.5*sin(2*PI*$((500 + 23 * i))*t):s=44100:d=30" \
            -c:a aac -b:a 128k -flags +bitexact -f $fmt "$f"
    fi
    batch+=("in$i.$ext")
done

# --- helpers --------------------------------------------------------------
now() { date +%s.%N; }
# Wall time of a command, in seconds, its output discarded.
wall() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1 || true
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a / b }'; }
seconds_of() { sed -n 's/.* seconds=\([0-9.]*\).*/\1/p'; }
clean_ten() { rm -f "$data"/ten_minutes.{wav,aif,au} "$data"/ten_minutes_mp4.wav "$data"/faad.wav "$data"/ffmpeg.wav; }
bare() { "$driver" bare "$ten" 2>/dev/null | seconds_of; }
verdict() { # verdict VALUE GOAL: "met" when VALUE <= GOAL
    awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "missed") }'
}
declare -A samples # row -> newline-separated ratios

# --- one DecodeJob per format and file type against the bare loop ---------
# label|input|format|file type|goal
job_rows=(
    "WAV 16-bit|$ten|1|1|1.05"
    "WAV 24-bit|$ten|2|1|1.05"
    "WAV 32-bit|$ten|3|1|1.05"
    "WAV 32-bit float|$ten|4|1|1.05"
    "WAV dithered (format 6)|$ten|6|1|1.05"
    "WAV noise-shaped heavy (format 9)|$ten|9|1|1.10"
    "AIFF 16-bit|$ten|1|2|1.05"
    "AIFF-C float|$ten|4|2|1.05"
    "Sun AU 24-bit|$ten|2|3|1.05"
    "DEC AU 16-bit|$ten|1|4|1.05"
    "MP4 input, WAV 16-bit|$mp4|1|1|1.10"
)
if [[ -n ${ONLY:-} ]]; then
    kept=()
    for row in "${job_rows[@]}"; do [[ ${row%%|*} =~ $ONLY ]] && kept+=("$row"); done
    job_rows=("${kept[@]}")
fi
bare_seconds=""
for ((r = 0; r < rounds; r++)); do
    # Forward in even rounds, backward in odd ones.
    order=()
    for ((k = 0; k < ${#job_rows[@]}; k++)); do order+=($k); done
    if ((r % 2)); then
        rev=(); for ((k = ${#order[@]} - 1; k >= 0; k--)); do rev+=("${order[k]}"); done; order=("${rev[@]}")
    fi
    before=$(bare)
    bare_seconds+="$before"$'\n'
    for k in "${order[@]}"; do
        IFS='|' read -r label input format type goal <<<"${job_rows[k]}"
        t=$("$driver" job "$input" "$format" "$type" 2>/dev/null | seconds_of)
        clean_ten
        after=$(bare)
        bare_seconds+="$after"$'\n'
        samples[$k]+="$(awk -v t="$t" -v a="$before" -v b="$after" 'BEGIN { printf "%.6f", 2 * t / (a + b) }')"$'\n'
        before=$after
    done
done
bare_median=$(printf '%s' "$bare_seconds" | median)

# --- whole programs on the 10-minute file ---------------------------------
if [[ -z ${ONLY:-} ]]; then
cli_faad=""; cli_ffmpeg=""; cli_bare=""
# The program runs in the data folder, where no Brindlewok.ini is.
run_cli() { cd "$data" && wall "$cli" --format 16 --type wav "$@"; }
run_faad() { wall faad -q -o "$data/faad.wav" "$ten"; }
run_ffmpeg() { wall ffmpeg -nostdin -v error -y -i "$ten" "$data/ffmpeg.wav"; }
for ((r = 0; r < rounds; r++)); do
    if ((r % 2)); then
        c=$(run_cli ten_minutes.aac); f=$(run_faad); g=$(run_ffmpeg)
    else
        g=$(run_ffmpeg); f=$(run_faad); c=$(run_cli ten_minutes.aac)
    fi
    b=$(bare)
    clean_ten
    cli_faad+="$(ratio "$c" "$f")"$'\n'
    cli_ffmpeg+="$(ratio "$c" "$g")"$'\n'
    cli_bare+="$(ratio "$c" "$b")"$'\n'
done

# --- peak memory: the program on a 1- and a 60-minute file ----------------
peak_kb() { # peak_kb FILE
    (cd "$data" && /usr/bin/time -f "%M" "$cli" --format 16 --type wav "$(basename "$1")" 2>&1 >/dev/null | tail -1)
    rm -f "${1%.aac}.wav"
}
rss_one=$(peak_kb "$one")
rss_sixty=$(peak_kb "$sixty")

# --- start-up: a 1-second file --------------------------------------------
start_cli=""; start_faad=""; start_ratio=""
for ((r = 0; r < 4 * rounds + 1; r++)); do
    if ((r % 2)); then
        c=$(run_cli one_second.aac)
        f=$(wall faad -q -o "$data/faad.wav" "$second")
    else
        f=$(wall faad -q -o "$data/faad.wav" "$second")
        c=$(run_cli one_second.aac)
    fi
    start_cli+="$c"$'\n'; start_faad+="$f"$'\n'; start_ratio+="$(ratio "$c" "$f")"$'\n'
done
rm -f "$data/one_second.wav" "$data/faad.wav"

# --- a batch of 20 files ---------------------------------------------------
have_jobs=0
if "$cli" --help 2>/dev/null | grep -q -- '--jobs'; then have_jobs=1; fi
batch_run() { (cd "$data/batch" && wall "$cli" --format 16 --type wav "$@" "${batch[@]}"); rm -f "$data"/batch/*.wav; }
ffmpeg_batch() {
    wall sh -c "cd '$data/batch' && for f in ${batch[*]}; do ffmpeg -nostdin -v error -y -i \$f \${f%.*}.wav || exit 1; done"
    rm -f "$data"/batch/*.wav
}
b_one=""; b_j1=""; b_j4=""; b_j0=""; b_speedup=""
for ((r = 0; r < rounds; r++)); do
    if ((r % 2)); then
        g=$(ffmpeg_batch); s=$(batch_run)
    else
        s=$(batch_run); g=$(ffmpeg_batch)
    fi
    b_one+="$(ratio "$s" "$g")"$'\n'
    if ((have_jobs)); then
        # The -j 4 run sits between two -j 1 runs: the machine's speed drifts
        # by tens of percent within a second.
        j1=$(batch_run -j 1); j4=$(batch_run -j 4); j1_after=$(batch_run -j 1); j0=$(batch_run -j 0)
        j1_mean=$(awk -v a="$j1" -v b="$j1_after" 'BEGIN { printf "%.6f\n", (a + b) / 2 }')
        b_j1+="$(ratio "$j1" "$g")"$'\n'
        b_j4+="$(ratio "$j4" "$g")"$'\n'
        b_j0+="$(ratio "$j0" "$g")"$'\n'
        b_speedup+="$(ratio "$j1_mean" "$j4")"$'\n'
    fi
done

fi

# --- the table -------------------------------------------------------------
cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; $rounds rounds."
echo "Input: 10-minute 128 kbit/s stereo ADTS, 44.1 kHz. Release build ($build)."
echo
echo "| measurement | figure | goal | |"
echo "|---|---|---|---|"
printf '| bare libfaad loop, file in memory, no output | 1.00x (median %.2f s) | reference | |\n' "$bare_median"
for ((k = 0; k < ${#job_rows[@]}; k++)); do
    IFS='|' read -r label input format type goal <<<"${job_rows[k]}"
    m=$(printf '%s' "${samples[$k]}" | median)
    printf '| %s | %.3fx bare | <= %.2fx | %s |\n' "$label" "$m" "$goal" "$(verdict "$m" "$goal")"
done
if [[ -n ${ONLY:-} ]]; then exit 0; fi
m=$(printf '%s' "$cli_faad" | median)
printf '| brindlewok-cli, WAV 16-bit | %.3fx the `faad` command | <= 0.80x | %s |\n' "$m" "$(verdict "$m" 0.80)"
printf '| brindlewok-cli, WAV 16-bit | %.3fx bare | | |\n' "$(printf '%s' "$cli_bare" | median)"
printf '| brindlewok-cli, WAV 16-bit | %.3fx `ffmpeg -i x.aac x.wav` | | |\n' "$(printf '%s' "$cli_ffmpeg" | median)"
awk -v a="$rss_one" -v b="$rss_sixty" 'BEGIN {
    printf "| peak memory, brindlewok-cli, 1-minute file | %.1f MiB | <= 12 MiB | %s |\n", a / 1024, (a <= 12 * 1024 ? "met" : "missed")
    printf "| peak memory, brindlewok-cli, 60-minute file | %.1f MiB (%+.2f MiB) | within 1 MiB | %s |\n", b / 1024, (b - a) / 1024, (b - a <= 1024 && a - b <= 1024 ? "met" : "missed") }'
printf '| start-up, 1-second file | %.3fx the `faad` command (median %.0f ms against %.0f ms) | | |\n' \
    "$(printf '%s' "$start_ratio" | median)" "$(printf '%s' "$start_cli" | median | awk '{ print $1 * 1000 }')" \
    "$(printf '%s' "$start_faad" | median | awk '{ print $1 * 1000 }')"
printf '| 20 files (30 s each, half MP4), one at a time | %.3fx ffmpeg one after another | < 1x | %s |\n' \
    "$(printf '%s' "$b_one" | median)" "$(verdict "$(printf '%s' "$b_one" | median)" 0.999999)"
if ((have_jobs)); then
    for row in "1|$b_j1" "4|$b_j4" "0|$b_j0"; do
        m=$(printf '%s' "${row#*|}" | median)
        printf '| 20 files, `-j %s` | %.3fx ffmpeg one after another | < 1x | %s |\n' "${row%%|*}" "$m" "$(verdict "$m" 0.999999)"
    done
    m=$(printf '%s' "$b_speedup" | median)
    printf '| 20 files, `-j 4` speed-up over `-j 1` | %.2fx | >= 3x with 4 free cores | %s |\n' "$m" \
        "$(awk -v v="$m" 'BEGIN { print (v >= 3 ? "met" : "missed") }')"
else
    for j in 1 4 0; do echo "| 20 files, \`-j $j\` | not available | | |"; done
fi
