/*
 * Fills the gravity parameters in three stages: defaults, the values of the namelist group, then
 * the translation of the deprecated gravity_type. The checks on model combinations and model
 * parameters come last, so they judge the translated values and not just what the file spelled
 * out. Problems are reported through ok, which the caller passes in.
 */
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/read_group.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {

void poisson_params_defaults() {
  epsilon = 1e-4;
  gravity_type = 0;
  gravity_params.fill(0.0);
  // amr_step takes conjugate gradient only on levels at or above this number, so the default
  // leaves every level below 999 to multigrid.
  cg_levelmin = 999;
  cic_levelmax = 0;
  self_gravity = true;
  gravity_rho_ana_type = 0;
  gravity_force_ana_type = 0;
  gravity_rho_ana_params.fill(0.0);
  gravity_force_ana_params.fill(0.0);
  mg_maxiter = 10;
  mg_safe_mode_reset = 10;
}

void read_poisson_params(const NamelistFile& file, bool& ok) {
  // Must precede the read: a key absent from the file keeps its default.
  poisson_params_defaults();
  NamelistGroup g("POISSON_PARAMS");
  g.add("epsilon", epsilon);
  g.add("gravity_type", gravity_type);
  g.add("gravity_params", gravity_params);
  g.add("cg_levelmin", cg_levelmin);
  g.add("cic_levelmax", cic_levelmax);
  g.add("self_gravity", self_gravity);
  g.add("gravity_rho_ana_type", gravity_rho_ana_type);
  g.add("gravity_force_ana_type", gravity_force_ana_type);
  g.add("gravity_rho_ana_params", gravity_rho_ana_params);
  g.add("gravity_force_ana_params", gravity_force_ana_params);
  g.add("mg_maxiter", mg_maxiter);
  g.add("mg_safe_mode_reset", mg_safe_mode_reset);
  read_group(file, g, false, ok);
  // A NaN fails this comparison too.
  require(epsilon > 0.0, "epsilon", epsilon, "positive (the tolerance of the Poisson solvers)", ok);

  // The deprecated switch overrides whatever the file gave for the newer keys.
  if (gravity_type != 0) {
    print_root("Warning: gravity_type is now deprecated. Please use self_gravity, "
               "gravity_rho_ana_type and gravity_force_ana_type instead.");
    // The sign picks the kind of model and the magnitude its number: -2 gives density model 2 with
    // self-gravity on, while 2 gives acceleration model 2 with self-gravity off. gravity_params
    // goes to the chosen model only.
    if (gravity_type < 0) {
      self_gravity = true;
      // The most negative 32-bit value has no positive counterpart.
      gravity_rho_ana_type = gravity_type == std::numeric_limits<std::int32_t>::min()
                                 ? std::numeric_limits<std::int32_t>::max()
                                 : -gravity_type;
      gravity_force_ana_type = 0;
      gravity_rho_ana_params = gravity_params;
    } else {
      self_gravity = false;
      gravity_rho_ana_type = 0;
      gravity_force_ana_type = gravity_type;
      gravity_force_ana_params = gravity_params;
    }
  }
  // The translation above sets one of the two types to 0, so this can only trigger when
  // gravity_type is 0 and the newer keys were both given.
  if (gravity_rho_ana_type > 0 && gravity_force_ana_type > 0)
    namelist_error("Error: you cannot have both gravity_rho_ana_type and gravity_force_ana_type "
                   "> 0 at the same time.",
                   ok);
  // The analytic density joins the source through the gas deposit, which needs the gas.
  if (gravity_rho_ana_type > 0 && !hydro)
    namelist_error("Error in the namelist: gravity_rho_ana_type=" +
                       std::to_string(gravity_rho_ana_type) +
                       " adds the analytic density through the gas: it needs hydro=.true.",
                   ok);
  // A point mass without softening and a cusp without a core have no finite value at their
  // centre.
  if (gravity_force_ana_type == 2 && !(gravity_force_ana_params(2) > 0.0))
    namelist_error("Error in the namelist: gravity_force_ana_params(2)=" +
                       real_text(gravity_force_ana_params(2)) +
                       " (softening of gravity_force_ana_type=2) must be positive",
                   ok);
  // The default parameter of 0 fails here, so model 2 needs its core radius in the file, through
  // gravity_params(1) when chosen by gravity_type. The negated test also catches NaN.
  if (gravity_rho_ana_type == 2 && !(gravity_rho_ana_params(1) > 0.0))
    namelist_error("Error in the namelist: gravity_rho_ana_params(1)=" +
                       real_text(gravity_rho_ana_params(1)) +
                       " (core radius of gravity_rho_ana_type=2) must be positive",
                   ok);
  if (mg_maxiter < 1) namelist_error("Error: mg_maxiter must be at least 1.", ok);
  // 0 is accepted: on a restart the stored countdowns are then left as they were read, without a
  // shift for the changed reset count.
  if (mg_safe_mode_reset < 0) namelist_error("Error: mg_safe_mode_reset must be >= 0.", ok);
}

}  // namespace orvane
