# Convenience wrapper around CMake.
#   make demo   build everything and run the command on the bundled sample
#   make test   install what the tests need (.ci/packages.sh: as root with
#               apt-get, else it prints the command), build and run all
#               tests: regular build, ASan+UBSan build, then every test case
#               under valgrind's memcheck (make valgrind); at the end, the
#               tests that skipped and the parts left out, with the reasons
#   make fuzz   build the libFuzzer targets with clang and run each for
#               FUZZ_SECONDS (default 30)
#   make matrix the builds for other machines (.ci/matrix.sh): 32-bit x86,
#               clang with libc++, musl, s390x under qemu; LEGS="i386 musl"
#               runs some of them

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SAN_BUILD ?= build-sanitize

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))

.PHONY: all demo test test-regular test-sanitize valgrind fuzz matrix clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: all
	./tools/demo.sh $(BUILD)

test:
	@bash .ci/packages.sh test || echo "make test: going on without them: what needs them is skipped or not built"
	@status=0; $(MAKE) --no-print-directory test-regular test-sanitize valgrind || status=$$?; \
	  python3 .ci/skipped.py $(BUILD) $(SAN_BUILD); exit $$status

test-regular: all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --output-junit ctest-junit.xml

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKTUNZIP_SANITIZE=ON -DKTUNZIP_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure --output-junit ctest-junit.xml

# The regular build (the sanitizers and valgrind exclude each other) under
# memcheck: errors and definite or indirect leaks fail a case.
valgrind: all
	python3 .ci/valgrind_tests.py $(BUILD) $(JOBS)

# Each fuzz/fuzz_NAME.cpp is a libFuzzer target, run for FUZZ_SECONDS on a
# working corpus in $(FUZZ_BUILD)/corpus/NAME, seeded from fuzz/corpus/NAME.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTUNZIP_FUZZ=ON -DKTUNZIP_SANITIZE=ON \
	  -DKTUNZIP_TESTS=OFF -DKTUNZIP_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	set -e; for name in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  seeds=; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$name $$seeds; \
	done

LEGS ?=
matrix:
	JOBS=$(JOBS) bash .ci/matrix.sh $(LEGS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-i386 build-i386-sanitize build-libcxx \
	  build-libcxx-gtest build-musl build-s390x

# Whole-process benchmark (bench/process/README.md): a release build, then
# ktunzip against the installed peers on a corpus cached in that build.
BENCH_PROCESS_BUILD ?= build-release
BENCH_PROCESS_ARGS ?=
.PHONY: bench-process
bench-process:
	cmake -S . -B $(BENCH_PROCESS_BUILD) -DCMAKE_BUILD_TYPE=Release -DKTUNZIP_TESTS=OFF -DKTUNZIP_BENCH=OFF
	cmake --build $(BENCH_PROCESS_BUILD) -j $(JOBS) --target ktunzip_tool
	python3 bench/process/procbench.py --build $(BENCH_PROCESS_BUILD) $(BENCH_PROCESS_ARGS)
