#!/usr/bin/env bash
# The AppStream metainfo, as installed beside the desktop entry it names:
# appstreamcli validates the file and the installed tree (its launchable is
# the entry that is there, which passes desktop-file-validate), offline.
#   metainfo_test.sh BUILD_DIR SCRATCH
set -euo pipefail
build=$1
prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --pedantic "$metainfo" || status=1
appstreamcli validate-tree --no-net --pedantic "$prefix" || status=1
desktop-file-validate "$prefix/share/applications/brindlewok.desktop" || status=1
# The file is named for its component, as software centres look it up.
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[[ $(basename "$metainfo") == "$id.metainfo.xml" ]] || { echo "$metainfo is not named $id.metainfo.xml" >&2; status=1; }
# Every MIME type the entry lists, the metainfo provides, and no other.
entry=$(sed -n 's/^MimeType=//p' "$prefix/share/applications/brindlewok.desktop" | tr ';' '\n' | sed '/^$/d' | sort)
provided=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
[[ $entry == "$provided" ]] || { echo "the metainfo provides [$provided], the entry lists [$entry]" >&2; status=1; }
exit $status
