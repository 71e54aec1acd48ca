#!/usr/bin/env bash
# lintian reports no error and no warning on the package CPack made.
#   lintian_test.sh DEB_DIR
set -euo pipefail
deb=$(ls "$1"/brindlewok_*.deb)
# Its "running with root privileges" notice is no finding.
report=$(lintian --fail-on none "$deb" 2>&1 | grep -v '^running with root privileges' || true)
if grep -q '^[EW]: ' <<<"$report"; then
    echo "$report" >&2
    exit 1
fi
[[ -z $report ]] || echo "$report"
