/*
 * Prepares the settings of the stellar objects: defaults, namelist values, checks, then conversion
 * to code units in place. The checks run on the values as the user wrote them, so messages show
 * the numbers of the namelist and limits are compared in the same units. A table capacity of zero
 * or less ends the work early, with stellar switched off and nothing checked or converted.
 * Everything lands in shared globals, which the creation and explosion of objects read later.
 */
#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "support/text.hpp"

namespace orvane {

// Some defaults lie outside the accepted ranges: imf_index, imf_low, imf_high and stellar_msink_th
// are 0. A group that sets nstellarmax above 0 must therefore give these too, or the checks stop
// the run.
void stellar_params_defaults() {
  nstellarmax = 0;
  stellar_msink_th = 0.0;
  sn_direct = false;
  imf_index = imf_low = imf_high = 0.0;
  lt_t0 = 3.26515722;
  lt_m0 = 148.158972;
  lt_a = 0.23840797;
  lt_b = 2.20522946;
  hii_t = 0.0;
  feedback_photon_group = -1;
  sn_feedback_sink = false;
  stellar_strategy = "local";
  iseed = 0;
  // 0 marks a table position whose mass is drawn instead of fixed.
  mstellarini.fill(0.0);
  // Values this large leave the caps on heating and velocity without effect.
  tsat = vsat = 1e99;
  sn_r_sat = 0.0;
  sn_p_ref = 4e43;
  sn_e_ref = 1e51;
  vdisp = 1.0;
  stellar_info = true;
}

static NamelistStatus read_stellar_group(const NamelistFile& file) {
  NamelistGroup g("STELLAR_PARAMS");
  g.add("nstellarmax", nstellarmax);
  g.add("stellar_msink_th", stellar_msink_th);
  g.add("sn_direct", sn_direct);
  g.add("imf_index", imf_index);
  g.add("imf_low", imf_low);
  g.add("imf_high", imf_high);
  g.add("lt_t0", lt_t0);
  g.add("lt_m0", lt_m0);
  g.add("lt_a", lt_a);
  g.add("lt_b", lt_b);
  g.add("hii_t", hii_t);
  g.add("feedback_photon_group", feedback_photon_group);
  g.add("sn_feedback_sink", sn_feedback_sink);
  g.add("stellar_strategy", stellar_strategy, stellar_strategy_length);
  g.add("iseed", iseed);
  g.add("mstellarini", mstellarini);
  g.add("tsat", tsat);
  g.add("vsat", vsat);
  g.add("sn_r_sat", sn_r_sat);
  g.add("sn_p_ref", sn_p_ref);
  g.add("sn_e_ref", sn_e_ref);
  g.add("vdisp", vdisp);
  g.add("stellar_info", stellar_info);
  return read_fluid_group(file, g, false);  // a malformed group stops the run
}

void read_stellar_params(const NamelistFile& file) {
  stellar_params_defaults();
  // Without the group nstellarmax keeps 0: the same rule as a group that sets it to 0, so that
  // a run does not carry on to stop at its first object for want of table space.
  if (read_stellar_group(file) == NamelistStatus::missing)
    print_root("stellar=.true. without &STELLAR_PARAMS: nstellarmax is 0");
  // This return comes before the checks, so a group that switches the objects off may leave the
  // other keys unset.
  if (nstellarmax <= 0) {
    print_root("nstellarmax <= 0: stellar objects are switched off (stellar=.false.)");
    stellar = false;
    return;
  }
  if (!sink) settings_stop({"stellar=.true. needs sink=.true.: stellar objects are made from the mass sinks accrete"});
  // The checks in this order, the first failure only; a value that is not a number fails.
  if (!(imf_index < -1.0)) settings_stop({"imf_alpha should be lower than -1"});
  if (!(imf_low > 0.0 && imf_high > imf_low)) settings_stop({"0 < imf_low < imf_high has to be respected"});
  if (!(stellar_msink_th > 0.0)) settings_stop({"stellar_msink_th should be positive"});
  // Trailing blanks are dropped for the comparison only; stellar_strategy itself keeps them.
  const std::string strategy = trim_right(stellar_strategy);
  if (strategy != "local" && strategy != "global") settings_stop({"stellar_strategy should be local or global"});
  // The lifetime law has no real value above lt_m0.
  if (!(lt_m0 > 0.0 && imf_high <= lt_m0))
    settings_stop({"Error in the namelist: imf_high=" + real_text(imf_high) + " should be at most lt_m0=" +
                   real_text(lt_m0) + " (no lifetime above lt_m0)"});
  // The array is indexed from 1. Zero has to pass, since it means a drawn mass; a mass equal to
  // lt_m0 passes as well, because ln(m0/m) is then 0 and not negative.
  for (int i = 1; i <= 100; ++i)
    if (!(mstellarini(i) >= 0.0 && mstellarini(i) <= lt_m0))
      settings_stop({"Error in the namelist: mstellarini(" + std::to_string(i) + ")=" + real_text(mstellarini(i)) +
                     " should be between 0 and lt_m0=" + real_text(lt_m0) + " (no lifetime above lt_m0)"});
  // Pairing each value with its key lets one loop test them all and name the offender. Zero is
  // allowed: vdisp=0, for example, makes an object explode exactly at its sink.
  const struct {
    const char* key;
    double value;
  } non_negative[] = {{"vdisp", vdisp}, {"sn_p_ref", sn_p_ref}, {"sn_e_ref", sn_e_ref}};
  for (const auto& k : non_negative)
    if (!(k.value >= 0.0))
      settings_stop({"Error in the namelist: " + std::string(k.key) + "=" + real_text(k.value) +
                     " should be at least 0"});

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // Factors from namelist units to code units; they depend on what units() returns at the time of
  // this call.
  const double to_mass = 1.9891e33 / (scale_d * scale_l * scale_l * scale_l);
  const double to_time = 3.15576e13 / scale_t;
  // The pointers change the globals themselves, so this must run once per read: a second pass
  // would scale them again. Scaling lt_m0 with the other masses keeps the ratio m0/m of the
  // lifetime law unchanged.
  for (double* m : {&imf_low, &imf_high, &lt_m0, &stellar_msink_th}) *m *= to_mass;
  for (int i = 1; i <= 100; ++i) mstellarini(i) *= to_mass;
  lt_t0 *= to_time;
  hii_t *= to_time;
  // Momentum is divided by the code units of mass and velocity; the energy below takes one more
  // factor scale_v.
  sn_p_ref /= scale_d * scale_l * scale_l * scale_l * scale_v;
  sn_e_ref /= scale_d * scale_l * scale_l * scale_l * scale_v * scale_v;
  vsat *= 1e5 / scale_v;
  vdisp *= 1e5 / scale_v;
}

}  // namespace orvane
