# The two set-up commands: `make demo` and `make test`. Everything else is a helper target.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10
# Most tests wait on servers and timers rather than compute, so a few more run than there are cores.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
CTEST_FLAGS ?= --output-on-failure -j $(CTEST_JOBS) --timeout 300

export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Each library's sources compile in batches of eight (one translation unit each): a clean build takes
# a good deal less time. Names local to a source must therefore differ from the other sources' of
# its library. UNITY= builds source by source.
UNITY ?= -DCMAKE_UNITY_BUILD=ON

.PHONY: deps build build-asan build-tsan test test-plain test-asan test-tsan bench fuzz clean demo app

deps:
	@scripts/install-deps.sh

# clang compiles this code a quarter faster than gcc; all three builds use it.
build/build.ninja: CMakeLists.txt
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  $(UNITY)

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

# AddressSanitizer and UBSan without the windows (TAMSEL_GUI=OFF): building and starting the Qt
# widget programs under it took several minutes of `make test`; the plain build runs their tests.
build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAMSEL_FUZZ=ON -DTAMSEL_BENCH=OFF -DTAMSEL_GUI=OFF $(UNITY)
	cmake --build build-asan -j $(JOBS)

# ThreadSanitizer builds only the test programs labelled "threads", with clang (a third faster to
# compile than gcc under this sanitizer).
build-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DTAMSEL_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(UNITY)
	cmake --build build-tsan -j $(JOBS) --target tamsel_thread_tests

# The tests run in a network namespace of their own (scripts/ctest-offline.sh): nothing they do
# can reach past this machine.
CTEST = $(CURDIR)/scripts/ctest-offline.sh

test-plain: build
	cd build && $(CTEST) $(CTEST_FLAGS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) $(CTEST_FLAGS)
	scripts/run-fuzzers.sh build-asan $(FUZZ_SECONDS)

test-tsan: build-tsan
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(CTEST) $(CTEST_FLAGS) -L threads

test: test-plain test-asan test-tsan

# A whole hotspot visit with the command-line driver against the fake servers on loopback and a
# simulated Wi-Fi world; stops everything it started.
demo: deps build/build.ninja
	cmake --build build -j $(JOBS) --target skylet tamsel-operator
	scripts/demo.sh build

# The desktop application on the demo world (scripts/app-demo.sh): its window with a display, the
# window tests' screenshots on a private Xvfb without one.
app: deps build/build.ninja
	cmake --build build -j $(JOBS) --target tamsel-skylet skylet-demo-credentials tamsel-operator app_visit_screenshot_test
	scripts/app-demo.sh build

bench: build
	cmake --build build -j $(JOBS) --target tamsel_benchmarks
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2 || exit 1; done

fuzz: build-asan
	scripts/run-fuzzers.sh build-asan 300

clean:
	rm -rf build build-asan build-tsan
