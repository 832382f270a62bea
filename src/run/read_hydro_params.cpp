/*
 * Reads the groups that set up the fluid, its refinement, units, cooling and star formation, and
 * refuses combinations the run cannot carry out. read_hydro_params reads the groups first and
 * checks afterwards, because some checks compare settings from different groups. Problems are
 * collected in ok, but a bad group or a missing required one stops the run at once. The checks
 * also change shared settings: star formation turns on pic, isothermal turns on barotropic_eos,
 * and jeans_refine is finally moved from list order to level order.
 */
#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "cooling/cooling_parameters.hpp"
#include "cooling/eos.hpp"
#include "hydro/hydro_parameters.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

// Trailing blanks in value are ignored, so 'llf   ' matches llf, while ' llf' and 'LLF' do not. A
// blank value matches only an empty text.
bool same_text(const std::string& value, const char* text) {
  const std::size_t end = value.find_last_not_of(' ');
  return value.compare(0, end == std::string::npos ? 0 : end + 1, text) == 0;
}

NamelistStatus read_fluid_group(const NamelistFile& file, NamelistGroup& group, bool required,
                                bool& ok) {
  // A separate flag lets the status decide on an immediate stop first; an optional group that is
  // missing does not stop the run.
  bool group_ok = true;
  const NamelistStatus status = read_group(file, group, required, group_ok);
  if (status == NamelistStatus::bad || (status == NamelistStatus::missing && required))
    clean_stop_all();
  if (!group_ok) ok = false;  // values that are no finite numbers, reported with the checks
  return status;
}

// For callers without an ok flag of their own: a rejected value stops the run here, since there is
// no flag to test later.
NamelistStatus read_fluid_group(const NamelistFile& file, NamelistGroup& group, bool required) {
  bool ok = true;
  const NamelistStatus status = read_fluid_group(file, group, required, ok);
  if (!ok) clean_stop_all();
  return status;
}

void units_params_defaults() { units_density = units_time = units_length = 1.0; }

// These values stay in force when the group is skipped, so the floors must be positive and
// ivar_refine at most nvar to pass the checks in read_refine_params. An m_refine of -1 stands for
// no mass criterion, which check_star_and_cooling relies on.
void refine_params_defaults() {
  x_refine.fill(0.0);
  y_refine.fill(0.0);
  z_refine.fill(0.0);
  r_refine.fill(-1.0);
  a_refine.fill(1.0);
  b_refine.fill(1.0);
  exp_refine.fill(2.0);
  jeans_refine.fill(-1.0);
  mass_cut_refine = -1.0;
  collapse_jeans_refine = false;
  collapse_jeans_tfloor = 10.0;
  collapse_jeans_rho_low = 1e-8;
  collapse_jeans_rho_high = 1e-5;
  m_refine.fill(-1.0);
  mass_sph = 0.0;
  err_grad_d = err_grad_p = err_grad_u = -1.0;
  floor_d = floor_u = floor_p = 1e-10;
  ivar_refine = -1;
  var_cut_refine = -1.0;
  interpol_var = 0;
  interpol_type = 1;
  sink_refine = false;
}

void hydro_params_defaults() {
  gamma = 1.4;
  courant_factor = 0.5;
  smallr = 1e-10;
  smallc = 1e-10;
  niter_riemann = 10;
  slope_type = 1;
  difmag = 0.0;
  pressure_fix = false;
  beta_fix = 0.0;
  scheme = "muscl";
  riemann = "llf";
  strict_equilibrium = 0;
}

// The group that the separate star-formation, feedback, cooling and units groups replaced.
static void refuse_physics_params(const NamelistFile& file) {
  if (!group_present(file, "PHYSICS_PARAMS")) return;
  print_root("ERROR: the namelist contains the old physics_params. It has been depreciated in "
             "favor of the sections feedback_, cooling_, sf_ and units_params.");
  clean_stop_all();
}

static void read_refine_params(const NamelistFile& file, bool& ok) {
  refine_params_defaults();
  // With levelmax equal to levelmin there is no level to refine to, so the group is neither
  // required nor read. With more levels its absence stops the run.
  if (nlevelmax > levelmin) {
    NamelistGroup g("REFINE_PARAMS");
    g.add("x_refine", x_refine);
    g.add("y_refine", y_refine);
    g.add("z_refine", z_refine);
    g.add("r_refine", r_refine);
    g.add("a_refine", a_refine);
    g.add("b_refine", b_refine);
    g.add("exp_refine", exp_refine);
    g.add("jeans_refine", jeans_refine);
    g.add("mass_cut_refine", mass_cut_refine);
    g.add("collapse_jeans_refine", collapse_jeans_refine);
    g.add("collapse_jeans_tfloor", collapse_jeans_tfloor);
    g.add("collapse_jeans_rho_low", collapse_jeans_rho_low);
    g.add("collapse_jeans_rho_high", collapse_jeans_rho_high);
    g.add("m_refine", m_refine);
    g.add("mass_sph", mass_sph);
    g.add("err_grad_d", err_grad_d);
    g.add("err_grad_p", err_grad_p);
    g.add("err_grad_u", err_grad_u);
    g.add("floor_d", floor_d);
    g.add("floor_u", floor_u);
    g.add("floor_p", floor_p);
    g.add("ivar_refine", ivar_refine);
    g.add("var_cut_refine", var_cut_refine);
    g.add("interpol_var", interpol_var);
    g.add("interpol_type", interpol_type);
    g.add("sink_refine", sink_refine);
    read_fluid_group(file, g, true, ok);
  }
  // The gradient criteria divide by these floors.
  require(floor_d > 0.0, "floor_d", floor_d, "positive", ok);
  require(floor_u > 0.0, "floor_u", floor_u, "positive", ok);
  require(floor_p > 0.0, "floor_p", floor_p, "positive", ok);
  // The cut test reads this variable of every cell.
  if (ivar_refine > nvar)
    namelist_error("Error in the namelist: ivar_refine=" + std::to_string(ivar_refine) +
                       " names no fluid variable (1 to " + std::to_string(nvar) +
                       ", or below 1 for no test)",
                   ok);
}

