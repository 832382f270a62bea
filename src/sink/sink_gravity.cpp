/*
 * Sums softened gravity between the direct-force sinks and the cells of one level, and between
 * pairs of those sinks. f_gas_sink visits each cell-sink pair once and uses it both ways: the
 * sink's pull goes into the cell's force, the cell's opposite pull into a per-process sum that a
 * reduction completes. f_sink_sink needs only the replicated sink table and takes its softening
 * from the value f_gas_sink stores.
 */
#include "sink/sink_gravity.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane {

namespace {

// The direct-force sinks of the table, gathered so that the cell loop reads them contiguously.
struct DirectSinks {
  // Entry n of every vector belongs to table slot slot[n]. fx, fy, fz gather the pull of this
  // process's cells and r2min the least squared distance to a cell centre.
  std::vector<int> slot;
  std::vector<double> x, y, z, gm;  // position and G times mass
  std::vector<double> fx, fy, fz, r2min;
};

}  // namespace

// Cell forces are added to, so a second call for the same level would count the sinks twice, while
// sink_force_level is overwritten.
void f_gas_sink(int ilevel) {
  const double G = sink_gravity_constant();
  const double scale = sink_coarse_cell();
  const double h = std::ldexp(1.0, -ilevel) * scale, vol = h * h * h;
  const double eps = sink_softening_length(), eps2 = eps * eps;
  sink_softening = eps;
  sink_force.fill(0.0);
  sink_force_local.fill(0.0);

  DirectSinks s;
  for (int i = 1; i <= nsink; ++i)
    if (sink_direct_force(i)) {
      s.slot.push_back(i);
      s.x.push_back(sink_pos(i, 1));
      s.y.push_back(sink_pos(i, 2));
      s.z.push_back(sink_pos(i, 3));
      s.gm.push_back(G * msink(i));
    }
  const std::size_t ns = s.slot.size();
  s.fx.assign(ns, 0.0);
  s.fy.assign(ns, 0.0);
  s.fz.assign(ns, 0.0);
  // Starting at the box length squared leaves a process without near cells a low density, which
  // loses the maximum taken at the end.
  s.r2min.assign(ns, boxlen * boxlen);

  if (ns > 0) {
    const double skip[3] = {static_cast<double>(coarse_imin), static_cast<double>(coarse_jmin),
                            static_cast<double>(coarse_kmin)};
    const Communicator& own = active(ilevel);
    const double half = std::ldexp(1.0, -ilevel) * 0.5;
    // Cell position outermost: the cells of one position in consecutive grids lie next to each
    // other in the per-cell arrays.
    for (int ind = 1; ind <= twotondim; ++ind) {
      // The bits of ind - 1 pick the half of the grid along each axis: ind = 6 gives 5 = binary
      // 101, so upper x, lower y, upper z.
      const int ix = (ind - 1) & 1, iy = ((ind - 1) >> 1) & 1, iz = ((ind - 1) >> 2) & 1;
      for (std::int32_t k = 1; k <= own.ngrid; ++k) {
        const std::int32_t igrid = own.igrid(k);
        const double xc = (xg(igrid, 1) + (2 * ix - 1) * half - skip[0]) * scale;
        const double yc = (xg(igrid, 2) + (2 * iy - 1) * half - skip[1]) * scale;
        const double zc = (xg(igrid, 3) + (2 * iz - 1) * half - skip[2]) * scale;
        const std::int32_t cell = cell_index(ind, igrid);
        // Only leaf cells pull the sinks (refined cells are represented by their children);
        // a refined cell takes part with mass 0, so that the sink loop has no branch.
        const double gmc = son(cell) == 0 ? G * vol * rho(cell) : 0.0;
        double fx = 0.0, fy = 0.0, fz = 0.0;
        for (std::size_t n = 0; n < ns; ++n) {
          // The separation points from cell to sink, hence plus for the cell's force and minus for
          // the sink's.
          const double dx = fold_separation(s.x[n] - xc, 1), dy = fold_separation(s.y[n] - yc, 2),
                       dz = fold_separation(s.z[n] - zc, 3);
          const double r2 = dx * dx + dy * dy + dz * dz;
          const double r2e = r2 + eps2;
          const double w = 1.0 / (r2e * std::sqrt(r2e));
          fx += s.gm[n] * w * dx;
          fy += s.gm[n] * w * dy;
          fz += s.gm[n] * w * dz;
          s.fx[n] -= gmc * w * dx;
          s.fy[n] -= gmc * w * dy;
          s.fz[n] -= gmc * w * dz;
          s.r2min[n] = std::min(s.r2min[n], r2);
        }
        force(cell, 1) += fx;
        force(cell, 2) += fy;
        force(cell, 3) += fz;
      }
    }
  }

  double density = 0.0;
  for (std::size_t n = 0; n < ns; ++n) {
    const int i = s.slot[n];
    sink_force_local(i, 1) = s.fx[n];
    sink_force_local(i, 2) = s.fy[n];
    sink_force_local(i, 3) = s.fz[n];
    // The floor at eps keeps the density finite for a sink on a cell centre: with eps = 2 and
    // r2min = 1, r is 2 and the mass is divided by 8.
    const double r = std::max(eps, std::sqrt(s.r2min[n]));
    density = std::max(density, std::max(msink_overlap(i), msink(i)) * 0.2387324149106346 / (r * r * r));
  }
  // The reduction stands outside the ns > 0 branch because every process must join it, even with
  // nothing to add.
  for (int d = 1; d <= 3; ++d)
    MPI_Allreduce(sink_force_local.at(1, d), sink_force.at(1, d), nsinkmax, MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
  for (std::size_t n = 0; n < ns; ++n)
    for (int d = 1; d <= 3; ++d) sink_force_level(s.slot[n], d, ilevel) = sink_force(s.slot[n], d);
  make_virtual_fine_columns(force, 1, 3, ilevel);
  MPI_Allreduce(&density, &sink_density_level(ilevel), 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (ilevel == nlevelmax_sink) make_virtual_fine_dp(phi, ilevel);
}

// Every ordered pair is summed in full, so all processes get the same result without messages.
// sink_sink_acc is replaced but sink_force_total is added to, so its other parts must be in place
// first.
void f_sink_sink() {
  const double G = sink_gravity_constant();
  const double eps2 = sink_softening * sink_softening;
  for (int i = 1; i <= nsink; ++i) {
    if (!(msink(i) > 0.0) || !sink_direct_force(i)) continue;
    double a[3] = {0.0, 0.0, 0.0};
    for (int j = 1; j <= nsink; ++j) {
      // The sink itself and sinks of zero mass add nothing (and i itself would be 0/0 unsoftened).
      if (j == i || !sink_direct_force(j) || !(msink(j) > 0.0)) continue;
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        // On a periodic axis of length 1, sinks i at 0.05 and j at 0.95 give 0.9, folded to -0.1:
        // the pull goes through the boundary.
        d[k] = fold_separation(sink_pos(j, k + 1) - sink_pos(i, k + 1), k + 1);
        r2 += d[k] * d[k];
      }
      const double r2e = r2 + eps2;
      const double w = G * msink(j) / (r2e * std::sqrt(r2e));
      for (int k = 0; k < 3; ++k) a[k] += w * d[k];
    }
    for (int d = 1; d <= 3; ++d) {
      sink_sink_acc(i, d) = a[d - 1];
      sink_force_total(i, d) += a[d - 1];
    }
  }
}

}  // namespace orvane
