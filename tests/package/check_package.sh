#!/usr/bin/env bash
# The installed program, checked from its Debian package:
#  - the package is built from an existing build (scripts/package.sh BUILD_DIR) and lintian
#    finds no error in it (its warnings are printed);
#  - extracted with dpkg-deb -x, the desktop entry passes desktop-file-validate and the
#    AppStream metadata `appstreamcli validate --no-net`; the icons are there at their sizes;
#    the entry, the metadata, the icons and the binary name each other consistently; the
#    newest release and the manual page carry the program's version; the manual page renders
#    without warnings and describes every option `orlune --help` lists;
#  - the extracted binary runs --version, --help (the same text as the build's binary),
#    --list-ports (on the JACK server of scripts/jack.sh), an export in a library temperament
#    (the compiled-in table and texts) and its window (on Xvfb: the window icon is set and no
#    button icon is missing), with the source and build trees out of reach: every run is
#    traced (strace) and fails on any file access into them, and as root the trees are also
#    covered by an empty folder (a private mount namespace) while it runs.
#
#   tests/package/check_package.sh BUILD_DIR
#
# Exits non-zero on the first failure, saying what failed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
cd "$repo"

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: tests/package/check_package.sh BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd -P)
app_id=io.github.orlune.Orlune

fail() {
    echo "package check FAILED: $*" >&2
    exit 1
}

for tool in dpkg-deb lintian desktop-file-validate appstreamcli strace xprop xwininfo man file; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/deps.sh installs it)"
done

