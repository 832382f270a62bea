/*
 * Sets t, aexp and proper_time, then prepares the cooling model. On a fresh start the headers are
 * read first, because the table setup needs aexp_ini and the density parameters. The Friedmann
 * tables then give the times, and the cooling setup comes last since it depends on the same
 * cosmology.
 */
#include "run/init_time.hpp"

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/friedman.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void init_time() {
  if (nrestart == 0) {
    if (cosmo) {
      init_cosmo();
    } else {
      const std::string& dir = initfile(levelmin);
      // An all-blank filetype gives npos, and npos + 1 wraps to 0, so kind is then empty.
      const std::string kind = filetype.substr(0, filetype.find_last_not_of(' ') + 1);
      if (dir.find_first_not_of(' ') != std::string::npos && kind == "grafic") init_file();
      t = 0.0;
      aexp = 1.0;
    }
  }

  if (cosmo) {
    // The tables run backward from today: a start at or after today has no table to look up.
    if (!(aexp_ini > 0.0 && aexp_ini < 1.0)) {
      print_root(
          "Error: a cosmological run must start between aexp=0 and today (aexp=1), "
          "found aexp_ini= " +
          free_real(aexp_ini));
      clean_stop();
    }
    frw_n = 1000;
    // A repeated call refills the existing tables instead of allocating them again.
    if (!frw_aexp.allocated()) {
      frw_aexp.allocate({0}, {frw_n}, "frw_aexp");
      frw_hexp.allocate({0}, {frw_n}, "frw_hexp");
      frw_tau.allocate({0}, {frw_n}, "frw_tau");
      frw_t.allocate({0}, {frw_n}, "frw_t");
    }
    print_root("Computing Friedman model");
    friedman(omega_m, omega_l, omega_k, 1.0e-6, aexp_ini, frw_aexp, frw_hexp, frw_tau, frw_t,
             frw_n);
    // This one table index serves all the interpolations below.
    const std::int32_t i = frw_index(frw_aexp, aexp, frw_n);
    if (nrestart == 0) {
      // The time comes from aexp first; aexp and the expansion rate are then read back at that
      // time, so that all three agree with the tables. A restart skips this and keeps its restored
      // values.
      t = frw_interpolate(frw_tau, frw_aexp, aexp, i);
      aexp = frw_interpolate(frw_aexp, frw_tau, t, i);
      expansion_rate = frw_interpolate(frw_hexp, frw_tau, t, i);
    }
    proper_time = frw_interpolate(frw_t, frw_tau, t, i);
  } else {
    proper_time = t;
  }

  if (cooling && !neq_chem && !rt && !cooling_ism) {
    print_root("Computing cooling model");
    const int nmodel = haardt_madau ? -1 : 2;
    if (cosmo) {
      // Reionisation never before the redshift of 1.1 aexp_ini.
      z_reion = std::min(z_reion, 0.9090909090909091 / aexp_ini - 1.0);
      // The factor 0.01 turns the Hubble constant into h, so 70 is passed as 0.7.
      set_model(nmodel, j21 * 1e-21, -1.0, a_spec, -1.0, z_reion, -1, 2, h0 * 0.01, omega_b,
                omega_m, omega_l, aexp_ini, t2_start);
      if (nrestart == 0) print_root("Starting with T/mu (K) = " + free_real(t2_start));
    } else {
      // The fixed cosmology of runs without one, as single-precision values.
      double t2_unused;
      // Widening 0.7f gives about 0.69999999, not the double 0.7, so writing plain double literals
      // here would change the model's input slightly.
      set_model(nmodel, j21 * 1e-21, -1.0, a_spec, -1.0, z_reion, -1, 2, double(0.7f),
                double(0.04f), double(0.3f), double(0.7f), aexp_ini, t2_unused);
    }
  }
}

}  // namespace orvane
