#!/usr/bin/env bash
# Builds and runs every test: the release build runs the whole suite (unit, multi-process and
# end-to-end runs); a build with AddressSanitizer, UndefinedBehaviorSanitizer and array bounds
# checks runs the unit and multi-process tests again; the fuzz target of the parameter file
# reader (built with clang) runs a fixed number of inputs grown from the example files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
jobs=$(nproc)
# A test that hangs fails after this many seconds, named in the log, instead of stalling the run.
timeout=900
scripts/build.sh release
# The benchmarks are built (not run) so that they keep compiling with the sources.
cmake -S . -B build/release -DORVANE_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
(cd build/release && ctest --no-tests=error --output-on-failure -j "$jobs" --timeout "$timeout")
scripts/build.sh sanitize
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --no-tests=error --output-on-failure -j "$jobs" --timeout "$timeout" -L 'unit|mpi')
scripts/build.sh fuzz
fuzzer=build/fuzz/tests/fuzz/fuzz_parameter_file
[ -x "$fuzzer" ] || { echo "no fuzz target: it needs clang with libFuzzer" >&2; exit 1; }
rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
"$fuzzer" -runs=100000 -seed=1 -timeout=10 -print_final_stats=1 build/fuzz/corpus namelist
