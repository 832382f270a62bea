#include "sink/grow_sink.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "sink/accretion_rate.hpp"
#include "sink/accretion_zone.hpp"
#include "sink/cloud_batches.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr double tiny = 2.2250738585072014e-308;
constexpr double half_degree = 0.008726646250000001;  // radians in half a degree, pi as 3.14159265
constexpr double inverse_eddington = 1432031401267251.8;  // s per unit of (rate / mass)
constexpr double c_light = 2.9979246e10;                  // cm/s

// Set by accrete_sink when a corner could not give a newborn sink its whole seed share.
bool seed_fell_short = false;
bool told_seed_short = false;

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// x / dV for the cell volume dV of a level: by x * (1 / dV) where dV is a power of two whose
// inverse is a normal number, which rounds the same real x / dV and so gives the same bits, by
// division otherwise. Two types, so that the corner loop is built once for each without a
// test per use.
struct ByInverse {
  double inverse;
  double operator()(double x) const { return x * inverse; }
};
struct ByDivision {
  double h;
  double operator()(double x) const { return x / h; }
};
bool inverse_is_exact(double h) {
  int e = 0;
  return std::frexp(h, &e) == 0.5 && std::isnormal(1.0 / h);
}

// What the corners of one sink read of it, taken when a corner of another sink comes.
struct FedSink {
  bool live = false, zone = false;
  double vel[3] = {}, Vz = 0.0, rz = 0.0, mdot = 0.0, mdot_bh = 0.0;
};

// The gains of one sink, held while consecutive corners feed it (mostly a whole batch) and
// written back before a corner of another sink takes its own: every sum takes the same terms in
// the same order as when added into the tables directly.
struct HeldGains {
  double m = 0.0, bh = 0.0, fs = 0.0, del = 0.0, dx[3] = {}, dp[3] = {}, dl[3] = {};

  void get(int s) {
    m = msink_gain_local(s);
    bh = mbh_gain_local(s);
    fs = dmfsink_gain_local(s);
    del = del_mass_gain_local(s);
    for (int d = 0; d < 3; ++d) {
      dx[d] = sink_dx_gain_local(s, d + 1);
      dp[d] = sink_dp_gain_local(s, d + 1);
      dl[d] = sink_dl_gain_local(s, d + 1);
    }
  }
  void put(int s) const {
    msink_gain_local(s) = m;
    mbh_gain_local(s) = bh;
    dmfsink_gain_local(s) = fs;
    del_mass_gain_local(s) = del;
    for (int d = 0; d < 3; ++d) {
      sink_dx_gain_local(s, d + 1) = dx[d];
      sink_dp_gain_local(s, d + 1) = dp[d];
      sink_dl_gain_local(s, d + 1) = dl[d];
    }
  }
};

}  // namespace

// On creation only live newborn sinks take gas (their seeds); without one the walk of the
// clouds would take nothing anywhere.
bool creation_takes_gas() {
  if (!(mass_sink_seed > 0.0 || mass_smbh_seed > 0.0)) return false;
  for (int s = 1; s <= nsink; ++s)
    if (sink_newborn(s) && msink(s) > 0.0) return true;
  return false;
}

