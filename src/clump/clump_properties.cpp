#include "clump/clump_properties.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "clump/true_max.hpp"
#include "hydro/hydro_commons.hpp"

namespace orvane {

void clump_cell_position(std::int32_t icell, int level, double x[3]) {
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  clump_cell_position(icell, std::ldexp(1.0, -level), box_scale(), skip, x);
}

namespace {

bool finished(std::int32_t i) { return relevance(i) > 0.0 && clump_ncell(i) > 0; }

// Divides the three components of `a` of every finished own peak by its mass.
void per_unit_mass(FArray<double, 2>& a) {
  for (std::int32_t i = 1; i <= npeaks; ++i)
    if (finished(i))
      for (int k = 1; k <= 3; ++k) a(i, k) *= 1.0 / clump_mass(i);
}

double cell_volume(int level) { return std::pow(std::ldexp(1.0, -level) * box_scale(), 3); }

double test_cell_density(const CellDensity& xx, std::int32_t icell) {
  return ivar_clump == 0 || ivar_clump == -1 ? xx(icell) : uold(icell, 1);
}

// visit(local peak, cell, level, position, density, volume) for every labelled test cell, in
// test-cell order.
template <typename Visit>
void for_each_labelled_cell(const CellDensity& xx, Visit visit) {
  double volume[MAXLEVEL + 1];
  for (int l = 1; l <= nlevelmax; ++l) volume[l] = cell_volume(l);
  for_each_labelled_test_cell([&](std::int32_t i, std::int32_t icell, int level, const double x[3]) {
    visit(i, icell, x, test_cell_density(xx, icell), volume[level]);
  });
}

}  // namespace

void compute_clump_properties(const CellDensity& xx) {
  min_density.fill(std::numeric_limits<double>::max());
  clump_ncell.fill(0);
  halo_ncell.fill(0);
  for (auto* a : {&halo_mass, &clump_mass, &clump_volume}) a->fill(0.0);
  for (auto* a : {&clump_center, &clump_velocity, &peak_position}) a->fill(0.0);
  if (verbose) std::printf(" Entering compute clump properties\n");

  // Along an axis of one base cell the box wraps round: the centre is summed further below, with
  // every cell taken within half a box of its peak, so the plain sum is left out.
  const bool periodic[3] = {nx == 1, ny == 1, nz == 1};
  const bool wraps = periodic[0] || periodic[1] || periodic[2];

  for_each_labelled_cell(xx, [&](std::int32_t i, std::int32_t icell, const double x[3], double d, double v) {
    ++clump_ncell(i);
    min_density(i) = std::min(min_density(i), d);
    clump_mass(i) += v * d;
    clump_volume(i) += v;
    if (!wraps)
      for (int k = 1; k <= 3; ++k) clump_center(i, k) += v * d * x[k - 1];
    if (hydro)
      for (int k = 1; k <= 3; ++k) clump_velocity(i, k) += v * uold(icell, 1 + k);
  });
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    double x[3];
    clump_cell_position(peak_cell(i), peak_level(i), x);
    true_max(x[0], x[1], x[2], peak_level(i));
    for (int k = 1; k <= 3; ++k) peak_position(i, k) = x[k - 1];
  }

  // The ghost contributions go to the owners (the test cells may have named new ghosts), in one
  // exchange: the cell counts travel as doubles, whole numbers that the sums keep exact.
  build_peak_communicator();
  std::vector<double> ncell(static_cast<std::size_t>(hfree - 1));
  for (std::int32_t i = 1; i < hfree; ++i) ncell[static_cast<std::size_t>(i - 1)] = clump_ncell(i);
  std::vector<FArray<double, 2>*> vectors{&clump_velocity};
  if (!wraps) vectors.push_back(&clump_center);
  std::vector<double*> columns{ncell.data(), &min_density(1), &clump_mass(1), &clump_volume(1)};
  for (auto* table : vectors)
    for (double* column : peak_columns(*table)) columns.push_back(column);
  std::vector<std::string> actions(columns.size(), "sum");
  actions[1] = "min";
  virtual_peak_columns_dp(columns, actions);
  for (std::int32_t i = 1; i <= npeaks; ++i)
    clump_ncell(i) = static_cast<std::int32_t>(ncell[static_cast<std::size_t>(i - 1)]);
  if (!wraps) per_unit_mass(clump_center);
  per_unit_mass(clump_velocity);
  for (std::int32_t i = 1; i <= npeaks; ++i)
    if (finished(i)) av_density(i) = clump_mass(i) / clump_volume(i);
  std::vector<double*> copies{&av_density(1)};
  vectors.push_back(&peak_position);
  for (auto* table : vectors)
    for (double* column : peak_columns(*table)) copies.push_back(column);
  boundary_peak_columns_dp(copies);
  for (std::int32_t i = 1; i <= clump_mass.extent(1); ++i) halo_mass(i) = clump_mass(i);

  double mass = 0.0;
  for (std::int32_t i = 1; i <= npeaks; ++i) mass += clump_mass(i);
  MPI_Allreduce(&mass, &mass_above_threshold, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);

  if (!wraps) return;
  for_each_labelled_cell(xx, [&](std::int32_t i, std::int32_t, const double x[3], double d, double v) {
    for (int k = 1; k <= 3; ++k) {
      double xk = x[k - 1];
      if (periodic[k - 1]) {
        const double p = peak_position(i, k);
        if (xk - p > 0.5 * boxlen) xk -= boxlen;
        if (xk - p < -0.5 * boxlen) xk += boxlen;
      }
      clump_center(i, k) += v * d * xk;
    }
  });
  virtual_peak_columns_dp(peak_columns(clump_center), "sum");
  per_unit_mass(clump_center);
  boundary_peak_columns_dp(peak_columns(clump_center));
}

}  // namespace orvane
