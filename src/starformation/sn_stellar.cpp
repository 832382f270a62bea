/*
 * Turns expired stellar objects into supernovae. For each one, in slot order, the host sink loses
 * the object's mass, a random site is drawn near the sink, a first walk over the leaf cells
 * measures the sphere around it and a second deposits mass, momentum and energy. A later explosion
 * therefore sees the gas left by the earlier ones. All processes run the same loop and draw the
 * same random numbers, which keeps their sites equal and their collective sums matched. Once all
 * deposits are done, the objects are removed and the coarser levels and ghost cells are brought up
 * to date.
 */
#include "starformation/sn_stellar.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/upload_fine.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "starformation/own_leaf_cells.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/stellar_table.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"

namespace orvane {

namespace {

// The generator of the explosion sites: the same sequence on every process, apart from the
// stream of star formation, never reseeded and not stored (a restart draws other sites).
RandomState site_seed = ranf_default_state;
// Set once the first number of the stream has been thrown away; later calls carry on from where
// the stream stands.
bool site_seed_started = false;

// Advances site_seed, so it must be called equally often on every process, or their sites would
// differ.
double site_uniform() {
  double u;
  ranf(site_seed, u);
  return u;
}

// A point uniform in the unit ball.
void unit_ball_point(double o[3]) {
  // Points are drawn in the cube from -1 to 1 and rejected outside the ball, which keeps the
  // density uniform. About 52% are accepted, so a point takes roughly two tries, the same number
  // on every process.
  do {
    for (int k = 0; k < 3; ++k) o[k] = 2.0 * (site_uniform() - 0.5);
  } while (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] > 1.0);
}

// Right-aligned in 12 columns: 42 gives ten blanks and the digits. The buffer holds 15 characters,
// enough for any 32-bit identity.
std::string free_int(long v) {
  char text[16];
  std::snprintf(text, sizeof text, "%12ld", v);
  return text;
}

}  // namespace

