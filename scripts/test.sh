#!/usr/bin/env bash
# Builds and runs every test: the release build runs the whole suite (unit, multi-process and
# end-to-end runs); a build with AddressSanitizer, UndefinedBehaviorSanitizer and array bounds
# checks runs the unit and multi-process tests again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
jobs=$(nproc)
scripts/build.sh release
# The benchmarks are built (not run) so that they keep compiling with the sources.
cmake -S . -B build/release -DORVANE_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
(cd build/release && ctest --no-tests=error --output-on-failure -j "$jobs")
scripts/build.sh sanitize
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --no-tests=error --output-on-failure -j "$jobs" -L 'unit|mpi')
