#!/usr/bin/env bash
# A release made by scripts/make-release with throw-away keys into a temporary folder: latest.json
# offers every target, SHA256SUMS holds, the bills of materials pass check_sbom.py, and the release
# check accepts the folder and refuses it once a package is altered. The Windows packages are in it
# when the windows preset has been built (build-windows/ exists), as in scripts/test-windows.
#
#   tests/release/make_release_test.sh
#
# RELEASE_BUILDS names the builds' prefix (default: build-release-test, kept for reruns); WINDOWS
# (yes or no) overrides whether the Windows packages are made.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$root/tests/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "make_release_test: $*" >&2
  exit 1
}

# A key with a password, so that the password file is what unlocks it.
printf 'throw-away password\n' >"$work/password"
printf 'throw-away password\nthrow-away password\n' |
  minisign -G -p "$work/minisign.pub" -s "$work/minisign.key" >/dev/null 2>&1
builds=${RELEASE_BUILDS:-$root/build-release-test}
windows=${WINDOWS:-no}
[[ -n ${WINDOWS:-} || ! -f $root/build-windows/CMakeCache.txt ]] || windows=yes
targets='["linux-x86_64","linux-x86_64-deb"]'
[[ $windows == no ]] ||
  targets='["linux-x86_64","linux-x86_64-deb","windows-x86_64-msi","windows-x86_64-nsis"]'

RELEASE_DIR=$work/release MINISIGN_KEY=$work/minisign.key MINISIGN_PASSWORD_FILE=$work/password \
  BASE_URL=https://updates.example.invalid/download/ NOTES="release notes" WINDOWS=$windows \
  ORVANE_UPDATE_PUBKEY=$(base64 -w0 "$work/minisign.pub") \
  RELEASE_BUILDS=$builds "$root/scripts/make-release" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "make-release failed"; }
release=$work/release

[[ "$(jq -c '.platforms | keys' "$release/latest.json")" == "$targets" ]] ||
  fail "latest.json offers $(jq -c '.platforms | keys' "$release/latest.json"), not $targets"
[[ "$(jq -r '.version + " " + .notes' "$release/latest.json")" == "0.1.0 release notes" ]] ||
  fail "latest.json's version or notes: $(jq -c . "$release/latest.json")"
jq -e '[.platforms[].url | startswith("https://updates.example.invalid/download/")] | all' \
  "$release/latest.json" >/dev/null || fail "an address is not under BASE_URL"
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
for name in $(jq -r '.platforms[].url | sub(".*/"; "")' "$release/latest.json"); do
  minisign -V -q -p "$work/minisign.pub" -m "$release/$name" || fail "$name: minisign refuses it"
done
if [[ $windows == yes ]]; then
  python3 "$here/check_sbom.py" "$release" "$builds-windows" \
    "$("$root/scripts/windows-deps" --print-prefix)"
else
  python3 "$here/check_sbom.py" "$release"
fi

check=$builds-linux/orvane-release-check
"$check" "$release/latest.json" >"$work/check" || fail "the release check refuses: $(cat "$work/check")"
[[ $(grep -c '^ok ' "$work/check") == $(jq '.platforms | length' "$release/latest.json") ]] ||
  fail "not every entry is ok: $(cat "$work/check")"
deb=$(ls "$release"/*.deb)
printf 'x' >>"$deb"
if "$check" "$release/latest.json" >"$work/check"; then fail "an altered package was accepted"; fi
grep -q "^REFUSED  linux-x86_64-deb .*: the Debian package: The signature verification failed$" \
  "$work/check" || fail "unexpected refusal: $(cat "$work/check")"

# A release that is not newer than the one before is refused, and leaves no folder behind.
if RELEASE_DIR=$work/again MINISIGN_KEY=$work/minisign.key MINISIGN_PASSWORD_FILE=$work/password \
  BASE_URL=https://updates.example.invalid/download WINDOWS=no PREVIOUS=$release/latest.json \
  ORVANE_UPDATE_PUBKEY=$(base64 -w0 "$work/minisign.pub") \
  RELEASE_BUILDS=$builds "$root/scripts/make-release" >"$work/log" 2>&1; then
  fail "a release of the same version as the previous one was made"
fi
grep -q "not newer than the previous release's 0.1.0" "$work/log" || fail "$(tail -5 "$work/log")"
[[ ! -e $work/again ]] || fail "a refused release was left in RELEASE_DIR"
echo "make_release_test: ok ($windows Windows packages)"
