# Entry points. `make` builds the client into build/orvane; `make run` and `make test` are the
# two set-up commands of the README and install what they need first.

JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all build deps run test test-unit test-asan test-e2e bench fuzz package windows \
	windows-package test-windows clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake --preset release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: deps
	@scripts/run-dev

# Everything the Linux tests need and the Windows tools (the cross compiler, Wine, the installers').
test:
	@scripts/install-deps --windows
	@scripts/test-all

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake --preset asan $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-e2e: build
	npm ci --no-audit --no-fund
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
	cmake --build build-package -j $(JOBS) --target package

# The client for 64-bit Windows (build-windows/orvane.exe), cross-compiled with mingw-w64 against
# the static libraries scripts/windows-deps builds from Debian's sources once.
windows:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/windows-deps >/dev/null
	cmake --preset windows $(CMAKE_FLAGS)
	cmake --build build-windows -j $(JOBS)

# Its installers: build-windows/orvane-<version>-x64.msi (wixl) and -x64-setup.exe (makensis).
windows-package: windows
	cmake --build build-windows -j $(JOBS) --target windows-package

# The Windows build's C++ tests and its installers, under Wine in a Wine prefix of their own.
test-windows:
	@scripts/install-deps --windows
	@JOBS=$(JOBS) scripts/test-windows

clean:
	rm -rf build build-asan build-tsan build-debug build-dev-update build-fuzz build-package \
	  build-windows
