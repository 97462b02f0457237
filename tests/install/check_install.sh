#!/usr/bin/env bash
# Installs the build into a temporary prefix with `cmake --install` and checks what lands
# there: the four programs, the dictionaries, a valid desktop file listing every readable type,
# the icons and the man pages; then runs the installed batch tool, which must find its
# dictionary in share/zoomvane/ and magnify exactly as the one in the build folder does.
#
# usage: check_install.sh BUILD_DIR PICTURE
set -euo pipefail

build="$1" picture="$2"
for tool in cmake groff desktop-file-validate od awk cmp; do
  command -v "$tool" >/dev/null ||
    { echo "install: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install: $*" >&2; exit 1; }
# Runs a command with its output in the file $1; when it fails, says so with what it printed,
# since the file goes with the temporary prefix.
logged() {
  local log="$1" what="$2"
  shift 2
  "$@" >"$log" 2>&1 || fail "$what failed (status $?): $(cat "$log")"
}

logged "$prefix/install.log" "cmake --install" cmake --install "$build" --prefix "$prefix"

for program in zoomvane zoomvane-upscale zoomvane-train zoomvane-quality; do
  [[ -x "$prefix/bin/$program" ]] || fail "bin/$program is missing or not executable"
  [[ -s "$prefix/share/man/man1/$program.1" ]] || fail "the man page of $program is missing"
  logged "$prefix/groff.log" "formatting the man page of $program with groff" \
    groff -man -ww -z "$prefix/share/man/man1/$program.1"
  [[ ! -s "$prefix/groff.log" ]] ||
    fail "the man page of $program has warnings: $(cat "$prefix/groff.log")"
done
for dictionary in "$build"/*.dic "$build"/*.maps "$build"/*.best "$build"/*.art "$build"/*.art.level*; do
  name="$(basename "$dictionary")"
  cmp -s "$dictionary" "$prefix/share/zoomvane/$name" || fail "share/zoomvane/$name differs or is missing"
done
for name in SR.dic SR.maps SR.art SR.art.level2 SR.art.level3 SR.art.level4 SR.art.level5 SR.art.level6 SR.art.maps \
  Fast.dic Fast.maps Fast.art Fast.art.level2 Fast.art.level3 Fast.art.level4 \
  Fast.art.level5 Fast.art.level6 Fast.art.maps; do
  [[ -f "$prefix/share/zoomvane/$name" ]] || fail "share/zoomvane/$name is missing"
done

desktop="$prefix/share/applications/zoomvane.desktop"
[[ -f "$desktop" ]] || fail "share/applications/zoomvane.desktop is missing"
logged "$prefix/desktop.log" "desktop-file-validate of zoomvane.desktop" \
  desktop-file-validate "$desktop"
mime="$(sed -n 's/^MimeType=//p' "$desktop")"
for type in image/png image/jpeg image/bmp image/gif image/tiff image/webp; do
  [[ ";$mime" == *";$type;"* ]] || fail "MimeType= lacks $type: $mime"
done
grep -qx 'Exec=zoomvane %f' "$desktop" || fail "Exec= does not start zoomvane with a file"
grep -qx 'Icon=zoomvane' "$desktop" || fail "Icon= does not name zoomvane"

icons="$prefix/share/icons/hicolor"
grep -q '<svg' "$icons/scalable/apps/zoomvane.svg" || fail "the scalable icon is missing"
for size in 16 24 32 48 64 128 256; do
  png="$icons/${size}x${size}/apps/zoomvane.png"
  [[ -f "$png" ]] || fail "the ${size}x${size} icon is missing"
  # Width and height from the PNG header, big-endian at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ "$width" == "$size" && "$height" == "$size" ]] ||
    fail "the ${size}x${size} icon is $width x $height"
done

# The installed tool finds SR.dic in share/zoomvane/ (nothing beside it in bin/) and gives
# the bytes the build's tool gives with the SR.dic beside it. A small picture keeps it quick.
logged "$prefix/upscale.log" "the build's zoomvane-upscale" \
  "$build/zoomvane-upscale" -q -s 0.1 "$picture" -o "$prefix/small.png"
logged "$prefix/upscale.log" "the build's zoomvane-upscale" \
  "$build/zoomvane-upscale" -q -s 4 "$prefix/small.png" -o "$prefix/built.png"
logged "$prefix/upscale.log" "the installed zoomvane-upscale" \
  "$prefix/bin/zoomvane-upscale" -s 4 "$prefix/small.png" -o "$prefix/installed.png"
if grep -q 'SR.dic' "$prefix/upscale.log"; then
  fail "the installed tool did not find its dictionary: $(cat "$prefix/upscale.log")"
fi
cmp -s "$prefix/built.png" "$prefix/installed.png" ||
  fail "the installed tool magnifies differently from the build's"
echo "install: layout, desktop file, icons, man pages and the installed dictionary lookup are right"
