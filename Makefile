# Convenience wrapper around CMake.
#   make demo   build everything and run the command on the bundled sample
#   make test   build and run all tests: regular build, then ASan+UBSan build
#   make fuzz   build the libFuzzer targets with clang and run each briefly

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SAN_BUILD ?= build-sanitize

.PHONY: all demo test test-regular test-sanitize clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: all
	./tools/demo.sh $(BUILD)

test: test-regular test-sanitize

test-regular: all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKTUNZIP_SANITIZE=ON -DKTUNZIP_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
