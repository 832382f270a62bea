#!/usr/bin/env bash
# Whole-run benchmark: a blast wave on a uniform mesh of level L (2^L cells per side; HLLC,
# slope type 1) run for a number of coarse steps with P processes of T threads each, or the
# Sedov example (namelist/sedov3d.nml) to its end. Prints the start-up time, the mean cost per
# cell update of the coarse steps after the first (the log's " mus/pt", which counts every
# process), the wall time of those steps and the timer table of the run; or the N-body galaxy
# (namelist/galaxy_nbody.nml, N particles of scripts/make_merger_ics.py, its default 20000) for a
# number of coarse steps, and the share of the wall time the run had a processor. For a uniform
# run on one process of one thread it also runs the kernel benchmark of the same level
# (bench_godunov_fine's BM_kernel, the median of three) and prints the ratio of the two costs,
# the run's taken in processor time.
#   bench/whole_run.sh uniform L P T [steps] [build dir]     (steps: 20)
#   bench/whole_run.sh sedov P T [build dir]
#   bench/whole_run.sh galaxy_nbody P T [steps] [N] [build dir]     (steps: 10)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=$1
shift
if [ "$kind" = uniform ]; then
  level=$1 procs=$2 threads=$3 steps=${4:-20} build=${5:-$here/build/release}
elif [ "$kind" = galaxy_nbody ]; then
  procs=$1 threads=$2 steps=${3:-10} particles=${4:-20000} build=${5:-$here/build/release}
else
  procs=$1 threads=$2 build=${3:-$here/build/release}
fi
build=$(cd "$build" && pwd)
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cd "$run"
if [ "$kind" = uniform ]; then
  # The Sedov example's blast on a uniform mesh, no snapshot before the end.
  sed -e "s/^levelmin=.*/levelmin=$level/" -e "s/^levelmax=.*/levelmax=$level/" \
      -e "s/^ngridmax=.*/ngridmax=$(( (1 << (3 * level - 3)) * 8 / 7 / procs + 20000 ))/" \
      -e "s/^nremap=.*/nremap=0\nnstepmax=$steps/" -e "s/^tout=.*/tout=1.0/" \
      -e "s/^foutput=.*/foutput=100000/" "$here/namelist/sedov3d.nml" > run.nml
elif [ "$kind" = galaxy_nbody ]; then
  python3 "$here/scripts/make_merger_ics.py" . "$particles"
  : > ics/ic_part2
  sed -e "s/^nremap=.*/nremap=5\nnstepmax=$steps/" -e "s/^foutput=.*/foutput=100000/" \
      "$here/namelist/galaxy_nbody.nml" > run.nml
else
  cp "$here/namelist/sedov3d.nml" run.nml
fi
OMP_NUM_THREADS=$threads /usr/bin/time -f "%e %U %S" -o times \
  mpiexec -n "$procs" "$build/orvane_threaded" run.nml > run.log 2>&1
load=$(cut -d' ' -f1-3 /proc/loadavg)
grep -E " Working with nproc| Time elapsed since startup" run.log
# The coarse steps after the first: their wall time and the mean of their costs.
awk '/Time elapsed since last coarse step/ { n++; if (n > 1) { t += $7; c += $9; m++ } }
     END { if (m > 0) printf " steps %d, wall time %.3f s, cost %.4f mus/pt\n", m, t, c / m }' run.log
awk '/minimum +average|seconds +%/,/TOTAL/' run.log
# On a loaded machine the run waits for a processor part of the time and every wall-clock
# figure above grows by the inverse of this share (user plus system time over wall time times
# the processes and threads).
share=$(awk -v p="$procs" -v t="$threads" '{ printf "%.3f", ($2 + $3) / ($1 * p * t) }' times)
echo " processes $procs, threads $threads, load average $load, processor share $share"
if [ "$kind" = uniform ] && [ "$procs" = 1 ] && [ "$threads" = 1 ]; then
  arg=$(( level - 6 ))
  kernel=$(OMP_NUM_THREADS=1 mpiexec -n 1 "$build/bench/bench_godunov_fine" \
             --benchmark_filter="BM_kernel/$arg/" --benchmark_repetitions=3 2>/dev/null |
           grep "_median" | grep -o "mus/pt=[0-9.e+-]*" | cut -d= -f2)
  run_cost=$(awk '/Time elapsed since last coarse step/ { n++; if (n > 1) { c += $9; m++ } }
                  END { printf "%.6f", c / m }' run.log)
  # The kernel's figure counts the thread's processor time; the run's the wall time, which
  # the processor share turns into processor time.
  awk -v r="$run_cost" -v k="$kernel" -v s="$share" \
    'BEGIN { printf " kernel %.4f mus/pt, whole run %.4f mus/pt of processor time, whole run / kernel = %.3f (wall time: %.3f)\n", k, r * s, r * s / k, r / k }'
fi
