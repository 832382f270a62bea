// The keys of every fluid group with a value other than the default and the default itself
// (see parameter_table.hpp). Array keys name one element each.
#pragma once

#include <limits>
#include <vector>

#include "cooling/cooling_parameters.hpp"
#include "hydro/collapse_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {

// Settings of the initial conditions. Each entry gives the key as text, the variable, a value to
// set and the built-in default. The two values must differ, or a key that is ignored would pass
// unnoticed. A new setting needs its entry here to have its initial value checked by the test that
// walks these tables.
inline std::vector<Key> init_keys() {
  // The region keys use elements 1 and 2, matching nregion = 2, while region_type(100) lies far
  // beyond the active regions and shows that the default fills the array further out. The defaults
  // of alpha_dense_core and beta_dense_core are the single-precision values of 0.54 and 0.08
  // widened to double; rounding them to the short decimals would shift them by about 2e-8 and
  // 2e-9.
  return {
      {"condinit_kind", condinit_kind, "merger", "region"},
      {"filetype", filetype, "grafic", "ascii"},
      {"initfile(1)", initfile(1), "ic/level_1", ""},
      {"initfile(3)", initfile(3), "ic/level_3", ""},
      {"multiple", multiple, true, false},
      {"nregion", nregion, 2, 0},
      {"region_type(2)", region_type(2), "point", "square"},
      {"region_type(100)", region_type(100), "point", "square"},
      {"x_center(2)", x_center(2), 0.25, 0.0},
      {"y_center(1)", y_center(1), 0.5, 0.0},
      {"z_center(2)", z_center(2), 0.75, 0.0},
      {"aexp_ini", aexp_ini, 0.02, 10.0},
      {"length_x(1)", length_x(1), 0.5, 1e10},
      {"length_y(2)", length_y(2), 0.125, 1e10},
      {"length_z(1)", length_z(1), 2.0, 1e10},
      {"exp_region(1)", exp_region(1), 10.0, 2.0},
      {"d_region(1)", d_region(1), 3.0, 0.0},
      {"u_region(2)", u_region(2), 0.1, 0.0},
      {"v_region(1)", v_region(1), -0.2, 0.0},
      {"w_region(2)", w_region(2), 0.3, 0.0},
      {"p_region(1)", p_region(1), 4.0, 0.0},
      {"omega_b", omega_b, 0.05, 0.045},
      {"alpha_dense_core", alpha_dense_core, 0.3, 0.5400000214576721},
      {"beta_dense_core", beta_dense_core, 0.2, 0.07999999821186066},
      {"crit_dense_core", crit_dense_core, 1.5, 0.0},
      {"delta_rho", delta_rho, 0.1, 0.0},
      {"theta_mag", theta_mag, 45.0, 0.0},
      {"mach", mach, 2.0, 0.0},
      {"mass_c", mass_c, 3.0, 1.0},
  };
}

