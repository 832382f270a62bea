#include "sink/accretion_zone.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/refine_region.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/cloud_batches.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Stops the run on a particle whose cloud leaves the guard band [0.5, 5.5] of its grid's father
// block; written so that a coordinate that is not a number fails too.
void guard_block(const BatchPositions& x, int np) {
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      const double v = x(j, d);
      if (v >= 0.5 && v <= 5.5) continue;
      std::string text = " particle outside allowed boundary for cic_get_cell\n";
      text += " " + free_real(x(j, 1)) + " " + free_real(x(j, 2)) + " " + free_real(x(j, 3)) + "\n";
      if (!(v >= 0.0 && v <= 6.0)) text += " particle outside allowed 3by3by3 grid cube\n";
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
      clean_stop();
    }
}

// The zone sums of one sink (volume, mass, momentum, thermal energy), held in locals while
// consecutive corners feed it (mostly a whole batch) and written back before a corner of another
// sink takes its own: every sum takes the same terms in the same order as when added into the
// per-sink arrays directly.
class HeldZoneSums {
 public:
  enum { vol, mass, mom, eth = mom + 3, count };

  HeldZoneSums()
      : column_{column(acczone_vol_local), column(acczone_mass_local), column(acczone_mom_local, 1),
                column(acczone_mom_local, 2), column(acczone_mom_local, 3), column(acczone_eth_local)} {}

  // The sink whose sums are held (0: none yet).
  int held() const { return held_; }

  // Writes back the sums held and holds those of sink s.
  void hold(int s) {
    put();
    held_ = s;
    for (int k = 0; k < count; ++k) sum[k] = column_[k][s];
  }

  // Writes back the sums held.
  void put() const {
    if (held_ > 0)
      for (int k = 0; k < count; ++k) column_[k][held_] = sum[k];
  }

  double sum[count] = {};

 private:
  Column column_[count];
  int held_ = 0;
};

}  // namespace

void cic_get_cells(CicCells& cells, const BatchVector<std::int32_t>& ind_grid, const BatchPositions& x,
                   const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, bool centres) {
  const double dx = std::ldexp(1.0, -ilevel), scale = sink_coarse_cell();
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  BatchVector<std::int32_t> father_cells{};
  for (int i = 1; i <= ng; ++i) father_cells(i) = father(ind_grid(i));
  Cube27 block;
  get3cubefather(father_cells, block, ng, ilevel);

  // Block coordinates: units of the level's cell from the block's lower corner (0..6).
  BatchPositions u;
  for (int d = 1; d <= 3; ++d)
    for (int j = 1; j <= np; ++j) {
      const double x0 = xg(ind_grid(ind_grid_part(j)), d) - 3.0 * dx;
      u(j, d) = (x(j, d) / scale + skip[d - 1] - x0) / dx;
    }
  guard_block(u, np);

  // Per axis the lower (side 0) and upper (side 1) cell of the cloud: its weight, whether it lies
  // in the block, its father cell's place in the block (as an offset of the block's numbering)
  // and its side in that father cell (0 or 1).
  double weight[3][2][batch_rows];
  bool fits[3][2][batch_rows];
  int place[3][2][batch_rows], parity[3][2][batch_rows], lower[3][batch_rows];
  constexpr int stride[3] = {1, 3, 9};
  for (int d = 0; d < 3; ++d)
    for (int j = 0; j < np; ++j) {
      const double s = u(j + 1, d + 1) + 0.5;
      const int id = static_cast<int>(s);
      lower[d][j] = id;
      weight[d][1][j] = s - id;
      weight[d][0][j] = 1.0 - weight[d][1][j];
      for (int k = 0; k < 2; ++k) {
        const int n = id - 1 + k;
        fits[d][k][j] = n <= 5;
        place[d][k][j] = stride[d] * (n / 2);
        parity[d][k][j] = n & 1;
      }
    }
  // Everything of a corner but its weight follows from the particle's grid and its lower cell
  // per axis. The particles of a grid (one run of the batch) share these in groups, a cloud having
  // several particles per cell along each axis: a particle whose grid and lower cells are those of
  // an earlier one (searched among the particles that opened a group, latest first) takes its
  // cells. The weights are worked out for all corners in one sweep, the cells particle by particle.
  int like[batch_rows], first[batch_rows], nfirst = 0;
  for (int i = 0; i < np; ++i) {
    like[i] = -1;
    for (int k = nfirst - 1; k >= 0 && like[i] < 0; --k) {
      const int o = first[k];
      if (ind_grid_part(o + 1) != ind_grid_part(i + 1)) break;
      if (lower[0][o] == lower[0][i] && lower[1][o] == lower[1][i] && lower[2][o] == lower[2][i]) like[i] = o;
    }
    if (like[i] < 0) first[nfirst++] = i;
  }
  for (int c = 1; c <= 8; ++c) {
    const int b[3] = {(c - 1) & 1, ((c - 1) >> 1) & 1, (c - 1) >> 2};
    for (int i = 0; i < np; ++i)
      cells.weight(i + 1, c) = weight[0][b[0]][i] * weight[1][b[1]][i] * weight[2][b[2]][i];
  }
  for (int j = 1; j <= np; ++j) {
    const int i = j - 1;
    if (like[i] >= 0) {
      const int o = like[i] + 1;
      for (int c = 1; c <= 8; ++c) {
        cells.cell(j, c) = cells.cell(o, c);
        cells.valid(j, c) = cells.valid(o, c);
        if (centres && cells.valid(j, c))
          for (int d = 1; d <= 3; ++d) cells.centre[c - 1](j, d) = cells.centre[c - 1](o, d);
      }
      continue;
    }
    for (int c = 1; c <= 8; ++c) {
      const int b[3] = {(c - 1) & 1, ((c - 1) >> 1) & 1, (c - 1) >> 2};
      // A particle on the block's upper edge (coordinate 5.5) names a cell past the block with
      // weight 0: that corner is left out.
      if (!(fits[0][b[0]][i] && fits[1][b[1]][i] && fits[2][b[2]][i])) {
        cells.valid(j, c) = false;
        cells.cell(j, c) = 0;
        continue;
      }
      const std::int32_t parent =
          block(ind_grid_part(j), 1 + place[0][b[0]][i] + place[1][b[1]][i] + place[2][b[2]][i]);
      const std::int32_t igrid = parent > 0 ? son(parent) : 0;
      if (igrid == 0) {
        cells.valid(j, c) = false;
        cells.cell(j, c) = parent;
        continue;
      }
      const int q[3] = {parity[0][b[0]][i], parity[1][b[1]][i], parity[2][b[2]][i]};
      const std::int32_t cell = cell_index(1 + q[0] + 2 * q[1] + 4 * q[2], igrid);
      cells.cell(j, c) = cell;
      cells.valid(j, c) = son(cell) == 0;
      if (centres && cells.valid(j, c))
        for (int d = 0; d < 3; ++d)
          cells.centre[c - 1](j, d + 1) = (xg(igrid, d + 1) - skip[d] + (q[d] - 0.5) * dx) * scale;
    }
  }
}

