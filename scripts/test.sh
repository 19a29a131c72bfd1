#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the core unit tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#   2. the archive fuzzer for a bounded time (libFuzzer, clang),
#   3. the Windows runtime, cross-built against a Windows perl that
#      scripts/windows/build-perl.sh builds once per machine (under wine),
#   4. the end-to-end tests again, built against a second perl: 5.40.0,
#      non-threaded, built once per machine from the perl source shared beside
#      the checkout (../shared/perl) by scripts/perl/build-perl.sh,
#   5. all unit and end-to-end tests of the normal build (the system perl),
#      the Windows executables' under wine among them (CTest; its summary is
#      the last thing printed).
# The status is not 0 when any step failed.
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

echo "== Windows perl (built from Debian's perl source once per machine, then reused)"
windows_perl=$(./scripts/windows/build-perl.sh | tail -n 1)

echo "== Windows runtime (cross-built with mingw-w64)"
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTARVONIX_WINDOWS_PERL="$windows_perl" >/dev/null
ninja -C build-windows -j "$jobs" tarvonix-run platform_windows_test

echo "== second perl: 5.40.0, non-threaded (built from source once per machine, then reused)"
second_perl_source=${TARVONIX_SECOND_PERL_SOURCE:-$PWD/../shared/perl/perl-5.40.0.tar.xz}
second_status=0
if [ -f "$second_perl_source" ]; then
  second_perl=$(./scripts/perl/build-perl.sh --jobs "$jobs" "$second_perl_source" | tail -n 1)
  echo "== build and test the end-to-end tests with $second_perl"
  cmake -S . -B build-second-perl -G Ninja -DPERL_EXECUTABLE="$second_perl" >/dev/null
  ninja -C build-second-perl -j "$jobs" tarvonix-run tarvonix e2e_tests
  ctest --test-dir build-second-perl -L e2e --output-on-failure -j "$jobs" || second_status=$?
elif [ -n "${CI:-}" ]; then
  echo "test.sh: no perl source at $second_perl_source: under CI the second perl must be tested" >&2
  exit 1
else
  echo "== second perl: not run (no perl source at $second_perl_source; set TARVONIX_SECOND_PERL_SOURCE)"
fi

echo "== build and test"
cmake -S . -B build -G Ninja -DTARVONIX_WINDOWS_PERL="$windows_perl" \
  -DTARVONIX_WINDOWS_RUNTIME="$PWD/build-windows/tarvonix-run.exe" >/dev/null
ninja -C build -j "$jobs"
main_status=0
ctest --test-dir build --output-on-failure -j "$jobs" || main_status=$?
if [ "$second_status" -ne 0 ]; then
  echo "test.sh: the end-to-end tests with the second perl failed (see its summary above)" >&2
  exit "$second_status"
fi
exit "$main_status"