// Refinement settings. Several defaults are -1, which for the three err_grad thresholds switches
// the criterion off, so a run without this group does not refine on jumps.
inline std::vector<Key> refine_keys() {
  // Related keys get different values, such as 1e-9, 2e-9 and 3e-9 for the three floors that share
  // the default 1e-10, so that mixing up two of them is caught. The low collapse density stays
  // below the high one in both columns, as the temperature floor is blended out between them.
  return {
      {"x_refine(2)", x_refine(2), 0.5, 0.0},
      {"y_refine(2)", y_refine(2), 0.25, 0.0},
      {"z_refine(3)", z_refine(3), 0.75, 0.0},
      {"r_refine(2)", r_refine(2), 0.1, -1.0},
      {"a_refine(2)", a_refine(2), 2.0, 1.0},
      {"b_refine(3)", b_refine(3), 3.0, 1.0},
      {"exp_refine(2)", exp_refine(2), 10.0, 2.0},
      {"jeans_refine(2)", jeans_refine(2), 4.0, -1.0},
      {"mass_cut_refine", mass_cut_refine, 1e-3, -1.0},
      {"collapse_jeans_refine", collapse_jeans_refine, true, false},
      {"collapse_jeans_tfloor", collapse_jeans_tfloor, 20.0, 10.0},
      {"collapse_jeans_rho_low", collapse_jeans_rho_low, 1e-7, 1e-8},
      {"collapse_jeans_rho_high", collapse_jeans_rho_high, 1e-4, 1e-5},
      {"m_refine(3)", m_refine(3), 8.0, -1.0},
      {"mass_sph", mass_sph, 1e-5, 0.0},
      {"err_grad_d", err_grad_d, 0.1, -1.0},
      {"err_grad_p", err_grad_p, 0.2, -1.0},
      {"err_grad_u", err_grad_u, 0.3, -1.0},
      {"floor_d", floor_d, 1e-9, 1e-10},
      {"floor_u", floor_u, 2e-9, 1e-10},
      {"floor_p", floor_p, 3e-9, 1e-10},
      {"ivar_refine", ivar_refine, 5, -1},
      {"var_cut_refine", var_cut_refine, 0.5, -1.0},
      {"interpol_var", interpol_var, 1, 0},
      {"interpol_type", interpol_type, 2, 1},
      {"sink_refine", sink_refine, true, false},
  };
}

// Settings of the fluid solver. Both values of gamma stay above 1, since the internal energy is
// the pressure divided by gamma - 1.
inline std::vector<Key> hydro_keys() {
  // The value 1.6666666666666667 is 5/3 to double precision. As smallr and smallc have the same
  // default, only their different test values, 1e-12 and 1e-11, can tell them apart.
  return {
      {"gamma", gamma, 1.6666666666666667, 1.4},
      {"courant_factor", courant_factor, 0.8, 0.5},
      {"smallr", smallr, 1e-12, 1e-10},
      {"smallc", smallc, 1e-11, 1e-10},
      {"niter_riemann", niter_riemann, 20, 10},
      {"slope_type", slope_type, 2, 1},
      {"difmag", difmag, 0.1, 0.0},
      {"pressure_fix", pressure_fix, true, false},
      {"beta_fix", beta_fix, 0.5, 0.0},
      {"scheme", scheme, "plmde", "muscl"},
      {"riemann", riemann, "hllc", "llf"},
      {"strict_equilibrium", strict_equilibrium, 1, 0},
  };
}

// The three unit scales all default to 1, so the distinct values 2, 3 and 4 are what reveals an
// exchange between them.
inline std::vector<Key> units_keys() {
  return {
      {"units_density", units_density, 2.0, 1.0},
      {"units_time", units_time, 3.0, 1.0},
      {"units_length", units_length, 4.0, 1.0},
  };
}

// Star formation settings. The flag star is absent because it is a derived value, checked
// separately in the initial values test.
inline std::vector<Key> sf_keys() {
  // The test value of randomize_sf is false, unlike the other flags here, because its default is
  // true; setting it to true would prove nothing.
  return {
      {"m_star", m_star, 1.0, -1.0},
      {"n_star", n_star, 10.0, 0.1},
      {"t2_star", t2_star, 1e4, 0.0},
      {"g_star", g_star, 2.0, 1.6},
      {"del_star", del_star, 100.0, 200.0},
      {"eps_star", eps_star, 0.01, 0.0},
      {"jeans_ncells", jeans_ncells, 4.0, -1.0},
      {"sf_virial", sf_virial, true, false},
      {"sf_trelax", sf_trelax, 1.0, 0.0},
      {"sf_tdiss", sf_tdiss, 2.0, 0.0},
      {"sf_model", sf_model, 6, 3},
      {"sf_log_properties", sf_log_properties, true, false},
      {"sf_imf", sf_imf, true, false},
      {"sf_compressive", sf_compressive, true, false},
      {"randomize_sf", randomize_sf, false, true},
      {"poissmeanmult", poissmeanmult, 2.0, 1.0},
  };
}