void cloud_batch_cells(CicCells& cells, BatchVector<int>& sink_of, const BatchVector<std::int32_t>& ind_grid,
                       const BatchVector<std::int32_t>& ind_part, const BatchVector<std::int32_t>& ind_grid_part, int ng,
                       int np, int ilevel, const char* routine, bool centres) {
  BatchPositions x;
  for (int j = 1; j <= np; ++j) {
    for (int d = 1; d <= 3; ++d) x(j, d) = xp(ind_part(j), d);
    sink_of(j) = cloud_sink(ind_part(j), routine);
  }
  cic_get_cells(cells, ind_grid, x, ind_grid_part, ng, np, ilevel, centres);
}

void collect_acczone_avg_np(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                            const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel) {
  const double half = 0.5 * dx_sink(), vol_cloud = half * half * half;
  BatchVector<int> sink_of;
  CicCells cells;
  cloud_batch_cells(cells, sink_of, ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "collect_acczone_avg", false);
  Column gas[6];
  for (int v = 1; v <= 5; ++v) gas[v] = column(uold, v);
  HeldZoneSums zone;
  const double floor = smallr;
  // The gas of the cell of the last corner: consecutive corners mostly share a cell.
  std::int32_t gas_cell = 0;
  double d = 0.0, u[3] = {}, e = 0.0;
  for (int c = 1; c <= 8; ++c)
    for (int j = 1; j <= np; ++j) {
      if (!cells.valid(j, c)) continue;
      const std::int32_t cell = cells.cell(j, c);
      const int s = sink_of(j);
      if (cell != gas_cell) {
        gas_cell = cell;
        d = std::max(gas[1][cell], floor);
        for (int k = 0; k < 3; ++k) u[k] = gas[2 + k][cell] / d;
        e = gas[5][cell] / d - 0.5 * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      }
      const double f = vol_cloud * cells.weight(j, c);
      if (s != zone.held()) zone.hold(s);
      double* const sum = zone.sum;
      sum[HeldZoneSums::vol] += f;
      sum[HeldZoneSums::mass] += d * f;
      for (int k = 0; k < 3; ++k) sum[HeldZoneSums::mom + k] += d * f * u[k];
      sum[HeldZoneSums::eth] += d * f * e;
    }
  zone.put();
}

void collect_acczone_avg(int ilevel) {
  if (ilevel < levelmin) return;
  if (verbose) std::printf("   Entering collect_acczone_avg for level %s\n", fmt_i(ilevel, 2).c_str());
  zero_live_slots(acczone_vol_local);
  zero_live_slots(acczone_mass_local);
  zero_live_slots(acczone_eth_local);
  zero_live_slots(acczone_mom_local);
  for_cloud_batches(ilevel, [ilevel](const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                                     const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
    collect_acczone_avg_np(ind_grid, ind_part, ind_grid_part, ng, np, ilevel);
  });
  if (nsink <= 0) return;
  if (level_stats(1, ilevel) > 0) {
    sum_sink_arrays(
        {{&acczone_mass_local, &acczone_mass}, {&acczone_vol_local, &acczone_vol}, {&acczone_eth_local, &acczone_eth}},
        {{&acczone_mom_local, &acczone_mom}});
  } else {
    // A level without grids anywhere holds no cloud: its sums are zero on every process, and
    // so are the totals, without a message.
    for (int s = 1; s <= nsink; ++s) {
      acczone_mass(s) = acczone_vol(s) = acczone_eth(s) = 0.0;
      for (int k = 1; k <= 3; ++k) acczone_mom(s, k) = 0.0;
    }
  }
  for (int s = 1; s <= nsink; ++s) {
    acczone_mass_level(s, ilevel) = acczone_mass(s);
    acczone_vol_level(s, ilevel) = acczone_vol(s);
    acczone_eth_level(s, ilevel) = acczone_eth(s);
    for (int k = 1; k <= 3; ++k) acczone_mom_level(s, ilevel, k) = acczone_mom(s, k);
  }
}

}  // namespace orvane
