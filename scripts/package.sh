#!/usr/bin/env bash
# Builds the Debian package build/zoomvane_VERSION_ARCH.deb and checks it with lintian:
#   1. installs the Debian packages the build needs (scripts/packages.txt) and those that
#      assemble and check the package (scripts/packages-deb.txt), with sudo when not root;
#   2. builds the programs into build/deb/ with Debian's compiler and linker flags
#      (dpkg-buildflags: hardening included);
#   3. assembles the package (packaging/debian/make-deb.sh): the programs in /usr/bin, the
#      dictionaries and their companions in /usr/share/zoomvane, the desktop entry, icons and
#      man pages, the copyright file, and Depends worked out by dpkg-shlibdeps;
#   4. runs lintian on it, which must report no errors.
# ZV_JOBS sets the build's parallel jobs (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/deps.sh" "$root/scripts/packages-deb.txt"

build="$root/build/deb"
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
flags() { dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_TESTS=OFF -DZV_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j "${ZV_JOBS:-$(nproc)}" --target zv_programs

deb="$("$root/packaging/debian/make-deb.sh" "$build" "$root/build")"
echo "== lintian"
# lintian exits non-zero on errors only (--fail-on error); warnings and notes are listed.
lintian --fail-on error --display-info --pedantic --tag-display-limit 0 "$deb"
echo "$deb: $(du -k "$deb" | cut -f1) KiB"
dpkg-deb --field "$deb" Depends
