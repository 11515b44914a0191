#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, in three builds:
#   build/       release (GCC): the app, the tools and the benchmarks; all unit tests, the
#                end-to-end tests of the real app, and a check that every consumer of the
#                library sees the app's JUCE settings
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (clang): all unit tests again,
#                and a bounded run of the saved-state fuzzer
#   build-tsan/  ThreadSanitizer (clang): the tests in which the audio thread, the worker and the
#                message thread run together
# Warnings are errors everywhere. Any failure stops the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1 -DNDEBUG"
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_WERROR=ON -DORVANE_E2E_TESTS=OFF)

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja "${sanitizer_flags[@]}" -DORVANE_SANITIZE=address,undefined -DORVANE_FUZZ=ON
cmake --build build-asan --target orvane_tests state_fuzzer
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" -E '^BuildSettings'

echo "== ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja "${sanitizer_flags[@]}" -DORVANE_SANITIZE=thread
cmake --build build-tsan --target orvane_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
        -R '^(Worker|Concurrency|Lifecycle|RealTime|ExtremeRates|BadAudio)\.'
