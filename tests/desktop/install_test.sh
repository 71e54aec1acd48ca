#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry and its icons where
# a desktop finds them, and the installed entry passes desktop-file-validate
# and names the MIME type of every kind of file the window takes.
#   install_test.sh BUILD_DIR SCRATCH
set -euo pipefail
build=$1
prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/brindlewok share/applications/brindlewok.desktop \
         share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/brindlewok.png; do
  [[ -s "$prefix/$f" ]] || { echo "not installed: $f" >&2; status=1; }
done
[[ -x "$prefix/bin/brindlewok" ]] || { echo "bin/brindlewok is not executable" >&2; status=1; }
desktop-file-validate "$prefix/share/applications/brindlewok.desktop" || status=1
grep -qx 'Exec=brindlewok %F' "$prefix/share/applications/brindlewok.desktop" || { echo "Exec line is not 'brindlewok %F'" >&2; status=1; }
# Open With offers the program for every name the window takes: the type
# that the system's MIME database gives each of them is in the entry.
entry_types=";$(sed -n 's/^MimeType=//p' "$prefix/share/applications/brindlewok.desktop")"
for ext in aac mp4 m4a m4b; do
  type=$(awk -F: -v glob="*.$ext" '$3 == glob { print $2; exit }' /usr/share/mime/globs2)
  [[ -n $type ]] || { echo "the MIME database has no type for *.$ext" >&2; status=1; continue; }
  [[ $entry_types == *";$type;"* ]] || { echo "MimeType lacks $type (*.$ext)" >&2; status=1; }
done
exit $status
