#include "sink/update_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_gravity.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

void print_merge_partner(const char* label, int i, double mass_unit) {
  print_root(label + std::to_string(sink_id(i)));
  print_root(free_real(msink(i) * mass_unit));
  print_root(free_real(sink_pos(i, 1)) + " " + free_real(sink_pos(i, 2)) + " " +
             free_real(sink_pos(i, 3)));
}

// Sink i absorbs sink j, whose nearest image lies at i + d: mass, momentum and angular momentum
// (spin plus the orbital part about the centre of mass) are kept.
void merge_pair(int i, int j, const double d[3], double mass_unit) {
  print_root("> Merging sink " + std::to_string(sink_id(j)) + " into sink " +
             std::to_string(sink_id(i)));
  if (verbose_agn) {
    print_merge_partner(">> Sink #1: ", i, mass_unit);
    print_merge_partner(">> Sink #2: ", j, mass_unit);
  }
  const double mi = msink(i), mj = msink(j), M = mi + mj;
  double shift[3], vc[3], ri[3], rj[3], ui[3], uj[3];
  for (int k = 0; k < 3; ++k) {
    shift[k] = (mj / M) * d[k];
    vc[k] = (mi * vsink(i, k + 1) + mj * vsink(j, k + 1)) / M;
    ri[k] = -shift[k];
    rj[k] = (mi / M) * d[k];
    ui[k] = vsink(i, k + 1) - vc[k];
    uj[k] = vsink(j, k + 1) - vc[k];
  }
  for (int k = 0; k < 3; ++k) {
    const int a = (k + 1) % 3, b = (k + 2) % 3;
    sink_lmom(i, k + 1) += sink_lmom(j, k + 1) + mi * (ri[a] * ui[b] - ri[b] * ui[a]) +
                           mj * (rj[a] * uj[b] - rj[b] * uj[a]);
    vsink(i, k + 1) = vc[k];
    sink_pos(i, k + 1) += shift[k];
    for (int l = levelmin; l <= nlevelmax; ++l) sink_drift_level(i, k + 1, l) += shift[k];
  }
  msink(i) = M;
  mbh(i) += mbh(j);
  dmfsink(i) += dmfsink(j);
  del_mass(i) += del_mass(j);
  sink_tform(i) = std::min(sink_tform(i), sink_tform(j));
  const std::int32_t survivor = std::min(sink_id(i), sink_id(j));
  // The stellar objects of both sinks now belong to the one that is left.
  if (stellar && stellar_host_step) {
    stellar_host_step(sink_id(i), survivor);
    stellar_host_step(sink_id(j), survivor);
  }
  sink_id(i) = survivor;
  msink(j) = mbh(j) = dmfsink(j) = msink_overlap(j) = del_mass(j) = 0.0;
}

// The limits of the merge test, from the settings and the code units.
struct MergeRules {
  double mass_unit;  // code mass in solar masses
  double r2_overlap, r2_merge, G, age_limit, mass_check;
};

// A near pair (i, j) at the folded separation d: each counts the other's mass as overlap, and
// i absorbs j when they are close, bound (for heavy pairs) and not both too old. True on a merge.
bool near_pair(int i, int j, const double d[3], double r2, const MergeRules& rules) {
  msink_overlap(i) += msink(j);
  msink_overlap(j) += msink(i);
  if (!(r2 < rules.r2_merge)) return false;
  const double M = msink(i) + msink(j);
  if (mass_merger_vel_check > 0.0 && M >= rules.mass_check) {
    double dv2 = 0.0;
    for (int k = 1; k <= 3; ++k) dv2 += (vsink(i, k) - vsink(j, k)) * (vsink(i, k) - vsink(j, k));
    if (!(dv2 < 2.0 * rules.G * M / std::sqrt(r2))) return false;  // not bound
  }
  if (merging_timescale > 0.0 &&
      !(t - sink_tform(i) < rules.age_limit || t - sink_tform(j) < rules.age_limit))
    return false;
  merge_pair(i, j, d, rules.mass_unit);
  return true;
}

}  // namespace

void merge_sinks() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  MergeRules rules;
  rules.mass_unit = scale_d * scale_l * scale_l * scale_l / 1.9891e33;
  const double dx = dx_sink();
  rules.r2_overlap = 4.0 * (ir_cloud * dx) * (ir_cloud * dx);
  rules.r2_merge = 4.0 * dx * dx;
  rules.G = sink_gravity_constant();
  rules.age_limit = merging_timescale * 3.15576e7 / scale_t;
  rules.mass_check = mass_merger_vel_check / rules.mass_unit;

  for (int i = 1; i <= nsink; ++i) msink_overlap(i) = msink(i);
  // The scan visits every pair: the squared distances from sink i to all later sinks first, in
  // one loop over the plain columns that vectorises, then the few near pairs one by one. A merge
  // moves sink i, so the distances after that partner are taken again.
  std::vector<double> r2_of(static_cast<std::size_t>(nsink) + 1);
  const double* px = sink_pos.at(1, 1);
  const double* py = sink_pos.at(1, 2);
  const double* pz = sink_pos.at(1, 3);
  const bool fx = sink_axis_periodic(1), fy = sink_axis_periodic(2), fz = sink_axis_periodic(3);
  auto separation = [&](int i, int j, double d[3]) {
    d[0] = fx ? fold_periodic(px[j - 1] - px[i - 1]) : px[j - 1] - px[i - 1];
    d[1] = fy ? fold_periodic(py[j - 1] - py[i - 1]) : py[j - 1] - py[i - 1];
    d[2] = fz ? fold_periodic(pz[j - 1] - pz[i - 1]) : pz[j - 1] - pz[i - 1];
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  };
  for (int i = 1; i < nsink; ++i) {
    int first = i + 1;
    while (msink(i) > 0.0 && first <= nsink) {
      for (int j = first; j <= nsink; ++j) {
        double d[3];
        r2_of[static_cast<std::size_t>(j)] = separation(i, j, d);
      }
      int j = first;
      for (; j <= nsink; ++j) {
        const double r2 = r2_of[static_cast<std::size_t>(j)];
        if (!(r2 < rules.r2_overlap) || !(msink(j) > 0.0)) continue;
        double d[3];
        separation(i, j, d);
        if (near_pair(i, j, d, r2, rules)) break;
      }
      first = j + 1;
    }
  }
}

