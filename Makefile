# Entry points behind the README's two commands. Every target installs what it needs first
# (scripts/install-deps.sh is idempotent and quick when nothing is missing).
PRESET ?= default
BUILD_DIR = $(if $(filter default,$(PRESET)),build,build-$(PRESET))
CMAKE_ARGS ?=
CTEST_ARGS ?=
ARGS ?=
PREFIX ?= /usr/local

.PHONY: deps configure build run test install package asan tsan threads tidy bench fuzz format format-check clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET) $(CMAKE_ARGS)

build: configure
	cmake --build --preset $(PRESET)

# Builds and starts vellumix (pass switches with ARGS="--debug").
run: build
	./$(BUILD_DIR)/vellumix $(ARGS)

# Builds and runs the whole suite: unit, GUI (offscreen) and end-to-end (private Xvfb) tests,
# CTEST_JOBS at a time. Under CI (CI=true, as CI services set it, or VX_REQUIRE_XVFB=1 as .ci/run
# sets it) a test that cannot reach a display fails instead of skipping: there a skipped X or GUI
# suite means a broken machine, not a workstation without Xvfb (tests/support/display_required.h).
CTEST_JOBS ?= 2
VX_REQUIRE_XVFB ?= $(if $(filter true 1,$(CI)),1,)
test: build
	VX_REQUIRE_XVFB=$(VX_REQUIRE_XVFB) ctest --preset $(PRESET) -j $(CTEST_JOBS) $(CTEST_ARGS)

# Installs below $(PREFIX) (DESTDIR is honoured: make install DESTDIR=/tmp/stage). cmake creates
# the directories through the umask, so a restrictive one (root's 077 on some systems) would make
# them unreadable for everyone else.
install: build
	umask 022 && cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# Builds the Debian package $(BUILD_DIR)/vellumix_<version>_<arch>.deb.
package: build
	umask 022 && cmake --build $(BUILD_DIR) --target package

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

# Builds the program (no tests) with clang 16 and -Wthread-safety, in build-clang-threads: a field
# used without the lock its GUARDED_BY names, or a call without the lock its REQUIRES names, is an
# error (src/base/thread_annotations.h).
threads: deps
	cmake --preset clang-threads $(CMAKE_ARGS)
	cmake --build --preset clang-threads

# Runs the checks of .clang-tidy over src/ on the clang-threads build's compile commands.
tidy: threads
	./scripts/check-tidy.sh

bench: deps
	cmake --preset default -DVX_BUILD_BENCH=ON
	cmake --build --preset default
	@echo "benchmarks are in build/bench/ (see bench/README.md)"

# Fuzzes every parser and decoder of outside input for FUZZ_SECONDS seconds each (AFL++,
# installed on first use; findings in build-fuzz/findings/). Not part of `make test`, which only
# replays the seed corpus and the regression inputs.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz.sh

# Lays out every C++ source as .clang-format says (clang-format-14), or only checks it.
format: deps
	./scripts/check-format.sh --fix

format-check: deps
	./scripts/check-format.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-clang-threads
