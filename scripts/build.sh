#!/usr/bin/env bash
# Builds both programs (and the tests) in build/<name>.
#   scripts/build.sh [release|debug|sanitize]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  debug)    args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_CHECK_BOUNDS=ON) ;;
  *) echo "unknown build kind '$kind' (release, debug or sanitize)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DORVANE_TESTS=ON "${args[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