static void read_hydro_group(const NamelistFile& file, bool& ok) {
  hydro_params_defaults();
  // The defaults are already in place when this returns early, which check_solver needs: it tests
  // scheme and riemann in runs without hydro too.
  if (!hydro) return;
  NamelistGroup g("HYDRO_PARAMS");
  g.add("gamma", gamma);
  g.add("courant_factor", courant_factor);
  g.add("smallr", smallr);
  g.add("smallc", smallc);
  g.add("niter_riemann", niter_riemann);
  g.add("slope_type", slope_type);
  g.add("difmag", difmag);
  g.add("pressure_fix", pressure_fix);
  g.add("beta_fix", beta_fix);
  g.add("scheme", scheme, scheme_length);
  g.add("riemann", riemann, riemann_length);
  g.add("strict_equilibrium", strict_equilibrium);
  read_fluid_group(file, g, true, ok);

  // The equation of state, the time step and the floors that the kernels divide by.
  require(gamma > 1.0, "gamma", gamma, "greater than 1", ok);
  require(courant_factor > 0.0, "courant_factor", courant_factor, "positive", ok);
  require(smallr > 0.0, "smallr", smallr, "positive", ok);
  require(smallc > 0.0, "smallc", smallc, "positive", ok);
  require(niter_riemann >= 0, "niter_riemann", niter_riemann, "at least 0 (0 for no iteration)", ok);
  require(difmag >= 0.0, "difmag", difmag, "at least 0 (0 for no diffusion)", ok);
  require(beta_fix >= 0.0, "beta_fix", beta_fix, "at least 0", ok);
}

static void read_units_params(const NamelistFile& file, bool& ok) {
  units_params_defaults();
  NamelistGroup g("UNITS_PARAMS");
  g.add("units_density", units_density);
  g.add("units_time", units_time);
  g.add("units_length", units_length);
  read_fluid_group(file, g, false, ok);
}

static void check_solver(bool& ok) {
  if (!same_text(scheme, "plmde") && !same_text(scheme, "muscl"))
    namelist_error("Error: unknown scheme, the hydro solver accepts muscl or plmde", ok);
  // The solver is chosen by name at every batch; an unknown name is refused here already.
  bool known = false;
  // The whole name is compared, so hllc is not taken for hll, and case counts.
  for (const char* name : {"acoustic", "exact", "llf", "hllc", "hll"})
    known = known || same_text(riemann, name);
  if (!known)
    namelist_error("Error in the namelist: riemann='" + riemann +
                       "' is not one of exact, acoustic, llf, hll, hllc",
                   ok);
}

// The equation of state and the cooling that read their settings cell by cell: refused here,
// before anything is written, rather than at the first cell.
static void check_eos_and_ism(bool& ok) {
  if (barotropic_eos) {
    // The form is checked first because barotropic_eos_densities takes it to tell how many leading
    // entries of polytrope_rho must be positive; entries after those are not tested.
    if (!known_barotropic_eos_form(barotropic_eos_form)) {
      namelist_error("unknown barotropic eos form: barotropic_eos_form='" + barotropic_eos_form +
                         "' (legacy, custom, 2nd_collapse, double_polytrope, polytrope or "
                         "isothermal)",
                     ok);
    } else {
      require_each(polytrope_rho, 1, barotropic_eos_densities(barotropic_eos_form), "polytrope_rho",
                   [](double v) { return v > 0.0; }, "positive", ok);
    }
  }
  // mu_gas is required positive by the cooling group itself.
  if (barotropic_eos || cooling_ism) require(t_eos > 0.0, "t_eos", t_eos, "positive", ok);
  require(t2max > 0.0, "t2max", t2max, "positive", ok);
}

