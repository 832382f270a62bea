// Per-peak properties of the clumps: cell count, lowest density, mass, volume, mean density,
// centre of mass, bulk velocity, refined peak position, and the mass above the density
// threshold. Each process sums its own test cells into its peak table, the owners combine the
// ghost contributions, and the finished values go back to the ghost copies. Collective.
#pragma once

#include <cmath>
#include <cstdint>

#include "amr/amr_commons.hpp"
#include "amr/refine_region.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/density_field.hpp"
#include "clump/peak_table.hpp"

namespace orvane {

// Centre of cell `icell` of level `level` in code length units.
void clump_cell_position(std::int32_t icell, int level, double x[3]);

// The same for a cell of size dx (base-cell units), with the box's scale and first base index
// per axis (skip) given by the caller, which may hold them for many cells.
inline void clump_cell_position(std::int32_t icell, double dx, double scale, const double skip[3],
                                double x[3]) {
  const std::int32_t ind = (icell - ncoarse - 1) / ngridmax + 1;
  const std::int32_t igrid = icell - ncoarse - (ind - 1) * ngridmax;
  for (int k = 0; k < 3; ++k) {
    const double offset = (((ind - 1) >> k) & 1) - 0.5;
    x[k] = (xg(igrid, k + 1) + offset * dx - skip[k]) * scale;
  }
}

// visit(local peak, cell, level, centre) for every test cell whose flag2 names a clump, in
// test-cell order; a foreign clump met for the first time becomes a ghost peak.
template <typename Visit>
void for_each_labelled_test_cell(Visit visit) {
  double dx[MAXLEVEL + 1];
  for (int l = 1; l <= nlevelmax; ++l) dx[l] = std::ldexp(1.0, -l);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const double scale = box_scale();
  // Most labels name own peaks, whose local index is the offset from the process's first id.
  const std::int32_t first = first_peak_id_per_cpu(myid), last = first + peak_count_per_cpu(myid);
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t icell = test_cell_index(t);
    const std::int32_t id = flag2(icell);
    if (id == 0) continue;
    const std::int32_t i = id > first && id <= last ? id - first : get_local_peak_id(id);
    const int level = test_cell_level(t);
    double x[3];
    clump_cell_position(icell, dx[level], scale, skip, x);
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
