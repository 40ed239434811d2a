# Wraps CMake and Ninja: `make demo` and `make check` are all a new user needs.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
GEN        := -G Ninja
PREFIX     ?= /usr/local

.PHONY: all prereqs build demo check unit e2e install sanitize torture fuzz clean bench-compare

all: build

# The Debian packages the build and the tests need, installed when missing.
prereqs:
	@sh tools/prereqs.sh

$(BUILD)/build.ninja: | prereqs
	cmake -S . -B $(BUILD) $(GEN) $(CMAKE_ARGS)

build: prereqs $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# ktr, ktr-asm and ktr-dump into $(PREFIX)/bin (DESTDIR is honoured too).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

demo: build
	@BUILD=$(BUILD) sh examples/run-demo.sh

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@test -d ../shared/realpkgs || echo "note: ../shared/realpkgs is absent, so the tests of real packages were skipped"

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -E '^(e2e|ns|lib)/'

e2e: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -R '^(e2e|ns|lib)/'
bench:: ; cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) && cmake --build build-bench -j $(JOBS) --target ktr-bench && build-bench/ktr-bench $(BENCH_ARGS)

# Whole programs beside lua5.4 and cat, one run; BEFORE=tree of an older build adds its column;
# then the program suite of bench/programs beside its Lua twins (ratios, geometric mean, worst).
bench-compare:
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build build-bench -j $(JOBS) --target ktr ktr-asm
	python3 bench/compare.py build-bench $(if $(BEFORE),--before $(BEFORE)) $(COMPARE_ARGS)
	python3 bench/suite.py build-bench $(if $(BEFORE),--before $(BEFORE)) $(SUITE_ARGS)

# AddressSanitizer and UndefinedBehaviorSanitizer, the same tests.
sanitize:
	$(MAKE) check BUILD=build-sanitize CMAKE_ARGS="$(CMAKE_ARGS) -DKTR_SANITIZE=ON"

# Every allocation and every growth collects first.
torture:
	$(MAKE) check BUILD=build-torture CMAKE_ARGS="$(CMAKE_ARGS) -DKTR_GC_TORTURE=ON"

# libFuzzer targets, built with clang; FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DKTR_FUZZ=ON -DKTR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz-loader fuzz-dump fuzz-compiler fuzz-interp fuzz-interp-diff fuzz-interp-seeds ktr-asm
	sh tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-torture build-fuzz
