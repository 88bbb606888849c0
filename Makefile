# Front door: installs what is missing, configures, builds, runs.
JOBS      ?= $(shell nproc)
# Most tests wait on real time (ptys, timers): on 2 cores 4 at once kept a
# quarter of the CPU busy in the plain suite, half in the sanitizer one. So
# ctest runs four times as many at once as there are cores, at most 32.
TEST_JOBS ?= $(shell n=$$(($(JOBS) * 4)); [ $$n -le 32 ] || n=32; echo $$n)
BUILD     ?= build
ASAN      ?= build-asan
WINBUILD  ?= build-windows
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 3
# Line tables only: backtraces keep files and lines, and full debug info of
# optimised code was a third of the plain build's time.
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# Ninja, and each folder's sources compiled as one unit (16 files at most):
# the headers (Qt, GoogleTest, JSON) are read and instantiated once per unit,
# not once per file, which is well over a third of a build's time. The
# Windows build compiles file by file, so each file still builds on its own
# (`make BUILD=build-files UNITY=OFF build`: the same for a new Linux tree).
GENERATOR  = -G Ninja
UNITY     ?= ON
UNITY_ARGS = -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
export QT_QPA_PLATFORM ?= offscreen

# ccache, when installed, for every build folder. Paths below the tree are
# hashed relative to it, so another clone or worktree hits the same entries.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER = $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

# One clang build serves the sanitizer suite and the libFuzzer targets: every
# library with ASan and UBSan (the fuzzed ones with the fuzzers' coverage), at
# -O0 with line tables only: enough for the sanitizers' stack traces, and
# -O1 took two and a half times as long to build.
SAN_FLAGS ?= -O0 -gline-tables-only
FUZZ = $(ASAN)

.PHONY: all deps build test test-plain test-asan test-wine run demo bench clean

all: build

deps:
	@sh scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	rm -rf $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles
	cmake $(GENERATOR) -S . -B $(BUILD) $(CMAKE_ARGS) $(UNITY_ARGS) $(LAUNCHER)

$(ASAN)/CMakeCache.txt: | deps
	rm -rf $(ASAN)/CMakeCache.txt $(ASAN)/CMakeFiles
	cmake $(GENERATOR) -S . -B $(ASAN) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(UNITY_ARGS) $(LAUNCHER) \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="$(SAN_FLAGS)" -DCMAKE_CXX_FLAGS_DEBUG="$(SAN_FLAGS)" \
	  -DQV64K_SANITIZE=ON -DQV64K_FUZZ=ON -DQV64K_BENCH=OFF

# A tree configured by an older Makefile (another generator; a sanitizer tree
# without the fuzz targets) is configured afresh.
stale = $(if $(wildcard $(1)/CMakeCache.txt),$(if $(shell grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(1)/CMakeCache.txt $(2) && echo ok),,stale))
ifneq ($(call stale,$(BUILD)),)
.PHONY: $(BUILD)/CMakeCache.txt
endif
ifneq ($(call stale,$(ASAN),&& grep -q '^QV64K_FUZZ:BOOL=ON' $(ASAN)/CMakeCache.txt),)
.PHONY: $(ASAN)/CMakeCache.txt
endif

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The monitor's .ts file from its sources (a maintainer's step; the build
# only compiles the committed file). Then translate what it marks unfinished.
.PHONY: lupdate
lupdate: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target monitor_lupdate

# Test runs: `make test` runs every stage of TEST_STAGES even after a failure
# and ends with one summary, its last line "make test: N passed, N failed" (a
# new stage: `TEST_STAGES += target` further down). `make test-repeat` runs
# both suites REPEAT times beside stress-ng on every core: long, so never
# part of `make test`.
MAKEFLAGS += --no-print-directory
TEST_STAGES = test-plain test-asan fuzz-smoke
REPEAT ?= 20
REPEAT_JOBS ?= $(shell nproc)
.PHONY: asan-build test-repeat
# The sanitizer tree builds beside the plain stage, the Windows one beside the
# stages before the Wine stage, on the CPU their tests leave idle (nice 19).
PREBUILD = test-asan:asan-build $(if $(shell dpkg -L wine64 2>/dev/null),test-wine:windows)
test: deps
	@MAKE="$(MAKE)" PREBUILD="$(PREBUILD)" sh scripts/run-tests test $(TEST_STAGES)

