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

source tests/windows/wine-prefix.sh
trap stop_wine_prefix EXIT
start_wine_prefix orvane-wine-e2e

export ORVANE_E2E_SYSTEM=windows ORVANE_WINDOWS_BUILD="$build"
# One client at a time: the Windows program allows one copy per user, and the prefix has one user.
if [[ $# -gt 0 ]]; then
  node --test --test-concurrency=1 "$@" </dev/null
else
  node --test --test-concurrency=1 tests/e2e/ </dev/null
fi
