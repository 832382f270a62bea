/*
 * Fills the shared start-up and region settings from the INIT_PARAMS group and checks that the
 * regions can be used. Defaults go in first, the group's keys are read over them, and the checks
 * run last on the combined result. A default that is unfit for a region in use is therefore
 * reported like a typed value: a square region with no d_region keeps density 0 and is refused.
 * Each fault is handed on with the caller's ok flag, and the loops then move on to the next value
 * or region.
 */
#include <cmath>
#include <string>

#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "hydro/collapse_parameters.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {

void init_params_defaults() {
  condinit_kind = "region";
  filetype = "ascii";
  initfile.fill("");
  multiple = false;
  aexp_ini = 10.0;
  omega_b = 0.045;
  nregion = 0;
  region_type.fill("square");
  x_center.fill(0.0);
  y_center.fill(0.0);
  z_center.fill(0.0);
  // A width left at 1e10 makes the scaled distance along that axis almost 0 (a cell 1 away from
  // the centre gives 1 * 2 / 1e10 = 2e-10), so in practice the region has no limit in that
  // direction.
  length_x.fill(1e10);
  length_y.fill(1e10);
  length_z.fill(1e10);
  exp_region.fill(2.0);
  d_region.fill(0.0);
  u_region.fill(0.0);
  v_region.fill(0.0);
  w_region.fill(0.0);
  p_region.fill(0.0);
  // These digits are 0.54 and 0.08 rounded to single precision and held as doubles; the short
  // decimals would give slightly different defaults.
  alpha_dense_core = 0.5400000214576721;
  beta_dense_core = 0.07999999821186066;
  crit_dense_core = delta_rho = theta_mag = mach = 0.0;
  mass_c = 1.0;
}

static std::string element(const char* key, int k, double value) {
  return std::string(key) + "(" + std::to_string(k) + ")=" + real_text(value);
}

// The state of region k must be usable as given: a square region replaces the state of its cells,
// so its density and pressure must be positive (a key left out gives 0); a point region adds its
// mass and pressure amounts to the cells around it, which may be 0 but not negative. Every value
// must be a finite number.
static void check_region_state(int k, bool& ok) {
  const bool square = same_text(region_type(k), "square");
  if (!square && !same_text(region_type(k), "point")) return;
  const char* shape = square ? "square" : "point";
  const struct {
    const char* key;
    double value;
    const char* what;
    bool amount;  // density or pressure
  } values[] = {{"d_region", d_region(k), "density", true},  {"u_region", u_region(k), "x velocity", false},
                {"v_region", v_region(k), "y velocity", false}, {"w_region", w_region(k), "z velocity", false},
                {"p_region", p_region(k), "pressure", true}};
  for (const auto& v : values) {
    const std::string where = std::string(" (the ") + v.what + " of " + shape + " region " +
                              std::to_string(k) + ")";
    // Tested first because infinity would pass the sign tests below, and NaN would pass the one
    // for point regions, where NaN < 0.0 is false.
    if (!std::isfinite(v.value))
      namelist_error("Error in the namelist: " + element(v.key, k, v.value) + " is not a finite number" + where, ok);
    else if (v.amount && square && !(v.value > 0.0))
      namelist_error("Error in the namelist: " + element(v.key, k, v.value) + " should be positive" + where, ok);
    else if (v.amount && !square && v.value < 0.0)
      namelist_error("Error in the namelist: " + element(v.key, k, v.value) + " should not be negative" + where, ok);
  }
}

// The square regions in use need a positive shape exponent and positive widths: the region
// test divides by the widths and takes the exponent's root.
static void check_regions(bool& ok) {
  // Leaves before the loops below, which would index the region arrays beyond their MAXREGION
  // elements.
  if (nregion > MAXREGION) {
    namelist_error("Error in the namelist: nregion=" + std::to_string(nregion) +
                       " is more than the " + std::to_string(MAXREGION) +
                       " regions the region keys hold",
                   ok);
    return;
  }
  // The flag hydro must hold its final value before this call: when it is false the region states
  // go unchecked, while the shapes below are still tested.
  if (hydro)
    for (int k = 1; k <= nregion; ++k) check_region_state(k, ok);
  for (int k = 1; k <= nregion; ++k) {
    if (!same_text(region_type(k), "square")) continue;
    // The negated comparison also refuses NaN, which a plain test for <= 0.0 would let through.
    if (!(exp_region(k) > 0.0))
      namelist_error("Error in the namelist: " + element("exp_region", k, exp_region(k)) +
                         " should be positive",
                     ok);
    const struct {
      const char* key;
      double value;
    } widths[] = {{"length_x", length_x(k)}, {"length_y", length_y(k)}, {"length_z", length_z(k)}};
    for (const auto& w : widths)
      if (!(w.value > 0.0))
        namelist_error("Error in the namelist: " + element(w.key, k, w.value) +
                           " should be positive (the full width of square region " +
                           std::to_string(k) + ")",
                       ok);
  }
}

void read_init_params(const NamelistFile& file, bool& ok) {
  // Resets on each call, so a key that the file leaves out gets its default and not the value of
  // an earlier read.
  init_params_defaults();
  NamelistGroup g("INIT_PARAMS");
  g.add("condinit_kind", condinit_kind, condinit_kind_length);
  g.add("filetype", filetype, filetype_length);
  g.add("initfile", initfile, initfile_length);
  g.add("multiple", multiple);
  g.add("nregion", nregion);
  g.add("region_type", region_type, region_type_length);
  g.add("x_center", x_center);
  g.add("y_center", y_center);
  g.add("z_center", z_center);
  g.add("aexp_ini", aexp_ini);
  g.add("length_x", length_x);
  g.add("length_y", length_y);
  g.add("length_z", length_z);
  g.add("exp_region", exp_region);
  g.add("d_region", d_region);
  g.add("u_region", u_region);
  g.add("v_region", v_region);
  g.add("w_region", w_region);
  g.add("p_region", p_region);
  g.add("omega_b", omega_b);
  g.add("alpha_dense_core", alpha_dense_core);
  g.add("beta_dense_core", beta_dense_core);
  g.add("crit_dense_core", crit_dense_core);
  g.add("delta_rho", delta_rho);
  g.add("theta_mag", theta_mag);
  g.add("mach", mach);
  g.add("mass_c", mass_c);
  read_group(file, g, true, ok);
  // A negative count is reported here; check_regions then finds nothing to loop over.
  require(nregion >= 0, "nregion", nregion, "at least 0", ok);
  require(omega_b >= 0.0, "omega_b", omega_b, "at least 0", ok);
  check_regions(ok);
}

}  // namespace orvane
