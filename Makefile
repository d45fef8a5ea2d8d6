# kestrel: the two everyday commands are `make run` and `make test`.
# Each first installs whatever Debian/Ubuntu packages are missing.

PRESET_DIR := build/release
KESTREL    := $(PRESET_DIR)/cmd/kestrel/kestrel

.PHONY: all deps configure build run test install package test-asan check-hostile fuzz-build fuzz bench \
        bench-hostile bench-hostile-deep bench-jobs clean windows-deps windows test-windows smoke-windows dist-windows

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake --preset release

build: configure
	cmake --build --preset release

run: build
	@echo "Built: $(KESTREL) (desktop program), $(PRESET_DIR)/cmd/kestrel-scan/kestrel-scan (command line)"
	$(KESTREL)

test: build
	ctest --preset release

# Installs the programs, manual pages, bash completion, desktop entry and icon under PREFIX
# (default /usr/local); DESTDIR=/some/root stages them there instead.
PREFIX ?= /usr/local
install: build
	cmake --install $(PRESET_DIR) --prefix $(PREFIX)

# The Debian package, build/release/kestrel_<version>_<arch>.deb, with its dependencies found by
# dpkg-shlibdeps. Install it with: sudo apt install ./build/release/kestrel_*.deb
package: build
	cd $(PRESET_DIR) && cpack -G DEB

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang).
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# Hostile-input checks: the unit tests in a clang build with AddressSanitizer, UndefinedBehavior-
# Sanitizer and libFuzzer instrumentation, then every fuzz target for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

check-hostile: fuzz-build
	ctest --preset fuzz
	scripts/run-fuzzers.sh $(FUZZ_SECONDS)

# Long fuzzing: make fuzz FUZZ_SECONDS=1800
fuzz: fuzz-build
	scripts/run-fuzzers.sh $(FUZZ_SECONDS)

# Benchmarks (release build, tests off): the whole-file table (large HWP and HWPX documents and
# a folder of 1,000 small ones, generated in a temporary folder), then the detector's kernels.
bench: deps
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/whole_file_bench
	build/bench/bench/kernels_bench --benchmark_min_time=0.2
	build/bench/bench/inflate_bench --benchmark_min_time=0.2
	build/bench/bench/script_bench --benchmark_min_time=0.2

# Crafted hostile files of at most 1 MiB each, and a sparse compound file of 8 GiB: wall time and
# peak memory of AnalyzeFile per file, against 5 s (the sparse file: 5 s of CPU time per GiB) and
# 64 MiB.
bench-hostile: deps
	cmake --preset bench
	cmake --build --preset bench --target hostile_bench
	build/bench/bench/hostile_bench

# The same files with the report's deep section (kestrel-scan --deep), against the same targets.
bench-hostile-deep: deps
	cmake --preset bench
	cmake --build --preset bench --target hostile_bench
	build/bench/bench/hostile_bench --deep

# kestrel-scan -j 2 against -j 1 over the folder of 1,000 small documents: at least 1.6 times as fast;
# the default number of jobs no slower than -j 1 on 100,000 tiny documents and at least 0.8 of
# -j <processors> on the folder.
bench-jobs: deps
	cmake --preset bench
	cmake --build --preset bench --target whole_file_bench kestrel-scan
	bench/jobs_bench.sh build/bench

# 64-bit Windows, cross-built on Debian with mingw-w64 and tested under Wine. The first run builds
# Qt for Windows into ~/.cache/kestrel (see scripts/build-windows-deps.sh); later runs reuse it.
WINDOWS_DIR := build/windows
LINUX_SCAN  := $(CURDIR)/$(PRESET_DIR)/cmd/kestrel-scan/kestrel-scan
# WINDOWS_UI=OFF leaves out kestrel.exe and with it the Qt build.
WINDOWS_UI  ?= ON

windows-deps:
	@scripts/install-windows-deps.sh

# kestrel.exe, kestrel-scan.exe and the test programs.
windows: windows-deps
	prefixes=$$(scripts/build-windows-deps.sh $(if $(filter OFF,$(WINDOWS_UI)),--without-qt)) && \
	  cmake --preset windows -DKESTREL_WINDOWS_PREFIXES="$$prefixes" -DKESTREL_LINUX_SCAN=$(LINUX_SCAN) \
	    -DKESTREL_BUILD_UI=$(WINDOWS_UI)
	cmake --build --preset windows

# The test programs that do not need Qt and the command-line tests, under Wine (a private prefix in
# build/windows/wine); kestrel-scan.exe is compared with the Linux kestrel-scan on the corpus.
test-windows: windows configure
	cmake --build --preset release --target kestrel-scan
	ctest --preset windows -LE wine-ui

# kestrel.exe under Wine in Xvfb: its window, a real drop, the copy button, a screenshot
# (build/windows/kestrel_smoke_drop.png).
smoke-windows: windows
	ctest --preset windows -L wine-ui

# dist/kestrel-<version>-win64.zip: the window with the DLLs and plugins it needs, and kestrel-scan.exe;
# dist/kestrel-<version>-win64-setup.exe: the same as an installer. Both are then tried under Wine.
dist-windows: windows
	scripts/dist-windows.sh $(WINDOWS_DIR) dist
	tests/windows/dist_test.sh dist $(WINDOWS_DIR)/wine

clean:
	rm -rf build