void accrete_sink(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                  const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel, bool on_creation) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double scale_m = scale_l * scale_l * scale_l * scale_d;
  const double h = sink_coarse_cell() * std::ldexp(1.0, -ilevel), dV = h * h * h;
  const double half = 0.5 * dx_sink(), vol_cloud = half * half * half;
  cone_opening = std::clamp(cone_opening, tiny, 180.0);
  const double half_angle = cone_opening * half_degree, tan_half = std::tan(half_angle);
  const double dt = level_dt(ilevel);
  const bool by_mass_acc = same_text(agn_acc_method, "mass");
  const bool by_mass_inj = same_text(agn_inj_method, "mass");

  BatchVector<int> sink_of;
  CicCells cells;
  cloud_batch_cells(cells, sink_of, ind_grid, ind_part, ind_grid_part, ng, np, ilevel, "accrete_sink", true);

  Column old_gas[6], new_gas[6], pos[4], vel[4];
  for (int v = 1; v <= 5; ++v) {
    old_gas[v] = column(uold, v);
    new_gas[v] = column(unew, v);
  }
  for (int d = 1; d <= 3; ++d) {
    pos[d] = column(sink_pos, d);
    vel[d] = column(vsink, d);
  }
  const Column mass = column(msink), vol_gas = column(sink_vol_gas), rho_zone = column(rho_gas),
               mdot = column(sink_mdot), mdot_bh = column(bh_mdot);
  HeldGains gains;
  FedSink fed;
  int held = 0;  // the sink whose gains `gains` holds and whose values `fed` holds
  const double floor = smallr;
  const bool gain_to_del_from_sink = mass_smbh_seed <= 0.0;
  const bool feedback = !on_creation && agn;
  std::int32_t gas_cell = 0;  // the cell whose gas the next five hold (0: none yet)
  double rho = 0.0, u[3] = {}, e_tot = 0.0, above_floor = 0.0, v[3] = {};

  // The separation from the sink along axis d of the cells on side b (0 lower, 1 upper) of a
  // particle's cloud. The valid corners of one side lie in one slab of cells: grid centres are
  // exact multiples of the cell size, so their centres along that axis are the same number, also
  // across a periodic face (a face step moves along its own axis only). Each is folded once,
  // from any valid corner of its side.
  double side_sep[3][2][batch_rows] = {};
  for (int c = 1; c <= 8; ++c)
    for (int j = 1; j <= np; ++j)
      if (cells.valid(j, c))
        for (int d = 0; d < 3; ++d) side_sep[d][((c - 1) >> d) & 1][j - 1] = cells.centre[c - 1](j, d + 1);
  for (int d = 0; d < 3; ++d)
    for (int b = 0; b < 2; ++b)
      for (int j = 1; j <= np; ++j)
        side_sep[d][b][j - 1] = fold_separation(side_sep[d][b][j - 1] - pos[d + 1][sink_of(j)], d + 1);

  auto walk_corners = [&](const auto per_volume) {
    for (int c = 1; c <= 8; ++c)
      for (int j = 1; j <= np; ++j) {
        if (!cells.valid(j, c)) continue;
        const int s = sink_of(j);
        if (s != held) {
          if (held > 0) gains.put(held);
          gains.get(s);
          held = s;
          fed.live = mass[s] > 0.0;
          for (int d = 0; d < 3; ++d) fed.vel[d] = vel[d + 1][s];
          fed.Vz = vol_gas[s];
          fed.rz = rho_zone[s];
          fed.zone = fed.Vz > 0.0 && fed.rz > 0.0;
          fed.mdot = mdot[s];
          fed.mdot_bh = mdot_bh[s];
          gas_cell = 0;  // the gas velocity relative to this sink
        }
        // A merged sink whose clouds still stand keeps nothing it would take: its cells keep
        // their gas and it injects nothing.
        if (!fed.live) continue;
        const std::int32_t cell = cells.cell(j, c);
        // Consecutive corners mostly lie in one cell (neighbouring particles of a cloud): its gas,
        // which this pass does not change, is read and divided out once for all of them.
        if (cell != gas_cell) {
          gas_cell = cell;
          rho = std::max(floor, old_gas[1][cell]);
          for (int d = 0; d < 3; ++d) u[d] = old_gas[2 + d][cell] / rho;
          e_tot = old_gas[5][cell] / rho;
          above_floor = std::max(0.0, old_gas[1][cell] - floor);
          for (int d = 0; d < 3; ++d) v[d] = u[d] - fed.vel[d];
        }
        double r[3];
        for (int d = 0; d < 3; ++d) r[d] = side_sep[d][((c - 1) >> d) & 1][j - 1];
        const double f = vol_cloud * cells.weight(j, c);
        const double Vz = fed.Vz, rz = fed.rz;
        const bool zone = fed.zone;
        if (!zone)
          std::printf(" something might be going wrong here... %s %s %s %d\n", free_real(f).c_str(),
                      free_real(Vz).c_str(), free_real(rz).c_str(), ilevel);
        // Shares of the zone go by volume, or by mass; without a measured zone there is none. The
        // share by mass only where it is asked for: one division less on every corner otherwise.
        const double share = zone ? f / Vz : 0.0;
        auto mass_share = [&]() { return zone ? share * rho / rz : 0.0; };
        const double acc_share = bondi_accretion && by_mass_acc ? mass_share() : share;

        double dm_s = 0.0, dm_bh = 0.0;
        if (on_creation) {
          if (sink_newborn(s)) {
            dm_s = acc_share * mass_sink_seed * M_sun / scale_m;
            dm_bh = acc_share * mass_smbh_seed * M_sun / scale_m;
          }
        } else if (bondi_accretion) {
          dm_s = acc_share * fed.mdot * dt;
          dm_bh = acc_share * fed.mdot_bh * dt;
        } else if (threshold_accretion && d_sink > 0.0) {
          dm_s = c_acc * (rho - d_sink) * f;
        }
        dm_s = std::max(0.0, dm_s);
        dm_bh = std::max(0.0, dm_bh);
        // No corner takes more than the gas above the floor in its part of the cell: the corners
        // of one cell cover at most its volume, so the cell stays at or above smallr.
        const double room = above_floor * std::min(f, dV);
        if (dm_s + dm_bh > room) {
          const double k = room / (dm_s + dm_bh);
          dm_s *= k;
          dm_bh *= k;
          seed_fell_short = seed_fell_short || on_creation;
        }
        const double dm = dm_s + dm_bh;

        double E_inj = 0.0, P_inj = 0.0;
        if (feedback) {
          const double lambda = mass_smbh_seed <= 0.0 ? sink_mdot(s) / (msink(s) * scale_t) * inverse_eddington
                                                      : bh_mdot(s) / (mbh(s) * scale_t) * inverse_eddington;
          if (agn_fbk_mode_switch_threshold > 0.0) {
            const bool kinetic = agn_fbk_mode_switch_threshold >= lambda;
            agn_fbk_frac_ener = kinetic ? 0.0 : 1.0;
            agn_fbk_frac_mom = kinetic ? 1.0 : 0.0;
          }
          const double v_jet = std::sqrt(0.2 * epsilon_kin / kin_mass_loading) * c_light;
          const double inj_share = by_mass_inj ? mass_share() : share;
          E_inj = std::min(inj_share * del_mass(s) * t2_agn / scale_T2, f * rho * t2_max / scale_T2) *
                  agn_fbk_frac_ener;
          P_inj = std::min(inj_share * del_mass(s) * kin_mass_loading * v_jet / scale_v / (1.0 - std::cos(half_angle)),
                           f * rho * v_max * 1e5 / scale_v) *
                  agn_fbk_frac_mom;
        }

        gains.m += dm_s;
        gains.bh += dm_bh;
        gains.fs += dm_s;
        gains.del += gain_to_del_from_sink ? dm_s : dm_bh;
        double l[3];
        cross(r, v, l);
        for (int d = 0; d < 3; ++d) {
          gains.dx[d] += dm * r[d];
          gains.dp[d] += dm * v[d];
          gains.dl[d] += dm * l[d];
        }
        new_gas[1][cell] -= per_volume(dm);
        for (int d = 0; d < 3; ++d) new_gas[2 + d][cell] -= per_volume(dm * u[d]);
        new_gas[5][cell] -= per_volume(dm * e_tot);

        if (!(feedback && agn_blast_ok(s) && del_mass(s) > 0.0)) continue;
        if (agn_fbk_frac_ener > 0.0) new_gas[5][cell] += per_volume(E_inj);
        if (!(agn_fbk_frac_mom > 0.0)) continue;
        // The jets run along the spin, both ways; without a spin or at the sink itself there is no
        // direction to push along.
        const double L = std::sqrt(sink_lmom(s, 1) * sink_lmom(s, 1) + sink_lmom(s, 2) * sink_lmom(s, 2) +
                                   sink_lmom(s, 3) * sink_lmom(s, 3));
        const double rr = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(L > 0.0 && rr > 0.0)) continue;
        const double n[3] = {sink_lmom(s, 1) / L, sink_lmom(s, 2) / L, sink_lmom(s, 3) / L};
        const double r_par = r[0] * n[0] + r[1] * n[1] + r[2] * n[2];
        double off2 = 0.0;
        for (int d = 0; d < 3; ++d) off2 += (r[d] - r_par * n[d]) * (r[d] - r_par * n[d]);
        if (std::sqrt(off2) > std::fabs(r_par) * tan_half) continue;
        double pu = 0.0;
        for (int d = 0; d < 3; ++d) {
          const double p = P_inj * r[d] / rr;
          new_gas[2 + d][cell] += per_volume(p);
          pu += p * u[d];
        }
        new_gas[5][cell] += per_volume(pu);
      }
  };
  if (inverse_is_exact(dV))
    walk_corners(ByInverse{1.0 / dV});
  else
    walk_corners(ByDivision{dV});
  if (held > 0) gains.put(held);
}