void update_sink(int ilevel) {
  if (verbose) std::printf(" Entering update_sink for level %d\n", ilevel);
  merge_sinks();

  // The state before this step: the last acceleration and the positions, for the descent.
  std::vector<double> force_prev(3 * static_cast<std::size_t>(nsink) + 3, 0.0);
  for (int i = 1; i <= nsink; ++i)
    for (int d = 1; d <= 3; ++d) {
      const bool live = msink(i) > 0.0;
      force_prev[3 * static_cast<std::size_t>(i) + d - 1] = live ? sink_force_total(i, d) : 0.0;
      sink_pos_prev(i, d) = live ? sink_pos(i, d) : 0.0;
    }
  sink_force_total.fill(0.0);
  f_sink_sink();

  for (int i = 1; i <= nsink; ++i)
    for (int d = 1; d <= 3; ++d) {
      sink_vel_level_old(i, d, ilevel) = sink_vel_level(i, d, ilevel);
      sink_vel_level(i, d, ilevel) = vsink(i, d);
    }

  const double dt = level_dt(ilevel);
  const double half_cell = 0.5 * dx_sink();
  if (sink_descent)
    for (int i = 1; i <= nsink; ++i) sink_descent_speed(i) = 0.0;
  for (int i = 1; i <= nsink; ++i) {
    if (!(msink(i) > 0.0)) continue;
    double a[3];
    for (int d = 1; d <= 3; ++d) {
      // Only levels that hold grids: an emptied level keeps its last entry.
      for (int l = levelmin; l <= nlevelmax; ++l)
        if (level_stats(1, l) > 0) sink_force_total(i, d) += sink_force_level(i, d, l);
      // A mesh sink's per-level values are sums over its cloud particles: their mean.
      if (!sink_direct_force(i)) sink_force_total(i, d) /= ncloud_sink;
      a[d - 1] = sink_force_total(i, d);
    }
    const int last = sink_level_last;
    const double dt_prev = sink_newborn(i) ? 0.0 : (last > ilevel ? level_dt(last) : level_dt_prev(last));
    for (int d = 1; d <= 3; ++d) {
      vsink(i, d) += 0.5 * (dt_prev + dt) * a[d - 1];
      sink_vel_level(i, d, ilevel) = vsink(i, d);
      sink_pos(i, d) += dt * vsink(i, d);
    }
    if (sink_descent && !sink_newborn(i)) {
      double s = 0.0, da2 = 0.0, a2 = 0.0;
      for (int d = 1; d <= 3; ++d) {
        const double da = a[d - 1] - force_prev[3 * static_cast<std::size_t>(i) + d - 1];
        s += (sink_pos(i, d) - sink_pos_prev(i, d)) * da;
        da2 += da * da;
        a2 += a[d - 1] * a[d - 1];
      }
      if (s > 0.0) {
        const double gamma = std::sqrt(std::fabs(s) / da2) * dt * fudge_graddescent;
        const double amag = std::sqrt(a2);
        const double factor = gamma * amag <= half_cell ? gamma : half_cell / amag;
        for (int d = 1; d <= 3; ++d) sink_pos(i, d) += factor * a[d - 1];
        sink_descent_speed(i) = factor * amag / dt;
      }
    }
    sink_newborn(i) = 0;
  }
  sink_level_last = ilevel;
}

void carry_sink_velocities(int ilevel, int icount) {
  if (ilevel <= levelmin || nsink <= 0) return;
  const double dt = level_dt(ilevel), dt_prev = level_dt_prev(ilevel);
  for (int i = 1; i <= nsink; ++i)
    for (int d = 1; d <= 3; ++d) {
      sink_vel_level_old(i, d, ilevel - 1) = sink_vel_level(i, d, ilevel - 1);
      if (nsubcycle(ilevel - 1) == 1) sink_vel_level(i, d, ilevel - 1) = sink_vel_level(i, d, ilevel);
      if (icount == 2)
        sink_vel_level(i, d, ilevel - 1) =
            (dt * sink_vel_level(i, d, ilevel) + dt_prev * sink_vel_level_old(i, d, ilevel)) /
            (dt + dt_prev);
    }
}

}  // namespace orvane
