#!/usr/bin/env bash
# Scaling of whole runs (bench/whole_run.sh): the uniform blast of level L (default 7, 128^3
# cells) for a number of coarse steps (default 10) on 1, 2, 4 and 8 processes of one thread and
# on one process of 1, 2, 4 and 8 threads, then the Sedov example on one process of 1, 2 and 4
# threads. Prints one line per run: processes, threads, start-up time, wall time of the coarse
# steps after the first, their mean cost per cell update, and the speed-up over the first run
# of its group. The machine's load average is printed with every line: compare runs made under
# the same load.
#   bench/scaling.sh [L] [steps] [build dir] [all|uniform|sedov]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
level=${1:-7}
steps=${2:-10}
build=${3:-$here/../build/release}
which=${4:-all}

# One line of the table from a run's output (whole_run.sh), with the reference wall time $2.
line() {
  awk -v p="$3" -v t="$4" -v ref="$2" '
    /Time elapsed since startup/ { start = $5 }
    /^ steps/ { wall = $5; cost = $8 }
    /load average/ { load = $0; sub(/.*load average /, "", load); sub(/,.*/, "", load) }
    END { printf "%10d %8d %10.3f %10.3f %12.4f %9.2f   %s\n", p, t, start, wall, cost,
                 (ref > 0 ? ref / wall : 1), load }' <<< "$1"
}
wall_of() { awk '/^ steps/ { print $5 }' <<< "$1"; }

header() {
  echo "$1"
  printf "%10s %8s %10s %10s %12s %9s   %s\n" processes threads "startup s" "wall s" "mus/pt" speedup \
    "load average"
}

if [ "$which" != sedov ]; then
header "uniform level $level, $steps coarse steps"
ref=0
for p in 1 2 4 8; do
  out=$("$here/whole_run.sh" uniform "$level" "$p" 1 "$steps" "$build")
  [ "$p" = 1 ] && ref=$(wall_of "$out")
  line "$out" "$ref" "$p" 1
done
for t in 1 2 4 8; do
  out=$("$here/whole_run.sh" uniform "$level" 1 "$t" "$steps" "$build")
  [ "$t" = 1 ] && ref=$(wall_of "$out")
  line "$out" "$ref" 1 "$t"
done
fi
[ "$which" = uniform ] && exit 0
header "Sedov example (namelist/sedov3d.nml)"
for t in 1 2 4; do
  out=$("$here/whole_run.sh" sedov 1 "$t" "$build")
  [ "$t" = 1 ] && ref=$(wall_of "$out")
  line "$out" "$ref" 1 "$t"
done
