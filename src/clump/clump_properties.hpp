// Per-peak properties of the clumps: cell count, lowest density, mass, volume, mean density,
// centre of mass, bulk velocity, refined peak position, and the mass above the density
// threshold. Each process sums its own test cells into its peak table, the owners combine the
// ghost contributions, and the finished values go back to the ghost copies. Collective.
#pragma once

#include <cstdint>

#include "clump/density_field.hpp"

namespace orvane {

// Centre of cell `icell` of level `level` in code length units.
void clump_cell_position(std::int32_t icell, int level, double x[3]);

// `xx` is the finder's density field (read for ivar_clump 0 and -1; the gas density otherwise).
// clump_ncell, min_density, clump_mass, clump_volume and halo_mass are complete at the owner
// only (ghosts keep their local part); av_density, clump_center, clump_velocity and
// peak_position at the owner and the ghosts. Along an axis of one base cell the centre is taken
// periodically, about the peak.
void compute_clump_properties(const CellDensity& xx);

}  // namespace orvane