work=$(mktemp -d)
case "$work/" in "$repo/"* | "$build/"*) fail "the temporary folder $work lies inside the trees" ;; esac
window_job=""
# shellcheck source=scripts/jack.sh
source scripts/jack.sh
# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh
# The process of that name among the descendants of a process (the traced program runs a few
# levels below the job that started it).
descendant() {
    local pids=("$1") next parent child
    while [ ${#pids[@]} -gt 0 ]; do
        next=()
        for parent in "${pids[@]}"; do
            for child in $(pgrep -P "$parent"); do
                if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = "$2" ]; then
                    echo "$child"
                    return 0
                fi
                next+=("$child")
            done
        done
        pids=("${next[@]}")
    done
    return 1
}
cleanup() {
    if [ -n "$window_job" ]; then
        kill "$(descendant "$window_job" orlune)" 2>/dev/null || true
        wait "$window_job" 2>/dev/null || true
    fi
    orlune_jack_stop
    orlune_xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

echo "--- Building the package from $build"
deb=$(scripts/package.sh "$build" | tail -n 1) || fail "scripts/package.sh $build"
[ -f "$deb" ] || fail "scripts/package.sh printed no package path"
version=$(dpkg-deb -f "$deb" Version)
echo "package: $deb (version $version)"

echo "--- lintian"
lintian_rc=0
lintian --fail-on error --display-level ">=warning" "$deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
cat "$work/lintian.txt"
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors (exit $lintian_rc)"
echo "lintian: no errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

echo "--- Installed files"
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/orlune
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
man_page=$root/usr/share/man/man1/orlune.1.gz
for f in "$bin" "$desktop" "$metainfo" "$man_page" "$root/usr/share/doc/orlune/copyright" \
    "$root/usr/share/doc/orlune/changelog.gz" \
    "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
    [ -f "$f" ] || fail "the package lacks ${f#"$root"}"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
for size in 48 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$png" ] || fail "the package lacks the ${size} px icon"
    file -b "$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "${png#"$root"} is not a $size x $size RGBA PNG: $(file -b "$png")"
done
# The names that tie the files together.
grep -qx "Exec=orlune" "$desktop" || fail "the desktop entry does not start orlune"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's icon is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $app_id.desktop"
grep -q "<binary>orlune</binary>" "$metainfo" || fail "the metadata does not provide orlune"
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the metadata's newest release is '$newest', the program's version $version"
zcat "$root/usr/share/doc/orlune/changelog.gz" | head -n 1 | grep -q "^orlune ($version) " ||
    fail "the changelog does not start with version $version"
zcat "$man_page" | grep -q "^\.TH ORLUNE 1 .*\"Orlune $version\"" ||
    fail "the manual page's title line does not name Orlune $version"
# The screenshot the metadata shows is a file of the repository.
shot=$(sed -n 's|.*<image type="source"[^>]*>https://raw.githubusercontent.com/orlune/orlune/main/\(.*\)</image>.*|\1|p' "$metainfo")
[ -n "$shot" ] || fail "the metadata has no screenshot in the repository"
[ -f "$repo/$shot" ] || fail "the metadata's screenshot $shot is not in the repository"
man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page renders with warnings: $man_warnings"

echo "--- The binary's references"
if strings -a "$bin" | grep -F -e "$repo" -e "$build" >"$work/paths.txt"; then
    fail "the binary holds paths into the trees: $(head -n 5 "$work/paths.txt")"
fi
readelf -d "$bin" | grep -E "RPATH|RUNPATH" && fail "the binary carries a library search path"
ldd "$bin" >"$work/ldd.txt" || fail "ldd $bin"
grep -q "not found" "$work/ldd.txt" && fail "libraries not found: $(grep 'not found' "$work/ldd.txt")"
if grep -F -e "$repo" -e "$build" "$work/ldd.txt"; then fail "a library resolves into the trees"; fi

echo "--- Running the packaged binary with the trees out of reach"
orlune_jack_start || fail "no JACK server"
display=${ORLUNE_TEST_DISPLAY:-}
if [ -z "$display" ]; then
    orlune_xvfb_start || fail "no Xvfb"
    display=$ORLUNE_TEST_DISPLAY
fi
home=$work/home
mkdir -p "$home/data" "$work/empty"
# The trees to hide: the repository (which holds build/ and build-package/) and the build,
# wherever it is.
hidden=("$repo")
case "$build/" in "$repo/"*) ;; *) hidden+=("$build") ;; esac
hide=0
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    hide=1
else
    echo "(not root: the trees stay visible; the trace alone checks that nothing is read there)"
fi
clean_env=(PATH=/usr/bin:/bin HOME="$home" ORLUNE_HOME="$home/data" LANG=C.UTF-8
    ORLUNE_MIDI_API=jack DISPLAY="$display")
if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then clean_env+=(JACK_DEFAULT_SERVER="$JACK_DEFAULT_SERVER"); fi
# Runs "$@" (after a label) from the fake home with a clean environment, its file accesses
# traced into $work/trace.LABEL, the trees hidden when possible.
isolated() {
    local label=$1
    shift
    local cmd=(strace -f -qq -s 4096 -e trace=%file -o "$work/trace.$label" env -i "${clean_env[@]}" "$@")
    if [ "$hide" -eq 1 ]; then
        # shellcheck disable=SC2016 # expanded by the inner shell, after the mounts
        (cd "$home" && exec unshare --mount --propagation private -- bash -c '
            empty=$1 n=$2
            shift 2
            for ((i = 0; i < n; i++)); do mount --bind "$empty" "$1" || exit 97; shift; done
            exec "$@"' _ "$work/empty" "${#hidden[@]}" "${hidden[@]}" "${cmd[@]}")
    else
        (cd "$home" && exec "${cmd[@]}")
    fi
}
# Fails when the run of that label touched a path in the trees.
untouched() {
    [ -s "$work/trace.$1" ] || fail "run $1 left no trace"
    if grep -F -e "$repo" -e "$build" "$work/trace.$1" >"$work/touched.txt"; then
        fail "run $1 reached into the trees: $(head -n 5 "$work/touched.txt")"
    fi
}

if [ "$hide" -eq 1 ]; then
    seen=$(isolated hidden ls -A "$repo") || fail "cannot hide $repo"
    [ -z "$seen" ] || fail "the repository is still visible while hidden: $seen"
fi

out=$(isolated version "$bin" --version) || fail "orlune --version exits $?"
untouched version
[ "$out" = "Orlune $version" ] || fail "orlune --version prints '$out'"

isolated help "$bin" --help >"$work/help.txt" || fail "orlune --help exits $?"
untouched help
"$build/src/orlune" --help >"$work/help.build.txt"
cmp -s "$work/help.txt" "$work/help.build.txt" || fail "the packaged --help differs from the build's"
options=$(grep -oE -- '--[a-z0-9][a-z0-9-]*' "$work/help.txt" | sort -u)
[ -n "$options" ] || fail "orlune --help lists no option"
man_text=$(zcat "$man_page")
for option in $options; do
    # roff spells every hyphen of an option \-
    grep -qF -- "${option//-/\\-}" <<<"$man_text" || fail "the manual page lacks $option"
done

isolated ports "$bin" --list-ports >"$work/ports.txt" 2>&1 || fail "orlune --list-ports exits $?: $(cat "$work/ports.txt")"
untouched ports
{ grep -qx "inputs:" "$work/ports.txt" && grep -qx "outputs:" "$work/ports.txt"; } ||
    fail "orlune --list-ports prints: $(cat "$work/ports.txt")"

isolated export "$bin" --temperament "Werckmeister III (1691)" --tonic D --export-scl "$home/w3.scl" \
    >"$work/export.txt" 2>&1 || fail "the export exits $?: $(cat "$work/export.txt")"
untouched export
grep -q "Werckmeister III" "$home/w3.scl" || fail "the export does not name its temperament"
[ "$(grep -cE '^ *[0-9]+\.[0-9]+' "$home/w3.scl")" -eq 12 ] || fail "the export is not twelve pitches"

# The window: started in the background, found among the top-level windows by the class the
# desktop entry names (so that desktops match it to the entry), then closed.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"
isolated window "$bin" >"$work/window.txt" 2>&1 &
window_job=$!
window=""
for _ in $(seq 600); do
    for id in $(xwininfo -display "$display" -root -children 2>/dev/null |
        sed -n "s/^ *\(0x[0-9a-f]*\) .*(\"orlune\" \"$wm_class\").*/\1/p"); do
        if xwininfo -display "$display" -id "$id" | grep -q "Map State: IsViewable"; then
            window=$id
        fi
    done
    [ -n "$window" ] && break
    kill -0 "$window_job" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || fail "no window of class $wm_class appeared: $(cat "$work/window.txt";
    xwininfo -display "$display" -root -children)"
orlune_pid=$(descendant "$window_job" orlune) || fail "the traced orlune is not found"
icon=$(xprop -display "$display" -id "$window" _NET_WM_ICON)
grep -q "Icon (48 x 48)" <<<"$icon" || fail "the window has no 48 x 48 icon: $(head -c 200 <<<"$icon")"
kill -TERM "$orlune_pid"
window_rc=0
wait "$window_job" || window_rc=$? # strace exits as its program did
window_job=""
[ "$window_rc" -eq 0 ] || fail "the window exits $window_rc on SIGTERM: $(cat "$work/window.txt")"
untouched window
log=$home/.local/share/Orlune/logs/orlune.log
[ -f "$log" ] || fail "the window wrote no log"
if grep -E "Ikon ikkje funne|application icon cannot" "$log"; then
    fail "the window misses icons"
fi

echo "package check: OK$([ "$hide" -eq 1 ] && echo " (the trees hidden while the binary ran)")"
