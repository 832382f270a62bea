#!/usr/bin/env bash
# Builds both programs (and the tests) in build/<name>.
#   scripts/build.sh [release|debug|sanitize|fuzz]   (default: release)
# fuzz builds only the fuzz target of the parameter file reader, with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  debug)    args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_CHECK_BOUNDS=ON) ;;
  fuzz)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_TESTS=OFF
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown build kind '$kind' (release, debug, sanitize or fuzz)" >&2; exit 2 ;;
esac
[ "$kind" = fuzz ] || args+=(-DORVANE_TESTS=ON)
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
