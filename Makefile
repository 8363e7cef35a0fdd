# Two entry points for a fresh machine: `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_OPTS ?=
ifeq ($(CI),true)
CMAKE_OPTS += -DVX_WERROR=ON
endif
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths inside the tree are hashed relative to it, so a clone in another folder (CI, a second
# work tree) is served from the same compiler cache.
export CCACHE_BASEDIR   := $(CURDIR)
export CCACHE_NOHASHDIR := true
# The tests and sansim use precompiled headers: the cache may serve files that include one (it
# hashes the header as built, and a header it built itself comes back byte for byte the same).
export CCACHE_SLOPPINESS := pch_defines,time_macros

# `make test` records how long each phase took and prints the times at its end.
PHASE_TIMES := $(BUILD)/phase-times.txt
TIMED       := scripts/timed.sh $(PHASE_TIMES)

.PHONY: deps configure build product configure-asan build-asan demo test test-main test-asan bench clean

deps:
	@scripts/install-deps.sh

configure: deps
	$(TIMED) configure cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) $(CMAKE_OPTS)

build: configure
	$(TIMED) build cmake --build $(BUILD) -j $(JOBS)

# What an installation and the demo run (the programs, the modules, khost with its SAN, the
# udev test bed and the upgrade tool), without the test programs.
product: configure
	cmake --build $(BUILD) -j $(JOBS) --target vx_product

configure-asan: deps
	$(TIMED) sanitizer_configure cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_BENCH=OFF $(LAUNCHER) $(CMAKE_OPTS)

# The sanitizer build runs only the unit tests: it builds them and what they need, nothing else.
build-asan: configure-asan
	$(TIMED) sanitizer_build cmake --build $(ASAN_BUILD) -j $(JOBS) --target vx_unit_tests

demo: product
	VX_BUILD=$(abspath $(BUILD)) scripts/demo.sh

test-main: build
	$(TIMED) tests ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-asan: build-asan
	$(TIMED) sanitizer_tests ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit --timeout 900

test:
	@mkdir -p $(BUILD) && rm -f $(PHASE_TIMES) $(BUILD)/Testing/Temporary/LastTestsFailed.log \
	  $(ASAN_BUILD)/Testing/Temporary/LastTestsFailed.log
	@$(MAKE) --no-print-directory test-main test-asan || \
	  { scripts/phase-times.sh $(PHASE_TIMES); scripts/failed-tests.sh $(BUILD) $(ASAN_BUILD); exit 1; }
	@scripts/phase-times.sh $(PHASE_TIMES)

bench: build
	scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
