#!/usr/bin/env bash
# Builds the two programs (scripts/test.sh builds the tests and benchmarks) and runs an example
# simulation on 4 processes.
#   scripts/run_example.sh [namelist/<example>.nml]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/build.sh release programs
example=${1:-namelist/sedov3d.nml}
name=$(basename "$example" .nml)
rundir=runs/$name
mkdir -p "$rundir"
cp "$example" "$rundir/"
cd "$rundir"
# The merger example reads rotation curves and two particle galaxies from its run directory; the
# single galaxy of galaxy_nbody is the first of them, with an empty second file.
if [ "$name" = merger ] || [ "$name" = galaxy_nbody ]; then python3 ../../scripts/make_merger_ics.py . ; fi
if [ "$name" = galaxy_nbody ]; then : > ics/ic_part2; fi
# The sink examples read their sinks from ic_sink in the run directory (namelist/<example>.ic).
if [ -f "../../namelist/$name.ic" ]; then cp "../../namelist/$name.ic" ic_sink; fi
# The unbinding example: a host and a satellite in ics/ic_part1, the second file empty; the
# merger-tree example: two Plummer spheres on a bound orbit.
if [ "$name" = unbinding ]; then python3 ../../scripts/make_merger_ics.py . host_satellite; fi
if [ "$name" = mergertree ]; then python3 ../../scripts/make_merger_ics.py . plummer_pair; fi
# The pancake example reads the grafic files of its plane wave from pancake_ics/.
if [ "$name" = pancake ]; then python3 ../../scripts/make_pancake_ics.py pancake_ics; fi
# The light-cone example reads the grafic files of its perturbed lattice from lightcone_ics/.
if [ "$name" = lightcone ]; then python3 ../../scripts/make_lightcone_ics.py lightcone_ics; fi
status=0
OMP_NUM_THREADS=${OMP_NUM_THREADS:-2} mpiexec -n 4 ../../build/release/orvane_threaded "$name.nml" \
  | tee run.log || status=$?
echo "Run directory: $(pwd) (log in run.log), exit status $status"
exit "$status"
