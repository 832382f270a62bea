// Per-peak properties of the clumps: cell count, lowest density, mass, volume, mean density,
// centre of mass, bulk velocity, refined peak position, and the mass above the density
// threshold. Each process sums its own test cells into its peak table, the owners combine the
// ghost contributions, and the finished values go back to the ghost copies. Collective.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/density_field.hpp"
#include "clump/peak_table.hpp"

namespace orvane {

// Centre of cell `icell` of level `level` in code length units.
void clump_cell_position(std::int32_t icell, int level, double x[3]);

// visit(local peak, cell, level, centre) for every test cell whose flag2 names a clump, in
// test-cell order; a foreign clump met for the first time becomes a ghost peak.
template <typename Visit>
void for_each_labelled_test_cell(Visit visit) {
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t icell = test_cell_index(t);
    if (flag2(icell) == 0) continue;
    const std::int32_t i = get_local_peak_id(flag2(icell));
    const int level = test_cell_level(t);
    double x[3];
    clump_cell_position(icell, level, x);
    visit(i, icell, level, x);
  }
}

// `xx` is the finder's density field (read for ivar_clump 0 and -1; the gas density otherwise).
// clump_ncell, min_density, clump_mass, clump_volume and halo_mass are complete at the owner
// only (ghosts keep their local part); av_density, clump_center, clump_velocity and
// peak_position at the owner and the ghosts. Along an axis of one base cell the centre is taken
// periodically, about the peak.
void compute_clump_properties(const CellDensity& xx);

}  // namespace orvane
