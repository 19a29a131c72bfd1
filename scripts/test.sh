#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the core unit tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the archive fuzzer for a bounded time (libFuzzer, clang),
#   3. all unit and end-to-end tests of the normal build (CTest; its summary
#      is the last thing printed).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${TARVONIX_FUZZ_SECONDS:-60}

echo "== sanitizer build (unit tests under ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DTARVONIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C build-asan -j "$jobs" unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./build-asan/unit_tests --gtest_brief=1

echo "== archive fuzzer (${fuzz_seconds}s)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARVONIX_FUZZ=ON >/dev/null
ninja -C build-fuzz -j "$jobs" archive_fuzzer
mkdir -p build-fuzz/corpus
./build-fuzz/archive_fuzzer -max_total_time="$fuzz_seconds" -max_len=4096 \
  build-fuzz/corpus tests/fuzz/regressions 2>&1 | tail -n 3

echo "== build and test"
cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
