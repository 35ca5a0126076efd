# The two commands of the README:
#   make demo    install what is missing, build, run the tool on the sample
#   make check   install what is missing, build, run every test
# Everything else here is a step of those two.

JOBS ?= $(shell nproc)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: demo check deps deps-test build check-dev check-asan format

deps:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

build: deps
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)

demo: build
	@scripts/demo.sh build/dev

check: deps-test
	$(MAKE) check-dev
	$(MAKE) check-asan

check-dev:
	$(CMAKE) --preset dev >/dev/null
	$(CMAKE) --build --preset dev -j $(JOBS)
	$(CTEST) --preset dev -j $(JOBS)

check-asan:
	$(CMAKE) --preset asan >/dev/null
	$(CMAKE) --build --preset asan -j $(JOBS)
	$(CTEST) --preset asan -j $(JOBS)

format:
	@scripts/format.sh
