#!/usr/bin/env bash
# Runs the page's tests: those that need no window (tests/web/) under Node, then the real client
# window under a private X server, driven over WebDriver and read from the accessibility bus of a
# private D-Bus session; then the same again as a Wayland client of a private weston
# (tests/e2e/start-weston). ORVANE_E2E_DISPLAYS chooses the passes ("x11 wayland" by default). Runs
# the given test files in the window, or all of tests/web/ and tests/e2e/. Needs no display and no
# input; ORVANE_BIN and ORVANE_DEVPLATFORM name the binaries (default build/orvane and
# build/orvane-devplatform). With UPDATE_DOCS_SCREENSHOTS=1 the README's screenshots in
# docs/screenshots/ are refreshed from the X11 pass.
set -euo pipefail

cd "$(dirname "$0")/../.."

displays=${ORVANE_E2E_DISPLAYS:-x11 wayland}
for bin in "${ORVANE_BIN:-build/orvane}" "${ORVANE_DEVPLATFORM:-build/orvane-devplatform}" /usr/bin/WebKitWebDriver /usr/bin/Xvfb \
  $([[ $displays != *wayland* ]] || echo /usr/bin/weston /usr/bin/weston-debug); do
  if [[ ! -x "$bin" ]]; then
    echo "tests/e2e: missing $bin (build the client first: make)" >&2
    exit 1
  fi
done
if [[ ! -x /usr/bin/dbus-daemon || ! -x /usr/libexec/at-spi-bus-launcher ]] ||
  ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "tests/e2e: the accessibility bus or pyatspi is missing (scripts/install-deps)" >&2
  exit 1
fi
if [[ ! -d node_modules/selenium-webdriver ]]; then
  echo "tests/e2e: run 'npm ci' first" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
weston_pid=""
cleanup() {
  [[ -z "$weston_pid" ]] || kill "$weston_pid" 2>/dev/null || true
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
  echo "tests/e2e: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1

# One window at a time: the machine is small and the clients would compete for it. Every pass runs
# to the end; any failing fails the run.
status=0
if [[ $# -eq 0 ]]; then
  echo "== the page without a window"
  node --test tests/web/ </dev/null || status=1
fi
for display in $displays; do
  case $display in
    x11)
      echo "== the window on X11"
      node --test --test-concurrency=1 "${@:-tests/e2e/}" </dev/null || status=1
      ;;
    wayland)
      echo "== the window on Wayland"
      read -r socket weston_pid < <(tests/e2e/start-weston "$work/weston")
      ORVANE_E2E_DISPLAY=wayland WAYLAND_DISPLAY=$socket \
        node --test --test-concurrency=1 "${@:-tests/e2e/}" </dev/null || status=1
      kill "$weston_pid" 2>/dev/null || true
      weston_pid=""
      ;;
    *)
      echo "tests/e2e: no display named $display (x11, wayland)" >&2
      exit 2
      ;;
  esac
done
[[ $status -eq 0 ]] || exit $status

if [[ "${UPDATE_DOCS_SCREENSHOTS:-}" == 1 ]]; then
  mkdir -p docs/screenshots
  for name in login home-update-hint overlay-update-required overlay-maintenance; do
    cp "tests/e2e/screenshots/$name.png" "docs/screenshots/$name.png"
  done
fi