void grow_sink(int ilevel, bool on_creation) {
  if (same_text(accretion_scheme, "none") && !on_creation) return;
  if (verbose) std::printf("   Entering grow_sink for level %s\n", fmt_i(ilevel, 2).c_str());
  compute_accretion_rate(false);
  const std::initializer_list<std::pair<FArray<double, 1>*, FArray<double, 1>*>> ones = {
      {&msink_gain_local, &msink_gain},
      {&mbh_gain_local, &mbh_gain},
      {&dmfsink_gain_local, &dmfsink_gain},
      {&del_mass_gain_local, &del_mass_gain}};
  const std::initializer_list<std::pair<FArray<double, 2>*, FArray<double, 2>*>> threes = {
      {&sink_dx_gain_local, &sink_dx_gain}, {&sink_dp_gain_local, &sink_dp_gain}, {&sink_dl_gain_local, &sink_dl_gain}};
  for (const auto& a : ones) zero_live_slots(*a.first);
  for (const auto& a : threes) zero_live_slots(*a.first);
  seed_fell_short = false;
  // Both tests read the table and the mesh counts, the same on every process: where no process
  // walks a cloud, every gain is zero everywhere and so are the totals, without a message.
  const bool walk = level_stats(1, ilevel) > 0 && (!on_creation || creation_takes_gas());
  if (walk)
    for_cloud_batches(ilevel, [ilevel, on_creation](const BatchVector<std::int32_t>& ind_grid,
                                                    const BatchVector<std::int32_t>& ind_part,
                                                    const BatchVector<std::int32_t>& ind_grid_part, int ng, int np) {
      accrete_sink(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, on_creation);
    });
  if (nsink <= 0) return;
  if (walk) {
    sum_sink_arrays(ones, threes);
  } else {
    for (const auto& a : ones) zero_live_slots(*a.second);
    for (const auto& a : threes) zero_live_slots(*a.second);
  }
  if (on_creation && walk) {
    int short_here = seed_fell_short, short_any = 0;
    MPI_Allreduce(&short_here, &short_any, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    if (short_any && !told_seed_short) {
      print_root("The gas above smallr around a new sink was less than its seed mass: the sink took what there was");
      told_seed_short = true;
    }
  }

  for (int s = 1; s <= nsink; ++s) {
    if (msink(s) > 0.0) {
      msink(s) += msink_gain(s);
      mbh(s) += mbh_gain(s);
      dmfsink(s) += dmfsink_gain(s);
      for (int l = levelmin; l <= nlevelmax; ++l)
        for (int d = 1; d <= 3; ++d) sink_drift_level(s, d, l) -= sink_pos(s, d);
      const double M = msink(s) + mbh(s);
      double dx[3], dp[3], shift_l[3];
      for (int d = 0; d < 3; ++d) {
        dx[d] = sink_dx_gain(s, d + 1);
        dp[d] = sink_dp_gain(s, d + 1);
        sink_pos(s, d + 1) += dx[d] / M;
        vsink(s, d + 1) += dp[d] / M;
      }
      // The gas's spin about the sink, less the part that the shift of the centre of mass
      // carries.
      cross(dx, dp, shift_l);
      for (int d = 1; d <= 3; ++d) sink_lmom(s, d) += sink_dl_gain(s, d) - shift_l[d - 1] / M;
      for (int l = levelmin; l <= nlevelmax; ++l)
        for (int d = 1; d <= 3; ++d) sink_drift_level(s, d, l) += sink_pos(s, d);
    }
    // A feedback pass restarts the count from its own gain; the creation pass fires no feedback,
    // so what the level steps accumulated stays for the next one.
    if (agn && agn_blast_ok(s) && !on_creation)
      del_mass(s) = del_mass_gain(s);
    else
      del_mass(s) += del_mass_gain(s);
  }
}

void set_uold_sink(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering set_uold_sink for level %s\n", fmt_i(ilevel, 2).c_str());
  make_virtual_reverse_columns(unew, 1, nvar, ilevel);
  const Communicator& own = active(ilevel);
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t k = 1; k <= own.ngrid; ++k) {
      const std::int32_t c = cell_index(ind, own.igrid(k));
      for (int v = 1; v <= nvar; ++v) uold(c, v) = unew(c, v);
    }
}

}  // namespace orvane
