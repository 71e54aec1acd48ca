#!/usr/bin/env bash
# CPack makes the Debian package of the built tree: every file in the place
# Debian's tools look for it (the completions folder as bash-completion's
# pkg-config file says), and the dependencies dpkg-shlibdeps computed plus
# the libav packages the programs open at run time. Leaves the package in
# OUT for the lintian and install tests.
#   package_contents_test.sh BUILD_DIR OUT
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/brindlewok_*.deb)
status=0
fail() { echo "$*" >&2; status=1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "brindlewok_${version}_${arch}.deb" ]] || fail "package named $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$out/contents"
completions=$(pkg-config --variable=completionsdir bash-completion)
for f in /usr/bin/brindlewok /usr/bin/brindlewok-cli \
    /usr/share/applications/brindlewok.desktop \
    /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/brindlewok.png \
    /usr/share/metainfo/org.example.brindlewok.metainfo.xml \
    /usr/share/man/man1/brindlewok.1.gz /usr/share/man/man1/brindlewok-cli.1.gz \
    "$completions/brindlewok" "$completions/brindlewok-cli" \
    /usr/share/doc/brindlewok/copyright /usr/share/doc/brindlewok/changelog.gz \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/brindlewok/brindlewok-tags.so"; do
    grep -qxF "$f" "$out/contents" || fail "not in the package: $f"
done

# Each shared library the programs (and the tags module) link comes from a
# package in Depends, and so does each libav library they open by name at
# run time (the names as the programs hold them), directly or through those
# packages' own dependencies (libtag1v5 brings libtag1v5-vanilla's library).
owner_of() {
    local p
    for p in "$1" "$(realpath "$1")" "${1#/usr}" "/usr$1"; do
        dpkg-query -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1 && return
    done
    return 1
}
library_path() { ldconfig -p | awk -v lib="$1" '$1 == lib { print $NF; exit }'; }
depends=$(dpkg-deb -f "$deb" Depends)
list_names() { tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//; s/^ *//; s/ *$//' | sed '/^$/d'; }
direct=" $(list_names <<<"$depends" | tr '\n' ' ')"
reached=$direct
for d in $direct; do
    reached+=" $(dpkg-query -W -f='${Depends}' "$d" 2>/dev/null | list_names | tr '\n' ' ')"
done
reached+=" "
for program in brindlewok brindlewok-cli lib/brindlewok/brindlewok-tags.so; do
    for lib in $(objdump -p "$build/$program" | awk '$1 == "NEEDED" { print $2 }'); do
        owner=$(owner_of "$(library_path "$lib")") || { fail "$lib: no package owns it"; continue; }
        [[ $reached == *" $owner "* ]] || fail "$program links $lib from $owner, which the Depends do not bring: $depends"
    done
done
opened=$(strings "$build/brindlewok-cli" | grep -E '^lib(avformat|avcodec|avutil|swresample)\.so\.[0-9]+$' | sort -u)
[[ $(wc -l <<<"$opened") -eq 4 ]] || fail "expected four libav names in brindlewok-cli, found: $opened"
for lib in $opened; do
    owner=$(owner_of "$(library_path "$lib")") || { fail "$lib: no package owns it"; continue; }
    [[ $reached == *" $owner "* ]] || fail "brindlewok-cli opens $lib from $owner, which the Depends do not bring: $depends"
done
exit $status