// Star formation, metals, the equation of state and the settings this build cannot run.
static void check_star_and_cooling(bool& ok) {
  // Stars are particles, so pic is switched on even if the file leaves it off. size_particle_store
  // runs later and therefore demands slots for them.
  if (eps_star > 0.0) {
    star = true;
    pic = true;
  }
  // Stars count in units of mass_sph in the refinement deposit of every level with a mass
  // criterion; a cosmological run derives mass_sph later from its parameters.
  bool mass_criterion = false;
  for (int l = 1; l <= MAXLEVEL; ++l) mass_criterion = mass_criterion || m_refine(l) > -1.0;
  // For example, eps_star=0.01 with m_refine(1)=8 and mass_sph left at 0 is refused, unless cosmo
  // is set.
  if (eps_star > 0.0 && !cosmo && !(mass_sph > 0.0) && mass_criterion)
    namelist_error("Error in the namelist: eps_star=" + real_text(eps_star) + " with mass_sph=" +
                       real_text(mass_sph) +
                       " and m_refine > -1: stars count in units of mass_sph, which must be "
                       "positive",
                   ok);
  if (metal) {
    print_root("Error: metals need nvar >= nhydro+1");
    namelist_error("Modify hydro_parameters and recompile", ok);
  }
  // Both switches keep their state in passive variables, which this build does not hold.
  if (delayed_cooling)
    namelist_error("Error: delayed_cooling needs a passive variable (nvar >= nhydro+1), which "
                   "this build does not hold",
                   ok);
  if (sf_virial)
    namelist_error("Error: sf_virial needs passive variables (nvar >= nhydro+1), which this "
                   "build does not hold",
                   ok);
  // This has to come before t2_eos is computed and before check_eos_and_ism, so that an isothermal
  // run goes through both.
  if (isothermal && !barotropic_eos) {
    barotropic_eos = true;
    print_root("WARNING: The isothermal keyword is replaced by \"barotropic_eos\". Running with "
               "barotropic_eos=.true.");
  }
  // With t_eos=10 and mu_gas=2, t2_eos becomes 5.
  if (barotropic_eos) t2_eos = t_eos / mu_gas;
  check_eos_and_ism(ok);
  if (neq_chem) {
    print_root("Error: non-equilibrium chemistry unavailable");
    namelist_error("Recompile with RT=True (or -DRT)", ok);
  }
  if (!(ind_rsink > 0.0)) {
    print_root("Error in the namelist");
    namelist_error("Check ind_rsink", ok);
  }
  // 0 selects thermal, > 0 kinetic feedback; a negative value would select neither.
  if (f_w < 0.0)
    namelist_error("Error in the namelist: f_w=" + real_text(f_w) +
                       " should not be negative (0 thermal feedback, > 0 kinetic feedback)",
                   ok);
}

// Entry i of jeans_refine applies to level levelmin+i-1; copying from the top level down
// overwrites no entry before it is read.
static void move_jeans_to_levels() {
  // With levelmin=3 and nlevelmax=5, entry 3 goes to level 5, entry 2 to level 4 and entry 1 to
  // level 3. shift_level_arrays leaves jeans_refine out; moving it there as well would shift it
  // twice.
  if (levelmin <= nlevelmax)
    for (int l = nlevelmax; l >= levelmin; --l) jeans_refine(l) = jeans_refine(l - levelmin + 1);
  // Levels below levelmin return to the default, which removes the list entries left there. The
  // bound on MAXLEVEL matters because a levelmin above levelmax is only recorded in ok, and this
  // loop still runs.
  for (int l = 1; l < levelmin && l <= MAXLEVEL; ++l) jeans_refine(l) = -1.0;
}

// Numbers the passive variables in a chain: each number is the one before it, plus one if the
// feature holding that earlier number is on. A feature that is off therefore shares its number
// with the next, and its number must not be used. With every switch off all numbers are 6; with
// metal, delayed_cooling, sf_virial, sf_compressive and ravit on they run 7, 8, 9, 10, 11.
static void set_passive_numbers() {
  iscalar_delay = metal ? 7 : 6;
  iscalar_vir1 = iscalar_delay + (delayed_cooling ? 1 : 0);
  iscalar_vir2 = iscalar_vir1 + (sf_virial && sf_compressive ? 1 : 0);
  iscalar_xion = iscalar_vir2 + (sf_virial ? 1 : 0);
  iscalar_next = iscalar_xion + (ravit ? 1 : 0);
}

void read_hydro_params(const NamelistFile& file, bool& ok) {
  read_init_params(file, ok);
  refuse_physics_params(file);
  read_refine_params(file, ok);
  read_hydro_group(file, ok);
  FixedArray<std::int32_t, MAXBOUND> kind;
  read_boundary_params(file, kind, ok);
  read_feedback_params(file, ok);
  read_cooling_params(file, ok);
  read_sf_params(file, ok);
  read_units_params(file, ok);

  check_solver(ok);
  // Done after the groups are read, so that a value from the file cannot survive in a run without
  // hydro.
  if (!hydro) omega_b = 0.0;
  check_star_and_cooling(ok);
  check_sf_params(ok);
  set_boundary_regions(kind, ok);
  move_jeans_to_levels();
  set_passive_numbers();
}

}  // namespace orvane
