#!/usr/bin/env bash
# Runs the page's tests against the Windows build: orvane.exe under Wine, in a prefix made for this
# run and removed after, with the runtime double beside it and Chromium behind it, driven over
# ChromeDriver. ORVANE_WINDOWS_BUILD names the Windows build folder (default build-windows/, with
# the runtime double built: target webview2_runtime_double); ORVANE_DEVPLATFORM the development
# platform (default build/orvane-devplatform, the Linux build's). Arguments, if any, name the test
# files to run instead of all of tests/e2e/.
set -euo pipefail

cd "$(dirname "$0")/../.."

build=${ORVANE_WINDOWS_BUILD:-build-windows}
for file in "$build/orvane.exe" "$build/tests/runtime-double/WebView2Loader.dll" \
  "${ORVANE_DEVPLATFORM:-build/orvane-devplatform}" "${CHROMIUM:-/usr/bin/chromium}" \
  "${CHROMEDRIVER:-/usr/bin/chromedriver}"; do
  if [[ ! -e "$file" ]]; then
    echo "tests/e2e: missing $file (build the client and the Windows build first: make)" >&2
    exit 1
  fi
done
for tool in wine wineserver; do
  command -v "$tool" >/dev/null || { echo "tests/e2e: $tool is not installed" >&2; exit 1; }
done
if [[ ! -d node_modules/selenium-webdriver || ! -d node_modules/chrome-remote-interface ]]; then
  echo "tests/e2e: run 'npm ci' first" >&2
  exit 1
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orvane-wine-e2e.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
# No .NET and no HTML engine in the prefix: nothing here needs them, and Wine would offer to fetch
# them.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# The null graphics driver, in the user's registry before the prefix is made: windows exist without
# a display. One server for the whole run; the prefix made with Wine's output going nowhere, since a
# service it starts would hold the output of whichever program started it.
printf '%s\n' 'WINE REGISTRY Version 2' ';; All keys relative to \\User\\S-1-5-21-0-0-0-1000' '' \
  '[Software\\Wine\\Drivers] 1700000000' '"Graphics"="null"' >"$WINEPREFIX/user.reg"
wineserver -p
wine wineboot --init >/dev/null 2>&1

export ORVANE_E2E_SYSTEM=windows ORVANE_WINDOWS_BUILD="$build"
# One client at a time: the Windows program allows one copy per user, and the prefix has one user.
if [[ $# -gt 0 ]]; then
  node --test --test-concurrency=1 "$@" </dev/null
else
  node --test --test-concurrency=1 tests/e2e/ </dev/null
fi
