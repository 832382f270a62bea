#!/usr/bin/env bash
# Builds both programs (and the tests) in build/<name>.
#   scripts/build.sh [release|debug|sanitize|fuzz] [programs]   (default: release)
# fuzz builds only the fuzz target of the parameter file reader, with clang.
# With "programs", only orvane_threaded and orvane_flat are built, and cmake configures the build
# directory only when it is not configured yet (ninja itself re-runs cmake when a CMakeLists.txt
# changes).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
only_programs=false
case "${2:-}" in
  "") ;;
  programs) only_programs=true ;;
  *) echo "unknown build option '$2' (programs)" >&2; exit 2 ;;
esac
case "$kind" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  debug)    args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_CHECK_BOUNDS=ON) ;;
  fuzz)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind '$kind' (release, debug, sanitize or fuzz)" >&2; exit 2 ;;
esac
[ "$kind" = fuzz ] || args+=(-DORVANE_TESTS=ON)
if [ "$kind" = fuzz ] && [ "$only_programs" = true ]; then
  echo "the fuzz build has no programs" >&2; exit 2
fi
if [ "$only_programs" = false ] || [ ! -f "build/$kind/build.ninja" ]; then
  cmake -S . -B "build/$kind" -G Ninja "${args[@]}" >/dev/null
fi
if [ "$only_programs" = true ]; then
  cmake --build "build/$kind" -j "$(nproc)" --target orvane_threaded orvane_flat
else
  cmake --build "build/$kind" -j "$(nproc)"
fi
