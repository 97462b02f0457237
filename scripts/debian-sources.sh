# shellcheck shell=bash
# Shared by the scripts that fetch training content from Debian packages; source it.
#
# fetch_packages OUT PACKAGE...: downloads each package (without installing it) into OUT/debs,
# unpacks it once into OUT/extracted/PACKAGE and keeps its copyright file as
# OUT/licences/PACKAGE.copyright.
fetch_packages() {
  local out="$1" pkg dir
  shift
  mkdir -p "$out/debs" "$out/extracted" "$out/licences"
  for pkg in "$@"; do
    dir="$out/extracted/$pkg"
    if [[ -d "$dir" ]]; then
      # Unpacked by an earlier run: its licence must still be kept.
      [[ -f "$out/licences/$pkg.copyright" ]] ||
        cp "$dir/usr/share/doc/$pkg/copyright" "$out/licences/$pkg.copyright"
      continue
    fi
    if ! compgen -G "$out/debs/${pkg}_*.deb" >/dev/null; then
      # Package lists may be missing on a fresh machine: refresh them once and try again.
      (cd "$out/debs" && apt-get download -q "$pkg" 2>/dev/null) ||
        { apt-get update -qq && (cd "$out/debs" && apt-get download -q "$pkg"); }
    fi
    rm -rf "$dir.partial"
    mkdir -p "$dir.partial"
    dpkg-deb -x "$(compgen -G "$out/debs/${pkg}_*.deb" | head -1)" "$dir.partial"
    mv "$dir.partial" "$dir"
    cp "$dir/usr/share/doc/$pkg/copyright" "$out/licences/$pkg.copyright"
  done
}

# check_source OUT PACKAGE PATH SHA256 CALLER: fails, naming the file, unless the unpacked
# PACKAGE holds PATH with that SHA-256.
check_source() {
  local source="$1/extracted/$2/$3"
  if [[ ! -f "$source" ]]; then
    echo "$5: $2 no longer holds $3" >&2
    return 1
  fi
  if [[ "$(sha256sum "$source" | cut -d' ' -f1)" != "$4" ]]; then
    echo "$5: $2/$3 differs from the recorded file" >&2
    return 1
  fi
}
