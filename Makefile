# Thin wrapper around CMake; every target installs missing packages first.
JOBS  := $(shell nproc)
BUILD ?= build
BENCH_BUILD ?= build-bench
RUN_BUILD ?= build-run
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
CLANG_BUILD ?= build-clang

.PHONY: deps test tsan release clang format format-check bench run install clean

deps:
	@scripts/install-deps --check >/dev/null || scripts/install-deps

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Every test program labelled "threaded" where it is declared (the core's and the application's),
# with the helpers they start, built and run under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZARVO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target threaded_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L '^threaded$$'

# Release with warnings as errors: everything builds (benchmarks too) and every test runs again.
release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZARVO_WERROR=ON -DZARVO_BENCH=ON
	cmake --build $(RELEASE_BUILD) -j$(JOBS)
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j$(JOBS)

# The core library built by clang as well (Debian's clang-19).
clang: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
	cmake --build $(CLANG_BUILD) -j$(JOBS) --target zarvo_modules

# One layout for every C++ source and header (the root .clang-format, Debian's clang-format 14);
# test fixtures are data and stay as they are. `make format` rewrites, `make format-check` only
# lists what differs and fails.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.hpp' | grep -v '/fixtures/')
format-check: deps
	@clang-format-14 --dry-run --Werror $(FORMAT_FILES)

format: deps
	@clang-format-14 -i $(FORMAT_FILES)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTS=OFF -DZARVO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	@for b in $(BENCH_BUILD)/zarvo-core/*_bench $(BENCH_BUILD)/app/app_*_bench; do echo "== $$b"; $$b || exit 1; done
	@echo "== bench/desktop.sh"; bench/desktop.sh $(BENCH_BUILD)

# The desktop application, built optimised and without the test sanitizers, started in the
# foreground; it needs an X11 (or XWayland) display and ends at once without one.
run: deps
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_TESTS=OFF
	cmake --build $(RUN_BUILD) -j$(JOBS) --target zarvo-pos zarvo-web-extension
	$(RUN_BUILD)/app/zarvo-pos

# A user-writable installation that updates itself: make install PREFIX=$$HOME/.local/opt/zarvo
PREFIX ?= $(HOME)/.local/opt/zarvo
install: deps
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_TESTS=OFF
	cmake --build $(RUN_BUILD) -j$(JOBS) --target zarvo-pos zarvo-web-extension
	cmake --install $(RUN_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(RUN_BUILD) $(TSAN_BUILD) $(RELEASE_BUILD) $(CLANG_BUILD)
