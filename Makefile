# The two set-up commands. Both install what is missing first.
#   make run   build, then start the program
#   make test  build the plain, ASan+UBSan and TSan trees, then run every test

JOBS ?= $(shell nproc)
GEN := -G Ninja
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all deps build build-asan build-tsan build-fuzz run test test-plain test-asan test-tsan test-fuzz bench clean

all: build

deps:
	@bash scripts/install-deps

build/build.ninja:
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

build-asan: deps
	@test -f build-asan/build.ninja || cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWOK_SANITIZE=address
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	@test -f build-tsan/build.ninja || cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEWOK_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

build-fuzz: deps
	@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEWOK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

run: build
	@bash scripts/run

test: build build-asan build-tsan build-fuzz
	@bash scripts/run-tests

bench: build
	@bash bench/run

clean:
	rm -rf build build-asan build-tsan build-fuzz
