#!/usr/bin/env bash
# The package on a fresh Debian 12 root: scripts/check-package with the
# package this tree made (77, skipped, without root or the mirror).
#   install_test.sh SOURCE_DIR DEB_DIR
set -euo pipefail
exec bash "$1/scripts/check-package" "$(ls "$2"/brindlewok_*.deb)"
