#include "sink/make_sink_from_clump.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/true_max.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr double birth_fraction = 1e-10;  // of the cell's gas that a new sink starts with

// visit(cell, igrid, ind) for the formation cells of this process's grids of the level: batches
// of nvector grids, in each the cell positions 1..8 and for each the grids of the batch.
template <typename Visit>
void for_formation_cells(int ilevel, Visit visit) {
  if (level_stats(1, ilevel) == 0) return;
  const Communicator& own = active(ilevel);
  for (std::int32_t first = 1; first <= own.ngrid; first += nvector) {
    const std::int32_t last = std::min<std::int32_t>(own.ngrid, first + nvector - 1);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t k = first; k <= last; ++k) {
        const std::int32_t igrid = own.igrid(k);
        const std::int32_t cell = cell_index(ind, igrid);
        if (flag2(cell) > 0) visit(cell, igrid, ind);
      }
  }
}

template <typename T>
void sum_buffer(FArray<T, 1>& local, FArray<T, 1>& total, int count, MPI_Datatype type) {
  MPI_Allreduce(local.data(), total.data(), count, type, MPI_SUM, MPI_COMM_WORLD);
}
void sum_buffer(FArray<double, 2>& local, FArray<double, 2>& total, int count) {
  MPI_Allreduce(local.data(), total.data(), count, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

}  // namespace

void make_sink_from_clump(int ilevel) {
  if (verbose) print_root("entering make_sink_from_clump for level " + std::to_string(ilevel));
  const double dx = std::ldexp(1.0, -ilevel), scale = sink_coarse_cell();
  const double dx_loc = dx * scale, vol_loc = dx_loc * dx_loc * dx_loc;
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const double birth = use_proper_time ? proper_time : t;

  // The counts of every process in one reduction: the total and this process's first number.
  std::vector<int> counts(ncpu, 0), all(ncpu, 0);
  for_formation_cells(ilevel, [&counts](std::int32_t, std::int32_t, int) { ++counts[myid - 1]; });
  MPI_Allreduce(counts.data(), all.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  int ntot_all = 0, offset = 0;
  for (int i = 1; i <= ncpu; ++i) {
    if (i == myid) offset = ntot_all;
    ntot_all += all[i - 1];
  }

  // The table must hold the new sinks before anything of it changes.
  if (nsink + ntot_all > nsinkmax) {
    print_root("global list of sink particles is too long");
    print_root("New sink particles " + std::to_string(ntot_all));
    print_root("Increase nsinkmax");
    clean_stop();
  }
  const int first_slot = nsink, first_id = sink_id_counter;
  sink_id_counter += ntot_all;
  nsink += ntot_all;
  // With no new sink anywhere every gain sums to zero and no slot is marked: the table stays
  // as it is without a message. The totals are left as they were; grow_sink writes the live
  // slots of its own before it reads them.
  if (ntot_all == 0) return;
  if (myid == 1)
    std::printf(" Level = %s Number of new sinks produced= %s Total sinks =%s\n", fmt_i(ilevel, 6).c_str(),
                fmt_i(ntot_all, 6).c_str(), fmt_i(nsink, 8).c_str());

  for (auto* a : {&msink_gain_local, &mbh_gain_local, &dmfsink_gain_local, &del_mass_gain_local, &sink_mark_local,
                  &sink_tform_new_local})
    a->fill(0.0);
  for (auto* a : {&sink_dx_gain_local, &sink_dp_gain_local, &sink_dl_gain_local}) a->fill(0.0);
  sink_id_new_local.fill(0);
  sink_newborn_new_local.fill(0);

  int k = 0;
  for_formation_cells(ilevel, [&](std::int32_t cell, std::int32_t igrid, int ind) {
    const double d = std::max(uold(cell, 1), smallr);
    const double u[3] = {uold(cell, 2) / d, uold(cell, 3) / d, uold(cell, 4) / d};
    const double v2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double e = (uold(cell, 5) - 0.5 * d * v2) / d;
    const int b[3] = {(ind - 1) & 1, ((ind - 1) >> 1) & 1, (ind - 1) >> 2};
    double x[3];
    for (int a = 0; a < 3; ++a) x[a] = scale * (xg(igrid, a + 1) + (b[a] - 0.5) * dx - skip[a]);
    true_max(x[0], x[1], x[2], nlevelmax_sink);
    const double m = birth_fraction * d * vol_loc;
    ++k;
    const int s = first_slot + offset + k;
    msink_gain_local(s) = mbh_gain_local(s) = del_mass_gain_local(s) = dmfsink_gain_local(s) = m;
    sink_mark_local(s) = 1.0;
    sink_id_new_local(s) = first_id + offset + k;
    sink_tform_new_local(s) = birth;
    for (int a = 1; a <= 3; ++a) {
      sink_dx_gain_local(s, a) = x[a - 1];
      sink_dl_gain_local(s, a) = 0.0;
      sink_dp_gain_local(s, a) = u[a - 1];
    }
    sink_newborn_new_local(s) = 1;
    // The cell gives up the same fraction of its gas: velocity and specific energies stay.
    const double d_new = d - birth_fraction * d;
    uold(cell, 1) = d_new;
    for (int a = 0; a < 3; ++a) uold(cell, 2 + a) = d_new * u[a];
    uold(cell, 5) = d_new * (e + 0.5 * v2);
  });

  const int n = nsinkmax;
  sum_buffer(msink_gain_local, msink_gain, n, MPI_DOUBLE);
  sum_buffer(mbh_gain_local, mbh_gain, n, MPI_DOUBLE);
  sum_buffer(dmfsink_gain_local, dmfsink_gain, n, MPI_DOUBLE);
  sum_buffer(sink_dx_gain_local, sink_dx_gain, 3 * n);
  sum_buffer(sink_dp_gain_local, sink_dp_gain, 3 * n);
  sum_buffer(sink_dl_gain_local, sink_dl_gain, 3 * n);
  sum_buffer(del_mass_gain_local, del_mass_gain, n, MPI_DOUBLE);
  sum_buffer(sink_mark_local, sink_mark, n, MPI_DOUBLE);
  sum_buffer(sink_id_new_local, sink_id_new, n, MPI_INT32_T);
  sum_buffer(sink_tform_new_local, sink_tform_new, n, MPI_DOUBLE);
  MPI_Allreduce(sink_newborn_new_local.data(), sink_newborn_new.data(), n, MPI_INT8_T, MPI_LOR, MPI_COMM_WORLD);

  for (int s = 1; s <= nsink; ++s) {
    if (sink_mark(s) != 1.0) continue;
    msink(s) = msink_gain(s);
    mbh(s) = mbh_gain(s);
    dmfsink(s) = dmfsink_gain(s);
    del_mass(s) = del_mass_gain(s);
    sink_id(s) = sink_id_new(s);
    sink_tform(s) = sink_tform_new(s);
    sink_newborn(s) = sink_newborn_new(s);
    for (int a = 1; a <= 3; ++a) {
      sink_pos(s, a) = sink_dx_gain(s, a);
      vsink(s, a) = sink_dp_gain(s, a);
      sink_lmom(s, a) = sink_dl_gain(s, a);
      sink_sink_acc(s, a) = 0.0;
      sink_vel_level(s, a, ilevel) = sink_vel_level_old(s, a, ilevel) = sink_dp_gain(s, a);
      for (int l = levelmin; l <= nlevelmax; ++l) sink_force_level(s, a, l) = 0.0;
    }
  }
}

}  // namespace orvane
