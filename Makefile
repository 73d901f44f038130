# Thin wrapper around CMake; every target installs missing packages first.
JOBS  := $(shell nproc)
BUILD ?= build
BENCH_BUILD ?= build-bench

.PHONY: deps test bench clean

deps:
	@scripts/install-deps --check >/dev/null || scripts/install-deps

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTS=OFF -DZARVO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	@for b in $(BENCH_BUILD)/zarvo-core/*_bench $(BENCH_BUILD)/app/app_*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
