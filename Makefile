# The set-up commands. Each installs what is missing first.
#   make run   build, then start the program
#   make test  build the plain, ASan+UBSan and TSan trees, then run every test
#   make package  build brindlewok_VERSION_ARCH.deb (scripts/build-package)

JOBS ?= $(shell nproc)
GEN := -G Ninja
BUILD_TYPE ?= RelWithDebInfo
# Every tree is built with warnings as errors; a tree configured before
# that was the rule is configured again.
WERROR := -DBRINDLEWOK_WERROR=ON
configured = grep -q '^BRINDLEWOK_WERROR:BOOL=ON' $(1)/CMakeCache.txt 2>/dev/null

.PHONY: all deps build build-asan build-tsan build-fuzz run test test-plain test-asan test-tsan test-fuzz bench package clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	@$(call configured,build) || cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(WERROR)
	cmake --build build -j $(JOBS)

build-asan: deps
	@$(call configured,build-asan) || cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWOK_SANITIZE=address $(WERROR)
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	@$(call configured,build-tsan) || cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEWOK_SANITIZE=thread $(WERROR)
	cmake --build build-tsan -j $(JOBS)

build-fuzz: deps
	@$(call configured,build-fuzz) || CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLEWOK_FUZZ=ON $(WERROR)
	cmake --build build-fuzz -j $(JOBS)

run: build
	@bash scripts/run

test: build build-asan build-tsan build-fuzz
	@bash scripts/run-tests

bench: build
	@bash bench/run

package: deps
	@JOBS=$(JOBS) bash scripts/build-package

clean:
	rm -rf build build-asan build-tsan build-fuzz build-deb
