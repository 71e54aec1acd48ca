#!/usr/bin/env bash
# The desktop program starts on a private X display (no window manager),
# shows one 130 by 130 window titled Brindlewok, and ends on SIGTERM with
# status 0. Every process started here is ended here.
#   smoke_test.sh PROGRAM SCRATCH
set -euo pipefail
program=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/config" "$scratch/run"
chmod 700 "$scratch/run"

xvfb_pid=
app_pid=
finish() {
  [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && wait "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

# Xvfb picks a free display and writes its number to the pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$display_fd" display_number || { echo "Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

(cd "$scratch" && exec "$program") >"$scratch/program.log" 2>&1 &
app_pid=$!

window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Brindlewok$' | head -n 1) || true
if [[ -z "$window" ]]; then
  echo "no window titled Brindlewok within 10 s" >&2
  cat "$scratch/program.log" >&2
  exit 1
fi
geometry=$(xwininfo -id "$window")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
if [[ "$width" != 130 || "$height" != 130 ]]; then
  echo "window is ${width}x${height}, not 130x130" >&2
  exit 1
fi
count=$(xdotool search --onlyvisible --name '^Brindlewok$' | wc -l)
if [[ "$count" != 1 ]]; then
  echo "$count visible windows titled Brindlewok" >&2
  exit 1
fi

kill -TERM "$app_pid"
status=0
timeout 5 tail --pid="$app_pid" -f /dev/null || { echo "still running 5 s after SIGTERM" >&2; exit 1; }
wait "$app_pid" || status=$?
app_pid=
if [[ $status -ne 0 ]]; then
  echo "ended with status $status" >&2
  cat "$scratch/program.log" >&2
  exit 1
fi
echo "window 130x130 on $DISPLAY, ended on SIGTERM with status 0"
