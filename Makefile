# The two commands of the README:
#   make demo    install what is missing, build, run the tool on the sample
#   make check   install what is missing, build, run every test
# Everything else here is a step of those two.

JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: demo check deps deps-test build check-dev check-asan check-fuzz check-tsan \
        hostile-table format

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

build: deps
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)

# Only what the demo runs: the tool, the filter it loads and the sample.
demo: deps
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS) --target pagesfilter_cli pagesfilter sample_document
	@scripts/demo.sh build/dev

check: deps-test
	$(MAKE) check-dev
	$(MAKE) check-asan
	$(MAKE) check-tsan
	$(MAKE) check-fuzz

check-dev:
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)
	$(CTEST) --preset dev -j $(JOBS)

check-asan:
	$(CMAKE) --preset asan >/dev/null
	$(CMAKE) --build --preset asan -j $(JOBS)
	$(CTEST) --preset asan -j $(JOBS)

# Many documents on many threads at once, the filter loaded by dlopen, under
# ThreadSanitizer: only the tests labelled tsan are built and run.
check-tsan:
	$(CMAKE) --preset tsan >/dev/null
	$(CMAKE) --build --preset tsan -j $(JOBS) --target pages_tsan_tests
	$(CTEST) --preset tsan -j $(JOBS) -L tsan

# Every fuzz target (clang, libFuzzer) for FUZZ_SECONDS each, from seeds made
# from the shared corpus; a crash fails the step and leaves its input in
# build/fuzz/fuzz-crashes.
FUZZ_SECONDS ?= 60
check-fuzz:
	$(CMAKE) --preset fuzz >/dev/null
	$(CMAKE) --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# The hostile-input table through pagesfilter, with wall time and peak memory
# of each row (a dev build).
hostile-table: build
	scripts/hostile-table.sh build/dev

format:
	@scripts/format.sh
