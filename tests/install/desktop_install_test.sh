#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what the desktop needs from it: the
# executable, the desktop entry and the AppStream metadata (both valid by the desktop's own
# validators), the icons at their sizes, the manual page and the package documents.
# Usage: desktop_install_test.sh <build dir> <application identifier>
set -euo pipefail

build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

desktop="$prefix/share/applications/$id.desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"

[[ -x "$prefix/bin/orvane" ]] || fail "bin/orvane is missing or not executable"
for file in "$desktop" "$metainfo" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" \
  "$prefix/share/man/man1/orvane.1.gz" "$prefix/share/doc/orvane/copyright" \
  "$prefix/share/doc/orvane/changelog.gz"; do
  [[ -f "$file" ]] || fail "${file#"$prefix"/} is missing"
done

# Each PNG is as large as the folder it lies in says (width and height from the IHDR chunk).
for size in 16 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [[ ! -f "$png" ]]; then
    fail "the ${size} px icon is missing"
    continue
  fi
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [[ "$width x $height" == "$size x $size" ]] || fail "the ${size} px icon is $width x $height"
done

if [[ -f "$desktop" ]]; then
  out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
  [[ -z "$out" ]] || fail "desktop-file-validate says: $out"
  # The shell sets the window's WM_CLASS instance and icon name to the identifier.
  for line in "Exec=orvane" "Icon=$id" "StartupWMClass=$id"; do
    grep -qx "$line" "$desktop" || fail "the desktop entry lacks $line"
  done
fi

if [[ -f "$metainfo" ]]; then
  out="$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
  grep -q '<release version="0.1.0"' "$metainfo" || fail "the metadata lists no 0.1.0 release"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree complete and valid"
