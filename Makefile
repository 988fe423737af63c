# Top-level commands. Every target installs missing Debian packages first.
#   make run       boot the demo board with the driver in QEMU/OVMF, in this terminal
#   make test      build everything and run every test level
#   make firmware  build the firmware images and the ESP tree build/firmware/esp/
#   make sim       run the driver on the host platform in this terminal
#   make bench     OVMF's own browser and boot manager beside ours in QEMU (not part of make test)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_BUILD := cmake --build
.DEFAULT_GOAL := test

.PHONY: deps host asan fuzz firmware test unit-test asan-test fuzz-test firmware-test qemu-test run sim bench clean format

deps:
	@bash scripts/install-deps.sh

build/host/build.ninja: | deps
	cmake --preset host >/dev/null

host: deps build/host/build.ninja
	$(CMAKE_BUILD) build/host -j $(JOBS)

build/asan/build.ninja: | deps
	cmake --preset asan >/dev/null

asan: deps build/asan/build.ninja
	$(CMAKE_BUILD) build/asan -j $(JOBS)

build/fuzz/build.ninja: | deps
	cmake --preset fuzz >/dev/null

fuzz: deps build/fuzz/build.ninja
	$(CMAKE_BUILD) build/fuzz -j $(JOBS) --target all_fuzzers

build/firmware/build.ninja: | deps
	cmake --preset firmware >/dev/null

# The firmware build runs host tools (string compiler, packers), so the host
# build comes first.
firmware: host build/firmware/build.ninja
	$(CMAKE_BUILD) build/firmware -j $(JOBS)

unit-test: host
	ctest --test-dir build/host --output-on-failure -j $(JOBS)

asan-test: asan
	ctest --test-dir build/asan --output-on-failure -j $(JOBS)

fuzz-test: fuzz
	bash scripts/run-fuzzers.sh build/fuzz

# Tests of the built images themselves (the PEI module runs in a CPU emulator).
firmware-test: firmware
	bash scripts/test-sio.sh

qemu-test: firmware
	bash scripts/run-qemu-tests.sh

test: unit-test asan-test fuzz-test firmware-test qemu-test
	@echo "make test: all test levels passed"

run: firmware
	bash scripts/run-qemu.sh

sim: firmware
	bash scripts/run-sim.sh

# Measurements beside OVMF's own browser and boot manager (a few minutes;
# figures for the README, not a test).
bench: firmware
	/usr/bin/python3 bench/qemu/side_by_side.py
	/usr/bin/python3 bench/qemu/post_to_boot.py

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build/host build/asan build/fuzz build/firmware