test-repeat: deps
	@MAKE="$(MAKE)" BUILD="$(BUILD)" ASAN="$(ASAN)" REPEAT="$(REPEAT)" REPEAT_JOBS="$(REPEAT_JOBS)" \
	  sh scripts/run-tests repeat

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The times of the tests of half a second or more in the last plain run, as
# the order for fresh build folders (tests/CMakeLists.txt); ctest reads only
# names without spaces, and the failures of that run are left out.
.PHONY: test-costs
test-costs:
	sed '/^---$$/,$$d' $(BUILD)/Testing/Temporary/CTestCostData.txt | awk 'NF == 3 && $$3 >= 0.5' | sort -u >tests/ctest-costs.txt

asan-build: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)

test-asan: asan-build
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	sh bench/run-all

# The tool on this machine's display and real serial ports (the offscreen
# platform that this file sets for the tests is dropped).
run: build
	$(if $(filter file,$(origin QT_QPA_PLATFORM)),env -u QT_QPA_PLATFORM) $(BUILD)/app/qv64k

# The tool against the virtual module on a pty, with a throw-away settings home.
demo: build
	QV64K_QPA_ORIGIN="$(origin QT_QPA_PLATFORM)" BUILD="$(BUILD)" sh scripts/demo

clean:
	rm -rf $(BUILD) $(ASAN) $(WINBUILD)

# The Debian package, from the plain build; and its check: file list, unpacked
# into a temporary root, the unpacked programs run against each other.
.PHONY: package test-package install
package: build
	cd $(BUILD) && cpack -G DEB

test-package: package
	sh scripts/package-test $(BUILD)
TEST_STAGES += test-package

# Into CMAKE_INSTALL_PREFIX (default /usr/local); DESTDIR is honoured.
install: build
	cmake --install $(BUILD)

# qv64k-cli.exe for 64-bit Windows (MinGW-w64, no Qt, static runtime).
.PHONY: windows
$(WINBUILD)/CMakeCache.txt: | deps
	rm -rf $(WINBUILD)/CMakeCache.txt $(WINBUILD)/CMakeFiles
	cmake $(GENERATOR) -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release $(LAUNCHER)
ifneq ($(call stale,$(WINBUILD)),)
.PHONY: $(WINBUILD)/CMakeCache.txt
endif

windows: deps $(WINBUILD)/CMakeCache.txt
	cmake --build $(WINBUILD) -j $(JOBS)
	sh scripts/check-windows-dlls $(WINBUILD)

# The Windows build under Wine against the virtual module, when Wine is there.
test-wine: deps
	@if dpkg -L wine64 >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory build windows && sh scripts/wine-tests $(WINBUILD) $(BUILD); \
	else echo "test-wine: wine64 is not installed; the Windows build is not tested"; fi
TEST_STAGES += test-wine

# libFuzzer targets (clang, ASan+UBSan), built in the sanitizer build.
.PHONY: fuzz fuzz-build fuzz-smoke
fuzz-build: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	sh fuzz/run-fuzzers $(FUZZ) $(FUZZ_SECONDS) keep

fuzz-smoke: fuzz-build
	JOBS=$(JOBS) sh fuzz/run-fuzzers $(FUZZ) $(FUZZ_SMOKE_SECONDS)

# The long noisy-line soak: request cycles against the virtual module with
# faults drawn at random; prints the counts and resident memory.
.PHONY: soak
SOAK_CYCLES ?= 10000
SOAK_SEED ?= 1
soak: build
	cmake --build $(BUILD) -j $(JOBS) --target soak_noisy_line
	$(BUILD)/bench/hardening/soak_noisy_line --cycles $(SOAK_CYCLES) --seed $(SOAK_SEED)
