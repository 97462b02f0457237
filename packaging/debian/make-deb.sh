#!/usr/bin/env bash
# Assembles the Debian package from a build folder that holds the programs (the zv_programs
# target): installs it under /usr into a staging folder, strips the programs, compresses the
# man pages, adds the copyright file and the changelog, works out Depends from the libraries
# the programs link (dpkg-shlibdeps) and writes OUTPUT_DIR/zoomvane_VERSION_ARCH.deb, whose
# path it prints. Needs dpkg-dev and binutils; runs as any user (the files are owned by root
# in the package whoever builds it).
#
# usage: make-deb.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR OUTPUT_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
for tool in dpkg-deb dpkg-shlibdeps strip; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing (scripts/deps.sh scripts/packages-deb.txt installs it)" >&2; exit 1; }
done

version="$(sed -n 's/^project(Zoomvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[[ -n "$version" ]] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
arch="$(dpkg --print-architecture)"
# The packager, as Debian's tools take it from the environment; set DEBFULLNAME and DEBEMAIL
# to a real name and address before handing the package to others.
maintainer="${DEBFULLNAME:-Zoomvane developers} <${DEBEMAIL:-zoomvane@example.org}>"
# The date of the last commit, so that the same sources give the same changelog.
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps reads the package's name from debian/control in its working folder and
# expects the files in debian/PACKAGE/ below it.
stage="$work/src/debian/zoomvane"
umask 022

DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log"
# As dh_strip does: no debugging symbols, no compiler notes.
for program in "$stage"/usr/bin/*; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$program"
done
gzip -9n "$stage"/usr/share/man/man1/*.1

doc="$stage/usr/share/doc/zoomvane"
mkdir -p "$doc"
cp "$here/copyright" "$doc/copyright"
{
  printf 'zoomvane (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Built from the sources of version %s.\n\n' "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$epoch")"
} | gzip -9n >"$doc/changelog.gz"

printf 'Source: zoomvane\n\nPackage: zoomvane\nArchitecture: any\n' >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O "$stage"/usr/bin/* 2>"$work/shlibdeps.log")" ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
shlibs="${shlibs#shlibs:Depends=}"
[[ -n "$shlibs" ]] || { echo "dpkg-shlibdeps found no libraries" >&2; exit 1; }
# Qt loads the readers of TIFF, WebP, TGA, ICNS, MNG and WBMP pictures as plugins, which no
# program links, so dpkg-shlibdeps cannot see them.
depends="$shlibs, qt6-image-formats-plugins"
# The readers of HEIF, AVIF and JPEG XL pictures open their libraries when such a picture
# comes (platform/*Reader.cpp names these files); without them the rest works, so they are
# recommended, by the packages that hold them here.
recommends=()
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
for library in libheif.so.1 libavif.so.15 libjxl.so.0.7 libjxl_threads.so.0.7; do
  owner="$(dpkg-query -S "/usr/lib/$multiarch/$library" 2>/dev/null | cut -d: -f1)" ||
    { echo "no installed package holds $library (scripts/deps.sh installs them)" >&2; exit 1; }
  [[ " ${recommends[*]} " == *" $owner "* ]] || recommends+=("$owner")
done

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: zoomvane
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: $(IFS=,; echo "${recommends[*]}" | sed 's/,/, /g')
Section: graphics
Priority: optional
Description: picture viewer that magnifies up to 100 times with sharp edges
 Zoomvane shows a picture and magnifies it up to 100 times. A learned
 dictionary of small patch pairs predicts the detail that bicubic
 interpolation loses, through a pyramid of six 2x steps computed in 64x64
 tiles as the view needs them: the window shows a preview at once and
 sharpens it while you pan and zoom.
 .
 The package also holds zoomvane-upscale, which magnifies pictures in
 batches with the viewer's results, zoomvane-train, which learns a
 dictionary from a folder of photographs, and zoomvane-quality, which
 measures what a dictionary gains.
CONTROL

deb="$out/zoomvane_${version}_${arch}.deb"
# ZV_DEB_COMPRESSION, when set, replaces dpkg-deb's compression (xz) by another (none: stored).
dpkg-deb --root-owner-group ${ZV_DEB_COMPRESSION:+-Z"$ZV_DEB_COMPRESSION"} --build "$stage" "$deb" >/dev/null
echo "$deb"
