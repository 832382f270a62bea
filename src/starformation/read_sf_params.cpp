/*
 * Fills the global star-formation and feedback settings in three stages: built-in defaults,
 * namelist values over them, then range checks. Both readers restore the defaults first, so a key
 * absent from its group gets its default and not a value left by an earlier read. The checks form
 * a separate call because they use mass_sph, which must already be final. Failures are reported
 * through the shared flag ok, so one run can name several bad keys.
 */
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"

namespace orvane {

void sf_params_defaults() {
  m_star = -1.0;
  n_star = 0.1;
  t2_star = 0.0;
  g_star = 1.6;
  del_star = 200.0;
  eps_star = 0.0;
  jeans_ncells = -1.0;
  sf_virial = false;
  sf_trelax = 0.0;
  sf_tdiss = 0.0;
  sf_model = 3;
  sf_log_properties = false;
  sf_imf = false;
  sf_compressive = false;
  randomize_sf = true;
  poissmeanmult = 1.0;
  // Not a key of the group: it is cleared here and derived from the settings elsewhere.
  star = false;
}

void feedback_params_defaults() {
  eta_sn = 0.0;
  eta_ssn = 0.95;
  yield = 0.0;
  rbubble = 0.0;
  f_ek = 1.0;
  ndebris = 1;
  f_w = 0.0;
  f_esn = 1.0;
  mass_gmc = -1.0;
  kappa_ir = 0.0;
  delayed_cooling = false;
  momentum_feedback = 0;
  ir_feedback = false;
  ir_eff = 0.75;
  t_diss = 20.0;
  t_sne = 10.0;
  mass_star_max = 120.0;
  mass_sne_min = 10.0;
}

void read_sf_params(const NamelistFile& file, bool& ok) {
  sf_params_defaults();
  NamelistGroup g("SF_PARAMS");
  g.add("m_star", m_star);
  g.add("n_star", n_star);
  g.add("t2_star", t2_star);
  g.add("g_star", g_star);
  g.add("del_star", del_star);
  g.add("eps_star", eps_star);
  g.add("jeans_ncells", jeans_ncells);
  g.add("sf_virial", sf_virial);
  g.add("sf_trelax", sf_trelax);
  g.add("sf_tdiss", sf_tdiss);
  g.add("sf_model", sf_model);
  g.add("sf_log_properties", sf_log_properties);
  g.add("sf_imf", sf_imf);
  g.add("sf_compressive", sf_compressive);
  g.add("randomize_sf", randomize_sf);
  g.add("poissmeanmult", poissmeanmult);
  read_fluid_group(file, g, false, ok);
}

void read_feedback_params(const NamelistFile& file, bool& ok) {
  feedback_params_defaults();
  NamelistGroup g("FEEDBACK_PARAMS");
  g.add("eta_sn", eta_sn);
  g.add("eta_ssn", eta_ssn);
  g.add("yield", yield);
  g.add("rbubble", rbubble);
  g.add("f_ek", f_ek);
  g.add("ndebris", ndebris);
  g.add("f_w", f_w);
  g.add("f_esn", f_esn);
  g.add("mass_gmc", mass_gmc);
  g.add("kappa_ir", kappa_ir);
  g.add("delayed_cooling", delayed_cooling);
  g.add("momentum_feedback", momentum_feedback);
  g.add("ir_feedback", ir_feedback);
  g.add("ir_eff", ir_eff);
  g.add("t_diss", t_diss);
  g.add("t_sne", t_sne);
  g.add("mass_star_max", mass_star_max);
  g.add("mass_sne_min", mass_sne_min);
  read_fluid_group(file, g, false, ok);
}

void check_sf_params(bool& ok) {
  // Stars are made of whole units of this mass: it must be positive.
  if (eps_star > 0.0) {
    // star_mass_unit returns m_star * mass_sph when m_star is not negative, and units_drawn
    // divides by it. With m_star=2 and mass_sph=0 the unit would be 0. The negated comparison also
    // rejects a mass_sph that is NaN.
    if (m_star == 0.0 || (m_star > 0.0 && !(mass_sph > 0.0)))
      namelist_error("Error in the namelist: m_star=" + real_text(m_star) + " with mass_sph=" +
                         real_text(mass_sph) +
                         " gives star particles no mass: m_star should be positive with a "
                         "positive mass_sph, or negative for the mass of n_star in a finest cell",
                     ok);
    // A negative m_star takes the unit mass from n_star in a finest cell, so n_star=0 would again
    // give a zero divisor.
    if (m_star < 0.0) require(n_star > 0.0, "n_star", n_star, "positive when m_star < 0", ok);
  }
  // With f_w > 0 a star keeps the fraction 1 - eta_sn of its mass, so a value above 1 would make
  // that mass negative.
  require(eta_sn >= 0.0 && eta_sn <= 1.0, "eta_sn", eta_sn, "between 0 and 1", ok);
  require(t_sne >= 0.0, "t_sne", t_sne, "at least 0 (Myr)", ok);
  require(f_ek >= 0.0 && f_ek <= 1.0, "f_ek", f_ek, "between 0 and 1", ok);
  require(rbubble >= 0.0, "rbubble", rbubble, "at least 0 (pc)", ok);
  require(kappa_ir >= 0.0, "kappa_ir", kappa_ir, "at least 0 (0 for no infrared boost)", ok);
  require(poissmeanmult >= 0.0, "poissmeanmult", poissmeanmult, "at least 0", ok);
}

}  // namespace orvane
