# Thin wrapper over CMake. `make demo` runs the main job, `make test` the tests.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CONFIG      = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELGENAI_WERROR=ON

FUZZ_SECONDS ?= 60

.PHONY: all check-format with-tests build demo test test-asan bench fuzz tsan soak deps clean gimp test-gimp windows test-windows check-exports

all: build

deps:
	@scripts/install-deps.sh

# Every tracked C and C++ file as the repository's .clang-format lays it out.
check-format:
	@scripts/install-deps.sh tools
	scripts/check-format.sh

# The demo needs only the library, the CLI and the service: a build folder it
# creates has no tests. with-tests turns them on in the same folder, so the
# objects already built are kept.
$(BUILD)/CMakeCache.txt:
	@scripts/install-deps.sh demo
	cmake -S . -B $(BUILD) $(CONFIG) -DQELGENAI_BUILD_TESTS=OFF

with-tests:
	@if ! grep -qs '^QELGENAI_BUILD_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt; then \
	  scripts/install-deps.sh test && cmake -S . -B $(BUILD) $(CONFIG) -DQELGENAI_BUILD_TESTS=ON; fi

build: with-tests
	cmake --build $(BUILD) -j$(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target qelgenai
	$(BUILD)/bin/qelgenai demo --output demo-output

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same tests built with Clang, AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN_BUILD)/CMakeCache.txt:
	@scripts/install-deps.sh clang
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DQELGENAI_SANITIZE=address,undefined -DQELGENAI_WERROR=ON

test-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

$(BENCH_BUILD)/CMakeCache.txt:
	@scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQELGENAI_BUILD_BENCH=ON -DQELGENAI_BUILD_TESTS=OFF

bench: $(BENCH_BUILD)/CMakeCache.txt
	BUILD_DIR=$(BENCH_BUILD) scripts/bench.sh

# libFuzzer targets (Clang): replays fuzz/regressions, then fuzzes each target.
fuzz:
	@scripts/install-deps.sh clang
	scripts/fuzz.sh $(FUZZ_SECONDS)

# The concurrency tests under ThreadSanitizer.
tsan:
	@scripts/install-deps.sh clang
	scripts/tsan.sh

# 1,000 generations in a row against the reference service.
soak:
	@scripts/install-deps.sh test
	scripts/soak.sh

# The GIMP 2.10 plug-in (build/plug-ins/qelgenai/qelgenai); installs GIMP first.
gimp: with-tests
	@scripts/install-deps.sh gimp
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j$(JOBS) --target qelgenai qelgenai-gimp gimp_common_tests

# The plug-in in a headless GIMP against the reference service.
test-gimp: gimp
	cd $(BUILD) && ctest --output-on-failure -R '^(gimp_|RasterConversion|ToolValues)'

# The 64-bit Windows DLLs and programs, cross-built with mingw-w64; the tests
# run under Wine. The static dependency prefix is built once per machine.
WINDOWS_BUILD ?= build-windows

windows:
	@prefix=$$(scripts/windows-deps.sh) && prefix=$$(echo "$$prefix" | tail -n 1) && \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DQELGENAI_WINDOWS_PREFIX=$$prefix -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELGENAI_WERROR=ON
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

test-windows: windows
	scripts/test-windows.sh $(WINDOWS_BUILD) $(JOBS)

# Every name the Linux libraries export is exported by the DLLs too.
check-exports: build windows
	scripts/compare-exports.sh $(BUILD) $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD) build-fuzz build-tsan
