/*
 * Turns the gas sums of each sink's accretion zone into mean density, velocity and thermal energy,
 * and these into accretion rates for the sink and, with smbh, its black hole. The sums of all
 * levels from levelmin to nlevelmax must be in place beforehand, as collect_acczone_avg leaves
 * them. Results go to the shared per-sink arrays, while the Eddington rates, rho_inf and squared
 * Bondi radii live only for the call and are handed to the report.
 */
#include "sink/accretion_rate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// alpha at x_i = 0.01 * 200^(i/50), i = 0..50, as the single-precision table holds them.
constexpr float alpha_table[51] = {
    820.254f, 701.882f, 600.752f, 514.341f, 440.497f, 377.381f, 323.427f, 277.295f, 237.845f,
    204.1f,   175.23f,  150.524f, 129.377f, 111.27f,  95.7613f, 82.4745f, 71.0869f, 61.3237f,
    52.9498f, 45.7644f, 39.5963f, 34.2989f, 29.7471f, 25.8338f, 22.4676f, 19.5705f, 17.0755f,
    14.9254f, 13.0714f, 11.4717f, 10.0903f, 8.89675f, 7.86467f, 6.97159f, 6.19825f, 5.52812f,
    4.94699f, 4.44279f, 4.00497f, 3.6246f,  3.29395f, 3.00637f, 2.75612f, 2.53827f, 2.34854f,
    2.18322f, 2.03912f, 1.91344f, 1.80378f, 1.70804f, 1.62439f};

constexpr double four_pi = 12.5663706;
constexpr double tiny = 2.2250738585072014e-308;
constexpr double eddington_per_scale_t = 6.983087096519442e-16;

}  // namespace

// Here a is 1/x_i and b is x_(i+1), so the exponent is the fraction of the way from x_i to x_(i+1)
// in log x. For x = 0.1 the index is floor(21.73) = 21, the fraction 0.73, and alpha falls between
// 34.30 and 29.75 at about 30.9. The cap of 49 keeps i + 1 inside the table if rounding lifts an x
// just below 2.
double bondi_alpha(double x) {
  if (x <= 0.01) return 1.1204222675845161 / std::sqrt(2.0 * x * x * x);
  if (x >= 2.0) return std::exp(1.0 / x);
  const int i = std::min(49, static_cast<int>(std::floor(std::log(100.0 * x) * 9.436958290887743)));
  const double a = std::exp(4.605170185988091 - 0.10596634733096072 * i);
  const double b = std::exp(0.10596634733096072 * (i + 1) - 4.605170185988091);
  const double lo = alpha_table[i], hi = alpha_table[i + 1];
  return lo * std::pow(hi / lo, std::log(a * x) / std::log(b * a));
}

