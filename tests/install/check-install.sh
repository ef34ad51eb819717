#!/usr/bin/env bash
# Installs the build into a scratch root, as the package lays it out (/usr, /etc), and checks what
# lands there: the programs, the launcher, the icons, the metainfo, the manual pages and
# tavrelctl's completion; the launcher and the metainfo against the desktop's own validators where
# they are installed; the manual pages against groff's warnings; the installed tavrelctl against
# the simulated switcher; and the service tavreld with check-service.sh, beside this script, its
# maintainer scripts taken from DEB_DIR.
#
# Usage: check-install.sh CMAKE BUILD_DIR APP_ID VERSION DEB_DIR
set -euo pipefail

cmake=$1 build=$2 id=$3 version=$4 deb_dir=$5
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

DESTDIR=$scratch "$cmake" --install "$build" --prefix /usr >"$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; exit 1; }

share=$prefix/share
for program in tavrel tavrelctl tavrel-sim tavreld; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
completion=$share/bash-completion/completions/tavrelctl
for file in "$desktop" "$metainfo" "$share/icons/hicolor/scalable/apps/$id.svg" "$completion" \
    "$share/doc/tavrel/copyright"; do
    [ -s "$file" ] || fail "${file#"$prefix"/} is not installed"
done

# Each PNG is where the icon theme looks for its size, and is that size (the width and height of
# the PNG header, big-endian at bytes 16 and 20).
for size in 16 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -s "$png" ]; then
        fail "the ${size}x${size} icon is not installed"
        continue
    fi
    header=($(od -An -tu1 -N24 "$png"))
    [ "${header[*]:1:3}" = "80 78 71" ] || fail "${png#"$prefix"/} is not a PNG file"
    width=$(((header[18] << 8) | header[19]))
    height=$(((header[22] << 8) | header[23]))
    [ "$width.$height" = "$size.$size" ] ||
        fail "${png#"$prefix"/} is ${width}x$height, not ${size}x$size"
done

# The launcher starts an installed program and shows the installed icon; the metainfo names the
# launcher and this version as its latest release.
if [ -s "$desktop" ]; then
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line does not start an installed program"
    [ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "the launcher's Icon is not $id"
fi
if [ -s "$metainfo" ]; then
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not name $id.desktop as its launchable"
    latest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
    [ "$latest" = "$version" ] || fail "the metainfo's latest release is $latest, not $version"
fi
changelog=$share/doc/tavrel/changelog.Debian.gz
[ -s "$changelog" ] || changelog=$share/doc/tavrel/changelog.Debian
if [ -s "$changelog" ]; then
    head -n 1 < <(gzip -dcf "$changelog") | grep -q "^tavrel ($version-" ||
        fail "the Debian changelog does not start with version $version"
else
    fail "share/doc/tavrel/changelog.Debian(.gz) is not installed"
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate finds fault with the launcher"
else
    echo "SKIP: desktop-file-validate is not installed (package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli finds fault with the metainfo"
    # The metainfo together with the launcher and the icons it finds beside it.
    appstreamcli validate-tree --no-net "$scratch" ||
        fail "appstreamcli finds fault with the installed tree"
else
    echo "SKIP: appstreamcli is not installed (package appstream)"
fi

# Manual pages: all four there, each in its section, and groff has nothing to say about them.
for page in tavrel.1 tavrelctl.1 tavrel-sim.1 tavreld.8; do
    name="${page%.*}(${page##*.})"
    file=$share/man/man${page##*.}/$page.gz
    [ -s "$file" ] || file=${file%.gz}
    if [ ! -s "$file" ]; then
        fail "the manual page $name is not installed"
        continue
    fi
    if command -v groff >/dev/null; then
        warnings=$(gzip -dcf "$file" | groff -man -ww -z 2>&1) || fail "groff cannot read $name"
        [ -z "$warnings" ] || fail "groff warns about $name: $warnings"
    fi
done
command -v groff >/dev/null || echo "SKIP: groff is not installed; the manual pages are not read"

# Completion: commands, their words, option values and files, as bash would ask for them.
if [ -s "$completion" ]; then
    mkdir "$scratch/files" && touch "$scratch/files/hall-a.json"
    completions=$(cd "$scratch" && bash -c '
        . "$1"
        complete -p tavrelctl >/dev/null || { echo "no completion registered"; exit; }
        ask() {
            COMP_WORDS=("$@")
            COMP_CWORD=$(($# - 1))
            COMPREPLY=()
            _tavrelctl
            echo "$* => ${COMPREPLY[*]}"
        }
        ask tavrelctl ed
        ask tavrelctl --json edid ""
        ask tavrelctl --port COM1 edid write ""
        ask tavrelctl --port ""
        ask tavrelctl --quiet --framing ""
        ask tavrelctl restore files/ha
        ask tavrelctl preset ""
        ask tavrelctl backup x --e
    ' bash "$completion" 2>&1)
    expected="tavrelctl ed => edid
tavrelctl --json edid  => read write check decode templates make edit
tavrelctl --port COM1 edid write  => 1 2 3 4 5 6 7 8
tavrelctl --port  => COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 sim
tavrelctl --quiet --framing  => classic fast
tavrelctl restore files/ha => files/hall-a.json
tavrelctl preset  => save recall
tavrelctl backup x --e => --edid"
    # --port also offers the serial devices under /dev, which differ between machines.
    completions=$(sed 's/^\(tavrelctl --port  => .* sim\) .*/\1/' <<<"$completions")
    [ "$completions" = "$expected" ] ||
        fail "tavrelctl's completion differs:$(diff <(echo "$expected") <(echo "$completions"))"
fi

# The installed tavrelctl, on the simulated switcher: its eight routes, as they start.
expected=$(for n in 1 2 3 4 5 6 7 8; do echo "HDMI Out$n -> HDMI In $n"; done)
if status=$(cd "$scratch" && "$prefix/bin/tavrelctl" --dir "$scratch" --port sim status 2>&1); then
    [ "$status" = "$expected" ] || fail "the installed tavrelctl --port sim status printed:
$status"
else
    fail "the installed tavrelctl --port sim status failed: $status"
fi

bash "$here/check-service.sh" "$scratch" "$deb_dir" || fail "the service's files are not right"

if ((failures)); then
    exit 1
fi
echo "The installed tree is complete."
