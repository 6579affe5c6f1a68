# Entry points. `make` builds the client into build/orvane; `make run` and `make test` are the
# two set-up commands of the README and install what they need first; `make check` is the daily loop
# and `make check-unit` the quick one.

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The presets name no job count: cmake --build and ctest (and cmake --workflow) take it from here.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all build deps run check check-unit test test-unit test-asan test-e2e bench fuzz package \
	windows windows-package test-windows check-reproducible release test-release clean

all: build

deps:
	@scripts/install-deps

build/CMakeCache.txt:
	cmake --preset release $(CMAKE_FLAGS)

build: build/CMakeCache.txt
	cmake --build --preset release

# The page's test and format tools, as package-lock.json pins them; again when the lock changes.
node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund

run: deps
	@scripts/run-dev

# The daily loop, no apt, no Wine, no sanitizers: the release build (warnings as errors), its C++
# tests, the page's and the relays' tests under Node, and the style checks, clang-tidy only over
# what changed since origin/main (HEAD where there is none; `make test` tidies everything).
TIDY_SINCE ?= $(shell git rev-parse -q --verify origin/main || echo HEAD)
check: node_modules/.package-lock.json
	cmake --workflow --preset check
	node --test --test-reporter=dot tests/web/
	scripts/check-style build --since $(TIDY_SINCE)

# The quick loop, well under a minute on a built tree: the release build, its unit tests (no
# sockets, no processes, no window) and the format checks, without clang-tidy.
check-unit: build node_modules/.package-lock.json
	ctest --preset release -L unit
	scripts/check-style --format-only

# Everything the Linux tests need and the Windows tools (the cross compiler, Wine, the installers').
test:
	@scripts/install-deps --windows
	@scripts/test-all

# The release build's unit suites alone (check-unit adds the format checks).
test-unit: build
	ctest --preset release -L unit

test-asan:
	cmake --workflow --preset asan

test-e2e: build node_modules/.package-lock.json
	tests/e2e/run.sh

bench: deps build
	@bench/run

# FUZZ_SECONDS (per target, default 60) and FUZZ_TARGETS (default all) pass through.
fuzz:
	@scripts/install-deps --fuzz
	@JOBS=$(JOBS) tests/fuzz/run

# The .deb of the client (build-package/), built with the package kind recorded in it.
package: deps
	cmake --preset package $(CMAKE_FLAGS)
	cmake --build --preset package

# The client for 64-bit Windows (build-windows/orvane.exe), cross-compiled with mingw-w64 against
# the static libraries scripts/windows-deps builds from Debian's sources once.
windows:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/windows-deps >/dev/null
	cmake --preset windows $(CMAKE_FLAGS)
	cmake --build --preset windows

# Its installers: build-windows/orvane-<version>-x64.msi (wixl) and -x64-setup.exe (makensis).
windows-package: windows
	cmake --build --preset windows-package

# The Windows build's C++ tests and its installers, under Wine in a Wine prefix of their own.
test-windows:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/test-windows

# One commit built twice in two folders, its programs and packages compared byte for byte (four
# builds without ccache: 20 to 30 minutes on two cores, so not part of `make test`).
check-reproducible:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/windows-deps >/dev/null
	@JOBS=$(JOBS) scripts/check-reproducible

# The operator's release: every package built, signed and checked into RELEASE_DIR, with
# MINISIGN_KEY, MINISIGN_PASSWORD_FILE, BASE_URL, ORVANE_UPDATE_PUBKEY and optionally NOTES,
# PREVIOUS and WINDOWS=no (scripts/make-release says what each is).
release:
	@scripts/install-deps
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/make-release

# A release made with throw-away keys and checked (the Windows packages too once `make windows` ran).
test-release:
	@scripts/install-deps
	@JOBS=$(JOBS) tests/release/make_release_test.sh

clean:
	rm -rf build build-asan build-tsan build-debug build-dev-update build-fuzz build-package \
	  build-windows build-release-* build-release-test-*
