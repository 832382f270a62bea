#!/usr/bin/env bash
# The n = 1 polytrope in its hot envelope (tests/run/gravity_equilibrium_test.cpp,
# GravityEquilibrium.PolytropeStaysAtRest) on 32^3 and 64^3 cells (levels 5 and 6), 4 processes
# of one thread, to five sound-crossing times: prints the rms velocity of the star in units of
# its central sound speed and the error of its central density for each resolution, and fails
# unless the rms velocity falls at least twofold and the central density stays within 2 %.
# Too long for the test suite (minutes), which skips it. Run it with the release build:
#   bench/polytrope_check.sh [build dir]     (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
ORVANE_POLYTROPE_LEVEL=6 "$build/tests/run_gravity_equilibrium_test" \
  --gtest_filter='GravityEquilibrium.PolytropeStaysAtRest'
