#!/usr/bin/env bash
# Assembles the Debian package from the build with packaging/debian/make-deb.sh (what
# scripts/package.sh runs after its own build) and checks what the package holds: the four
# programs in /usr/bin, stripped; the dictionaries, their companions and drawings' chains in
# /usr/share/zoomvane; the desktop entry, the icons and the compressed man pages; a
# machine-readable copyright file whose licences all have their paragraph; and Depends worked
# out from the linked libraries.
#
# usage: check_deb.sh BUILD_DIR
set -euo pipefail

build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "deb: $*" >&2; exit 1; }

# Stored instead of compressed with xz: the same contents, in a fraction of the time.
deb="$(ZV_DEB_COMPRESSION=none "$root/packaging/debian/make-deb.sh" "$build" "$out")"
[[ "$(basename "$deb")" =~ ^zoomvane_[0-9.]+_[a-z0-9]+\.deb$ ]] || fail "unexpected name $deb"
dpkg-deb --contents "$deb" >"$out/contents"
dpkg-deb --extract "$deb" "$out/root"

has() { grep -q " \./$1\$" "$out/contents" || fail "$1 is missing"; }
for program in zoomvane zoomvane-upscale zoomvane-train zoomvane-quality; do
  has "usr/bin/$program"
  has "usr/share/man/man1/$program.1.gz"
  grep -q "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" "$out/contents" ||
    fail "usr/bin/$program is not an executable owned by root"
  ! readelf -S "$out/root/usr/bin/$program" | grep -q '\.debug_' || fail "$program is not stripped"
done
for dictionary in "$build"/*.dic "$build"/*.maps "$build"/*.best "$build"/*.art "$build"/*.art.level*; do
  name="$(basename "$dictionary")"
  cmp -s "$dictionary" "$out/root/usr/share/zoomvane/$name" ||
    fail "usr/share/zoomvane/$name differs or is missing"
done
has usr/share/zoomvane/SR.dic
for name in SR.maps SR.art SR.art.level2 SR.art.level3 SR.art.level4 SR.art.level5 SR.art.level6 SR.art.maps \
  Fast.dic Fast.maps Fast.art Fast.art.level2 Fast.art.level3 Fast.art.level4 \
  Fast.art.level5 Fast.art.level6 Fast.art.maps; do
  has "usr/share/zoomvane/$name"
done
has usr/share/applications/zoomvane.desktop
has usr/share/icons/hicolor/scalable/apps/zoomvane.svg
has usr/share/icons/hicolor/48x48/apps/zoomvane.png
has usr/share/doc/zoomvane/changelog.gz
outside="$(grep -v -E ' \./(usr/((bin|share)/.*)?)?$' "$out/contents" || true)"
[[ -z "$outside" ]] || fail "files outside /usr/bin and /usr/share: $outside"

copyright="$out/root/usr/share/doc/zoomvane/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
for files in '\*' 'data/SR.dic' 'data/SR.art'; do
  grep -q "^Files: $files" "$copyright" || fail "the copyright file has no Files: $files paragraph"
done
# Every shipped dictionary is named in a Files field (which may go on over indented lines).
named=" $(awk '/^Files:/ { files = 1; sub(/^Files:/, ""); print; next }
  files && /^ / { print; next } { files = 0 }' "$copyright" | tr -s ' \n' '  ') "
for dictionary in "$build"/*.dic "$build"/*.maps "$build"/*.best "$build"/*.art "$build"/*.art.level*; do
  name="data/$(basename "$dictionary")"
  [[ "$named" == *" $name "* ]] || fail "the copyright file has no Files paragraph for $name"
done
# Every licence a Files paragraph names has a paragraph of its own with its text.
while read -r licence; do
  awk -v want="License: $licence" 'start && /^ / { found = 1 } { start = $0 == want && !inside }
    /^$/ { inside = 0; next } { inside = 1 } END { exit !found }' "$copyright" ||
    fail "the copyright file lacks the text of $licence"
done < <(awk '/^Files:/ { files = 1 } /^$/ { files = 0 } files && /^License:/ { print $2 }' \
  "$copyright" | sort -u)

depends="$(dpkg-deb --field "$deb" Depends)"
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-image-formats-plugins; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done
echo "deb: $(basename "$deb") holds the programs, dictionaries, desktop entry, icons, man pages and copyright; Depends: $depends"
