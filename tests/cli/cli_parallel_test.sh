#!/usr/bin/env bash
# GNU parallel spreads brindlewok-cli over machines as the README shows it,
# here with the local machine as the one login (--sshlogin 2/:): the names
# go in NUL-separated, so any name passes (a space, a newline, a leading
# dash), one job per file, a few files per job, and a slice of the list on
# each job's stdin (-0 --files-from -); parallel's status counts the jobs
# that failed and its job log holds each one's status.
# Every output is checked against faad's decoding of the same input.
#   cli_parallel_test.sh CLI FIXTURES SCRATCH
set -uo pipefail
cli=$(realpath "$1")
fixtures=$(realpath "$2")
scratch=$(realpath -m "$3")
rm -rf "$scratch"
mkdir -p "$scratch/in" "$scratch/home" "$scratch/ref"
export HOME=$scratch/home # parallel keeps its own files in ~/.parallel
status=0
fail() { echo "$*" >&2; status=1; }

in=$scratch/in
# Names relative to the folder the jobs run in, so that one does begin with
# a dash.
good=("one two.aac" "new"$'\n'"line.aac" "-dash.aac" "clip.m4a" "adif.AAC")
cd "$in" || exit 1
sources=(aac/stereo_44100.aac aac/mono_8000.aac aac/stereo_22050.aac mp4/aac.mp4 aac/adif_44100.aac)
for i in "${!good[@]}"; do
    cp -- "$fixtures/${sources[i]}" "${good[i]}"
done
cp "$fixtures/aac/garbage.aac" garbage.aac # fails
echo "not audio" >notes.txt               # skipped
printf '%s\0' "${good[@]}" garbage.aac notes.txt >"$scratch/all.list"
printf '%s\0' "${good[@]}" >"$scratch/good.list"

output_of() { local f=$1; echo "$in/${f%.*}.wav"; }
check_outputs() { # WHEN
    local i out ref
    for i in "${!good[@]}"; do
        out=$(output_of "${good[i]}")
        [[ -s $out ]] || { fail "$1: no output for ${good[i]@Q}"; continue; }
        ref=$scratch/ref/$i.wav
        [[ -s $ref ]] || faad -q -o "$ref" "$fixtures/${sources[i]}" >/dev/null 2>&1 ||
            { fail "faad cannot decode ${sources[i]}"; continue; }
        cmp -s <(sox "$out" -t raw -) <(sox "$ref" -t raw -) ||
            fail "$1: ${good[i]@Q} does not hold faad's samples"
        rm -f "$out"
    done
}

# One job per file: the status is the number of files that failed or were
# skipped (here 2), and the job log says which.
parallel --will-cite --sshlogin 2/: -0 --arg-file "$scratch/all.list" --joblog "$scratch/jobs.log" \
    "$cli" --write -- {} >"$scratch/run1.out" 2>"$scratch/run1.err"
got=$?
[[ $got -eq 2 ]] || fail "one job per file: parallel's status is $got, not 2 (one failed, one skipped)"
# Job log columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
# (a newline in a name is logged as a NUL byte).
awk -F'\t' 'NR > 1 { print $7 "\t" $9 }' "$scratch/jobs.log" | tr '\0' ' ' >"$scratch/exits"
jobs=$(wc -l <"$scratch/exits")
[[ $jobs -eq 7 ]] || fail "the job log holds $jobs jobs, not 7"
for name in garbage.aac notes.txt; do
    grep -q "^1	.*$name" "$scratch/exits" || fail "the job log does not give $name exit status 1"
done
[[ $(grep -c '^0	' "$scratch/exits") -eq 5 ]] || fail "not five jobs with status 0: $(cat "$scratch/exits")"
grep -q "garbage.aac" "$scratch/run1.err" || fail "garbage.aac's failure is not on stderr"
check_outputs "one job per file"

# Three files per job, each job decoding two at once; the good files only:
# every job succeeds.
parallel --will-cite --sshlogin 2/: -0 --arg-file "$scratch/good.list" -N 3 \
    "$cli" --write -j 2 -- {} >"$scratch/run2.out" 2>"$scratch/run2.err"
got=$?
[[ $got -eq 0 ]] || fail "three files per job: parallel's status is $got, not 0: $(cat "$scratch/run2.err")"
check_outputs "three files per job"

# The shared-storage form: each job reads its slice of the NUL-separated
# list on stdin (--pipe, two names a job), with the bad file in the list.
parallel --will-cite --sshlogin 2/: --pipe --recend '\0' -N 2 --joblog "$scratch/jobs3.log" \
    "$cli" -q --write -0 --files-from - <"$scratch/all.list" >"$scratch/run3.out" 2>"$scratch/run3.err"
got=$?
# Seven names two a job: four jobs, of which the one with garbage.aac
# (beside adif.AAC) and the one with notes.txt alone fail.
[[ $got -eq 2 ]] || fail "--files-from - by --pipe: parallel's status is $got: $(cat "$scratch/run3.err")"
[[ $(($(wc -l <"$scratch/jobs3.log") - 1)) -eq 4 ]] || fail "--files-from - by --pipe: not four jobs"
[[ ! -s $scratch/run3.out ]] || fail "--quiet jobs printed: $(cat "$scratch/run3.out")"
check_outputs "--files-from - by --pipe"
exit $status