void compute_accretion_rate(bool write_report) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double G = sink_gravity_constant();
  const double scale_m = scale_l * scale_l * scale_l * scale_d;
  const double r_acc = ir_cloud * dx_sink();
  FArray<double, 1> edd_rate, edd_rate_bh, rho_inf, r_bondi2;
  for (auto* a : {&edd_rate, &edd_rate_bh, &rho_inf, &r_bondi2}) a->allocate1({std::max(nsinkmax, 1)}, "report", 0.0);

  for (int s = 1; s <= nsink; ++s) {
    sink_mdot(s) = bh_mdot(s) = acc_rate(s) = bh_bondi_rate(s) = 0.0;
    double M = 0.0, V = 0.0, E = 0.0, P[3] = {0.0, 0.0, 0.0};
    for (int l = levelmin; l <= nlevelmax; ++l) {
      M += acczone_mass_level(s, l);
      V += acczone_vol_level(s, l);
      E += acczone_eth_level(s, l);
      for (int d = 0; d < 3; ++d) P[d] += acczone_mom_level(s, l, d + 1);
    }
    const double rho = M / (V + tiny);
    // Written as a negation so that a sum that is not a number is caught too; such a sink keeps
    // the zero rates set above.
    if (!(V > 0.0 && rho > 0.0)) {
      if (myid == 1)
        std::printf(" something might be going wrong here... %s %s %d %d %s %s %s\n", free_real(V).c_str(),
                    free_real(rho).c_str(), s, sink_id(s), free_real(sink_pos(s, 1)).c_str(),
                    free_real(sink_pos(s, 2)).c_str(), free_real(sink_pos(s, 3)).c_str());
      continue;
    }
    // With star on and a negative acc_sink_boost the boost follows the density: three times
    // boost_threshold_density gives 9, and below the threshold it stays 1.
    const double boost = !star || acc_sink_boost >= 0.0
                             ? std::fabs(acc_sink_boost)
                             : std::max(1.0, std::pow(rho * scale_nH / boost_threshold_density, 2));
    const double k = 1.0 / (rho * V + tiny);
    const double u[3] = {P[0] * k, P[1] * k, P[2] * k};
    const double e = E * k;
    // The rate goes as v_eff^-3, so dividing the squared sound speed by boost^(2/3) multiplies the
    // rate by boost for gas at rest relative to the sink, leaving aside the change in alpha. A
    // boost of 8 quarters sink_cs2 and halves the speed.
    sink_cs2(s) = std::pow(boost, -2.0 / 3.0) * std::max(smallc * smallc, (gamma - 1.0) * e);
    double v2 = sink_cs2(s);
    if (bondi_use_vrel)
      for (int d = 0; d < 3; ++d) v2 += (u[d] - vsink(s, d + 1)) * (u[d] - vsink(s, d + 1));
    const double v_eff = std::sqrt(v2);
    const double r_b = msink(s) * G / (v_eff * v_eff);
    r_bondi2(s) = r_b * r_b;
    const double alpha = bondi_alpha(r_acc / std::sqrt(r_b * r_b + tiny) * 0.5);
    rho_inf(s) = rho / alpha;
    acc_rate(s) = v_eff * four_pi * r_b * r_b * rho / alpha;
    edd_rate(s) = msink(s) * scale_t * eddington_per_scale_t;
    if (bondi_accretion) sink_mdot(s) = acc_rate(s);
    if (eddington_limit) sink_mdot(s) = std::min(acc_rate(s), edd_rate(s) * eddington_cap);
    if (smbh && mass_smbh_seed > 0.0) {
      const double r_bh = mbh(s) * G / (v_eff * v_eff);
      const double alpha_bh = bondi_alpha(r_acc / std::sqrt(r_bh * r_bh + tiny) * 0.5);
      bh_bondi_rate(s) = v_eff * r_bh * r_bh * four_pi * rho / alpha_bh;
      edd_rate_bh(s) = mbh(s) * scale_t * eddington_per_scale_t;
      if (bondi_accretion) bh_mdot(s) = bh_bondi_rate(s);
      if (eddington_limit) bh_mdot(s) = std::min(edd_rate_bh(s), acc_rate(s));
      // Replaces the sink rate set above by what the black hole leaves of acc_rate, cut off at 0.
      sink_mdot(s) = std::max(0.0, acc_rate(s) - bh_mdot(s));
    }
    etherm(s) = e;
    rho_gas(s) = rho;
    sink_vol_gas(s) = V;
    for (int d = 0; d < 3; ++d) sink_vgas(s, d + 1) = u[d];
    if (agn && sink_mdot(s) > 0.0) {
      const double T = e * scale_T2;
      // Ready if there is no minimum temperature, if the gas already reaches it, or if del_mass
      // can heat the zone to it. With M = 100, t2_min - T = 1e7 and t2_agn - t2_min = 1e8,
      // del_mass must be at least 10.
      agn_blast_ok(s) = t2_min <= 0.0 || T >= t2_min || M * (t2_min - T) / (t2_agn - t2_min) <= del_mass(s);
    }
    // Comes last because the readiness test above needs the rate before it is zeroed; bh_mdot is
    // left as it is.
    if (msink(s) >= max_mass_nsc * M_sun / scale_m && mass_smbh_seed > 0.0) sink_mdot(s) = 0.0;
  }
  if (write_report) print_sink_properties(edd_rate, edd_rate_bh, rho_inf, r_bondi2);
}

}  // namespace orvane
