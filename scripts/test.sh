#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in each of the builds described in
# CMakePresets.json (any one of them alone: cmake --workflow --preset NAME). Each compiles its own
# copy of JUCE's modules with the fixes in scripts/patches/juce/ (cmake/PatchedJuce.cmake):
#   release  build/       (GCC) the app, the plug-ins, the tools and the benchmarks; all unit
#                         tests, the end-to-end tests of the real app, and a check that every
#                         consumer of the library sees the app's JUCE settings
#   asan     build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (clang): all unit tests
#                         again, and bounded runs of the fuzzers
#   tsan     build-tsan/  ThreadSanitizer (clang): the tests in which the audio thread, the worker
#                         and the message thread run together
#   windows  build-windows/  Windows x64, cross-built with MinGW-w64 (its own libraries built once
#                         from Debian's sources: libpng, libjpeg-turbo, winpthreads, Google
#                         Benchmark, libsndfile and its codecs): the unit tests and the Windows
#                         tests of the app, installer and plug-in, run under Wine on X displays
#                         of their own, with doubles of our own for what Wine leaves out (the
#                         display's vertical blank, the audio endpoints, UI Automation, the
#                         virtual desktop manager)
# Warnings are errors everywhere. Any failure stops the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for preset in release asan tsan windows; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done