// rexp and vexp need at least n entries, and each vexp entry five exponents. Without hydro the
// result is left as it was.
void sphere_average(int n, const double centre[3], double radius, const std::vector<double>& rexp,
                    const std::vector<std::vector<double>>& vexp, std::vector<double>& result) {
  if (!hydro) return;
  if (verbose && myid == 1) std::printf(" Entering sphere_average\n");
  std::vector<double> sums(n, 0.0);
  for_own_leaf_cells([&](const double* g, double h) { return grid_may_reach(g, h, centre, radius); },
                     [&](std::int32_t c, const double* x, double h, int) {
                       double d2 = 0.0;
                       for (int k = 0; k < 3; ++k) d2 += (x[k] - centre[k]) * (x[k] - centre[k]);
                       const double r = std::sqrt(d2) / radius;
                       // The surface itself is outside, and the negated test also drops a NaN, as
                       // from a zero radius at a cell centred on the point.
                       if (!(r < 1.0)) return;
                       for (int k = 0; k < n; ++k) {
                         double w = std::fabs(rexp[k]) < 1e-10 ? 1.0 : std::pow(r, rexp[k]);
                         // Variables 1 to 5 are density, the three momentum components and total
                         // energy, all per volume.
                         for (int v = 1; v <= 5; ++v)
                           if (std::fabs(vexp[k][v - 1]) >= 1e-10) w *= std::pow(uold(c, v), vexp[k][v - 1]);
                         sums[k] += w * h * h * h;
                       }
                     });
  result.assign(n, 0.0);
  // Each process has summed only its own leaf cells, so the total counts no cell twice, and every
  // process receives it.
  MPI_Allreduce(sums.data(), result.data(), n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

void make_sn_stellar(int ilevel) {
  if (!hydro) return;
  if (verbose) std::printf(" Entering make_sn_stellar\n");
  if (!site_seed_started) {
    site_uniform();
    site_seed_started = true;
  }
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double scale = boxlen / (coarse_imax - coarse_imin + 1);
  // Three cells of the coarsest level: with boxlen=1, one coarse cell across and levelmin=7 this
  // is 3/128, about 0.023. sn_r_sat can only enlarge it.
  double radius = 3.0 * scale * std::ldexp(1.0, -levelmin);
  if (sn_r_sat != 0.0) radius = std::max(radius, sn_r_sat * 3.0856776e18 / scale_l);
  // These two factors turn code units back into physical ones for the printed lines; the deposit
  // does not use them.
  const double to_momentum = scale_d * scale_l * scale_l * scale_l * scale_v;
  const double to_energy = to_momentum * scale_v;

  std::vector<int> flags(std::max(stellar_count, 0), 0);
  bool any = false;
  for (std::int32_t f = 1; f <= stellar_count; ++f) {
    // An object expires when its age reaches its lifetime, so one with lifetime 0 goes at the
    // first call.
    if (stellar_tlife(f) > t - stellar_tform(f)) continue;  // a lifetime that is NaN has expired
    flags[f - 1] = 1;
    any = true;
    std::int32_t host = 0;
    // The host is looked up by identity, not by a stored position; 0 means not found, as sinks
    // count from 1.
    for (std::int32_t i = 1; i <= nsink && host == 0; ++i)
      if (sink_id(i) == stellar_id(f)) host = i;
    if (host == 0) {
      std::printf(" BUG: COULD NOT FIND SINK\n");
      std::fflush(stdout);
      clean_stop();
    }
    // Done on every process without a reduction, since each one runs through the whole table.
    msink(host) -= mstellar(f);

    double o[3], site[3];
    unit_ball_point(o);
    // The drift is capped at half the box. This makes the mirroring below work: if adding an
    // offset of at most boxlen/2 leaves the box, subtracting it stays inside. With boxlen=1, a
    // sink at 0.9 and an offset of 0.3, 1.2 is out and the site becomes 0.6.
    const double reach = std::min(stellar_tlife(f) * vdisp, boxlen / 2.0);
    for (int k = 0; k < 3; ++k) {
      const double offset = reach * o[k];
      site[k] = sink_pos(host, k + 1) + offset;
      if (site[k] < 0.0 || site[k] > boxlen) site[k] = sink_pos(host, k + 1) - offset;
    }

    // Volume, gas mass and the radius-weighted volume of the sphere.
    std::vector<double> sums;
    // One row of exponents per sum: no factor gives the volume, density to the power 1 the gas
    // mass, and r to the power 1 the weight s_r.
    sphere_average(3, site, radius, {0.0, 0.0, 1.0}, {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, sums);
    const double vol = sums[0], gas = sums[1], s_r = sums[2];
    // Dividing by the volume of the cells actually found, not by that of an ideal sphere, makes
    // the added mass equal mstellar(f), even where the box edge cuts the sphere.
    const double drho = mstellar(f) / vol, e_sn = sn_e_ref / vol;
    const double rho_avg = (mstellar(f) + gas) / vol * scale_d;
    const double n_h = rho_avg * 6.022141003613887e23;
    const double r_cool = (1.943976888e19 / scale_l) * std::pow(rho_avg * 6.022141003613887e21, -0.41999998688697815);
    // Only printed: the deposit is the same whether or not this holds.
    const bool resolved = r_cool > radius;

    double injected[2] = {0.0, 0.0};  // momentum, energy
    for_own_leaf_cells([&](const double* g, double h) { return grid_may_reach(g, h, site, radius); },
                       [&](std::int32_t c, const double* x, double h, int level) {
                         double d2 = 0.0;
                         for (int k = 0; k < 3; ++k) d2 += (x[k] - site[k]) * (x[k] - site[k]);
                         const double d = std::sqrt(d2);
                         if (!(d < radius)) return;
                         const double rho = uold(c, 1) + drho;
                         // Momentum per volume, growing linearly with distance. As s_r sums
                         // d/radius times volume over the same cells, the uncapped total is
                         // sn_p_ref. In a finely sampled full sphere s_r is about 0.75 vol, so p
                         // at the edge is about 1.33 sn_p_ref/vol. The cap limits the velocity
                         // added to a cell to vsat.
                         const double p = std::min(rho * vsat, d / radius * sn_p_ref / s_r);
                         double mom2_old = 0.0, mom2_new = 0.0, dmom[3] = {0.0, 0.0, 0.0};
                         for (int k = 0; k < 3; ++k) {
                           // The cell centred on the site gets no push: its direction is undefined.
                           if (d > 0.0) dmom[k] = p * (x[k] - site[k]) / d;
                           // Both sums need the momentum from before the deposit, so they are
                           // taken before uold is changed.
                           mom2_old += uold(c, k + 2) * uold(c, k + 2);
                           mom2_new += (uold(c, k + 2) + dmom[k]) * (uold(c, k + 2) + dmom[k]);
                         }
                         const double t2 = (gamma - 1.0) * e_sn / rho * scale_T2;
                         // The capped temperature is turned back into energy per volume; when tsat
                         // does not bite, the factors cancel and heat is exactly e_sn.
                         const double heat = rho * std::min(tsat, t2) / scale_T2 / (gamma - 1.0);
                         const double de = 0.5 * mom2_new / rho - 0.5 * mom2_old / rho + heat;
                         // A coarser level in mid-step takes the deposit into unew as well.
                         const bool mid_step = level < ilevel;
                         uold(c, 1) = rho;
                         if (mid_step) unew(c, 1) += drho;
                         for (int k = 0; k < 3; ++k) {
                           uold(c, k + 2) += dmom[k];
                           if (mid_step) unew(c, k + 2) += dmom[k];
                         }
                         uold(c, 5) += de;
                         if (mid_step) unew(c, 5) += de;
                         // The centre cell has a p but received no push, so it is left out. The
                         // energy counted below includes the kinetic change, so it need not equal
                         // sn_e_ref.
                         injected[0] += (d > 0.0 ? p : 0.0) * h * h * h;
                         injected[1] += de * h * h * h;
                       });
    // Every process must take part in these sums, so they stand before the test for the printing
    // process.
    MPI_Allreduce(MPI_IN_PLACE, &injected[0], 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &injected[1], 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    if (myid == 1) {
      std::printf(" SN EVENT at %s %s %s from sink %s\n", free_real(site[0]).c_str(), free_real(site[1]).c_str(),
                  free_real(site[2]).c_str(), free_int(stellar_id(f)).c_str());
      std::printf(" Resolved? %s r_cool= %s r_sn= %s density= %s starmass= %s\n", resolved ? "T" : "F",
                  free_real(r_cool).c_str(), free_real(radius).c_str(), free_real(n_h).c_str(),
                  free_real(mstellar(f) * scale_d * scale_l * scale_l * scale_l / 1.9891e33).c_str());
      std::printf(" momentum (injected, expected)= %s %s\n", free_real(injected[0] * to_momentum).c_str(),
                  free_real(sn_p_ref * to_momentum).c_str());
      std::printf(" energy (injected, expected)= %s %s\n", free_real(injected[1] * to_energy).c_str(),
                  free_real(sn_e_ref * to_energy).c_str());
    }
  }
  // Kept until after the loop because flags and the loop both go by slot number, which a removal
  // could shift.
  delete_stellar(flags);
  if (!any) return;  // restriction and exchange change nothing when nothing was deposited
  // From fine to coarse, so that each level is restricted from a finer one already up to date; its
  // ghost cells are then refreshed with the new values.
  for (int l = nlevelmax; l >= levelmin; --l) {
    upload_fine(l);
    make_virtual_fine_columns(uold, 1, nvar, l);
  }
}

}  // namespace orvane
