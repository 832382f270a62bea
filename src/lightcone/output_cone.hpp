// The particle light cone: at every coarse step of a cosmological run, every image of every
// particle in the shell between the comoving distances of the previous coarse step's redshift
// and the current one, seen from the centre of the box, within the cone around the fixed axis
// theta = 25, phi = 17 degrees (or over the whole sky). One directory cone_NNNNN/ per coarse
// step (NNNNN the step number), in it per process with entries a record file
// cone_NNNNN.outCCCCC and its five-line summary cone_NNNNN.outCCCCC.txt.
#pragma once

#include <cstdint>
#include <functional>

#include "lightcone/cone_writer.hpp"

namespace orvane {

// work(pos, vel, n) for every particle this process holds, whatever its family, in batches of
// at most nvector, grid list by grid list of levelmin (its own grids and its ghost copies of
// the other processes' grids, where particles wait for the next exchange): positions in Mpc
// from the corner of the box, velocities in the program's unit, three per particle.
void for_each_cone_batch(double box_mpc, const std::function<void(const double*, const double*, int)>& work);

// The start-up check of a run with `lightcone`: without cosmology one line says that no cone
// will be written; a model that is not flat stops the run now, with the lines the selection
// would print at its first shell. Every process, once the cosmology is known.
void check_cone_setup();

// Writes the shell of this coarse step; does nothing for the first two coarse steps, when the
// previous coarse step's redshift lies beyond zmax_cone, or when the redshift has not changed
// (no cosmology). Called at levelmin after the snapshot test. Collective.
void output_cone();

}  // namespace orvane
