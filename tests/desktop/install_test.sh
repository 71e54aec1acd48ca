#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry and its icons where
# a desktop finds them, and the installed entry passes desktop-file-validate.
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
exit $status
