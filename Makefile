# The two commands of the README:
#   make demo    install what is missing, build, run the tool on the sample
#   make check   install what is missing, build, run every test
# Everything else here is a step of those two, or what a packager uses:
#   make install   build the release preset, install it under PREFIX
#                  (/usr/local; DESTDIR is honoured)
#   make package   the Debian packages, from the deb preset (also: make deb)

JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

PREFIX ?= /usr/local

# The builds below are makes inside this one; without this each of them
# says which folder it enters and leaves.
MAKEFLAGS += --no-print-directory

.PHONY: demo check deps deps-test deps-package build release install package deb \
        check-dev check-zlib check-asan check-fuzz check-tsan hostile-table format \
        format-check

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

deps-package:
	@scripts/install-deps.sh package

build: deps
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)

# The optimised build (RelWithDebInfo, no tests).
release: deps
	$(CMAKE) --preset release >/dev/null
	$(CMAKE) --build --preset release -j $(JOBS)

# What the demo runs, optimised, and everything else "cmake --install
# build/release" installs (the Python module, the embedding library, the
# manual page), so that an install after it installs whole; the
# benchmarks are left out.
demo: deps
	$(CMAKE) --preset release >/dev/null
	$(CMAKE) --build --preset release -j $(JOBS) \
	  --target pages_installable sample_document
	@scripts/demo.sh build/release

# The same as "cmake --install build/release --prefix $(PREFIX)"; the tree is
# relocatable, so a later move of PREFIX keeps it working.
install: release
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build/release --prefix "$(PREFIX)"

# libpagesfilter, libpagesfilter-dev, pagesfilter and python3-pagesfilter
# .deb files in build/deb, installed under /usr.
package deb: deps-package
	$(CMAKE) --preset deb >/dev/null
	$(CMAKE) --build --preset deb -j $(JOBS)
	cd build/deb && cpack -G DEB
	@ls build/deb/*.deb

check: deps-test
	$(MAKE) format-check
	$(MAKE) check-dev
	$(MAKE) check-zlib
	$(MAKE) check-asan
	$(MAKE) check-tsan
	$(MAKE) check-fuzz

check-dev:
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)
	$(CTEST) --preset dev -j $(JOBS)

# The package tests and the hostile-input table on the zlib engine, as a
# platform without isal_inflate builds them (a dev build whose engine is
# isal also runs the package tests on zlib, as zlib.*).
check-zlib:
	$(CMAKE) --preset dev -B build/zlib -DPAGES_INFLATE=zlib >/dev/null
	$(CMAKE) --build build/zlib -j $(JOBS) --target package_tests hostile_input_tests
	build/zlib/package/tests/package_tests
	build/zlib/tests/hostile/hostile_input_tests

check-asan:
	$(CMAKE) --preset asan >/dev/null
	$(CMAKE) --build --preset asan -j $(JOBS)
	$(CTEST) --preset asan -j $(JOBS)

# Many documents on many threads at once, the filter loaded by dlopen, under
# ThreadSanitizer: only the tests labelled tsan are built and run.
check-tsan:
	$(CMAKE) --preset tsan >/dev/null
	$(CMAKE) --build --preset tsan -j $(JOBS) --target pages_tsan_tests embed_tests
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

# Fails, naming the files, when a C or C++ source is not formatted as
# .clang-format says (make format fixes them).
format-check:
	@scripts/format.sh --check