// Feedback settings. Many defaults are not zero, for instance 0.95 for eta_ssn and 0.75 for
// ir_eff, so leaving a key out is not the same as setting it to zero.
inline std::vector<Key> feedback_keys() {
  // Here momentum_feedback is an integer, not a flag like its neighbours, and 2 rather than 1
  // makes sure that it is not reduced to true or false. The limits keep their order in both
  // columns: mass_sne_min is below mass_star_max with 8 and 100 as with 10 and 120.
  return {
      {"eta_sn", eta_sn, 0.1, 0.0},
      {"eta_ssn", eta_ssn, 0.5, 0.95},
      {"yield", yield, 0.02, 0.0},
      {"rbubble", rbubble, 2.0, 0.0},
      {"f_ek", f_ek, 0.5, 1.0},
      {"ndebris", ndebris, 4, 1},
      {"f_w", f_w, 1.0, 0.0},
      {"f_esn", f_esn, 0.5, 1.0},
      {"mass_gmc", mass_gmc, 1e4, -1.0},
      {"kappa_ir", kappa_ir, 5.0, 0.0},
      {"delayed_cooling", delayed_cooling, true, false},
      {"momentum_feedback", momentum_feedback, 2, 0},
      {"ir_feedback", ir_feedback, true, false},
      {"ir_eff", ir_eff, 0.5, 0.75},
      {"t_diss", t_diss, 10.0, 20.0},
      {"t_sne", t_sne, 5.0, 10.0},
      {"mass_star_max", mass_star_max, 100.0, 120.0},
      {"mass_sne_min", mass_sne_min, 8.0, 10.0},
  };
}

// Cooling and equation of state settings. The value t2_eos is derived, so it has no entry and is
// checked on its own.
inline std::vector<Key> cooling_keys() {
  // The default of t2max is the largest finite double, so an infinity would not match it. The
  // polytrope arrays are sampled at one element each; the initial values test covers elements 1 to
  // 5. The last two entries add up to 1 in both columns, 0.7 + 0.3 and 0.76 + 0.24, and should be
  // changed together.
  return {
      {"cooling", cooling, true, false},
      {"metal", metal, true, false},
      {"isothermal", isothermal, true, false},
      {"haardt_madau", haardt_madau, true, false},
      {"j21", j21, 0.1, 0.0},
      {"barotropic_eos", barotropic_eos, true, false},
      {"barotropic_eos_form", barotropic_eos_form, "double_polytrope", "legacy"},
      {"polytrope_rho(2)", polytrope_rho(2), 1e-20, 1e50},
      {"polytrope_index(5)", polytrope_index(5), 1.4, 1.0},
      {"t_eos", t_eos, 20.0, 10.0},
      {"mu_gas", mu_gas, 2.5, 1.0},
      {"a_spec", a_spec, 2.0, 1.0},
      {"self_shielding", self_shielding, true, false},
      {"z_ave", z_ave, 0.1, 0.0},
      {"z_reion", z_reion, 10.0, 8.5},
      {"ind_rsink", ind_rsink, 2.0, 4.0},
      {"t2max", t2max, 1e8, std::numeric_limits<double>::max()},
      {"neq_chem", neq_chem, true, false},
      {"cooling_ism", cooling_ism, true, false},
      {"x", x, 0.7, 0.76},
      {"y", y, 0.3, 0.24},
  };
}

// The keys of the boundary group that keep their values after reading (region 1 on a face).
inline std::vector<Key> boundary_state_keys() {
  // The defaults are all zero or false, so every test value is nonzero or true. The three
  // velocities differ in size or sign, which exposes a swap of components.
  return {
      {"d_bound(1)", d_bound(1), 2.0, 0.0},  {"u_bound(1)", u_bound(1), 0.5, 0.0},
      {"v_bound(1)", v_bound(1), -0.5, 0.0}, {"w_bound(1)", w_bound(1), 0.25, 0.0},
      {"p_bound(1)", p_bound(1), 3.0, 0.0},  {"no_inflow", no_inflow, true, false},
  };
}

}  // namespace orvane::test
