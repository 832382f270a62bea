/*
 * Moves the run's clock on by one fine step and, on the first call of a new coarse step, first
 * takes stock of the state just reached: mass and energy errors, progress lines and the test for
 * the end of the run. What is printed or tested there uses the time and expansion factor from
 * before the advance, so the order matters. One lookup in the Friedmann tables serves both the
 * advance and the conversion to proper time, and the ages are measured back from the proper_time
 * that the advance leaves.
 */
#include "run/update_time.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "run/initialize_mpi.hpp"
#include "run/non_finite_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// The search takes the first k with frw_tau(k) <= tau, which brackets tau only if the table falls
// with k; sample 0 must exist. The weights add up to 1: with -0.0 at i-1 and -0.1 at i, tau =
// -0.025 gives w0 = 0.75 and w1 = 0.25. A tau beyond either end is extrapolated from the outermost
// pair.
void friedmann_weights(double tau, int& i, double& w0, double& w1) {
  i = 1;
  if (frw_n >= 2) {
    i = frw_n;
    for (int k = 1; k <= frw_n; ++k)
      if (frw_tau(k) <= tau) {
        i = k;
        break;
      }
  }
  w0 = (tau - frw_tau(i)) / (frw_tau(i - 1) - frw_tau(i));
  w1 = (tau - frw_tau(i - 1)) / (frw_tau(i) - frw_tau(i - 1));
}

// " Fine step=" line: the values before the advance of this call.
static void print_fine_step(double dt) {
  const float grid_use = static_cast<float>(100.0 * used_grids_max / (ngridmax + 1.0));
  std::string part_use;
  if (pic)
    part_use = fmt_f(static_cast<float>(100.0 * (npartmax - free_part_count_min) / (npartmax + 1.0)), 4, 1) + "%";
  std::printf(" Fine step=%s t=%s dt=%s a=%s mem=%s%% %s\n", fmt_i(nstep_fine, 7).c_str(),
              fmt_es(t, 12, 5).c_str(), fmt_es(dt, 10, 3).c_str(), fmt_es(aexp, 10, 3).c_str(),
              fmt_f(grid_use, 4, 1).c_str(), part_use.c_str());
}

void update_time(int ilevel) {
  static double start_of_integration = -1.0;
  const double dt = level_dt(ilevel);
  if (myid == 1 && start_of_integration < 0.0) start_of_integration = MPI_Wtime();

  bool summary = false;
  // Later fine steps of the same coarse step skip this block, because nstep_coarse_prev is updated
  // below; a pending restart forces one pass.
  if (nstep_coarse != nstep_coarse_prev || restart_step_pending) {
    restart_step_pending = false;
    stop_if_step_not_finite(ilevel, dt);
    double mcons = 0.0;
    // Zero means that no reference has been taken yet, here and for energy_ref below: that pass
    // stores it and reports an error of 0.
    if (mass_sum_initial == 0.0)
      mass_sum_initial = mass_sum;
    else
      mcons = (mass_sum - mass_sum_initial) / mass_sum_initial;
    // Trapezoidal rule for the integral of the potential energy over ln(aexp); while aexp is
    // constant the logarithm is 0 and nothing is added.
    if (epot_prev != 0.0)
      epot_integral += 0.5 * (epot_prev + epot_total) * std::log(aexp / aexp_prev);
    epot_prev = epot_total;
    aexp_prev = aexp;
    double econs = 0.0;
    if (energy_ref == 0.0)
      energy_ref = epot_total + ekin_total;
    else
      econs = (ekin_total + epot_total - energy_ref - epot_integral) /
              (ekin_total - epot_total + energy_ref + epot_integral);

    if (nstep_coarse % ncontrol == 0 || output_written) {
      if (myid == 1) {
        std::printf(" Mesh structure\n");
        print_level_stats();
        std::printf(" Main step=%s mcons=%s econs=%s epot=%s ekin=%s", fmt_i(nstep_coarse, 7).c_str(),
                    fmt_es(mcons, 9, 2).c_str(), fmt_es(econs, 9, 2).c_str(),
                    fmt_es(epot_total, 9, 2).c_str(), fmt_es(ekin_total, 9, 2).c_str());
        if (cooling || pressure_fix) std::printf(" eint=%s", fmt_es(eint_total, 9, 2).c_str());
        std::printf("\n");
        print_fine_step(dt);
      }
      summary = true;
      output_written = false;
    }

    if (t >= tout(noutput) || aexp >= aout(noutput) || nstep_coarse >= nstepmax) {
      if (myid == 1) {
        if (!walltime_output) std::printf(" Run completed\n");
        std::printf(" Total elapsed time: %.6f\n", MPI_Wtime() - start_of_integration);
      }
      clean_end();
    }
  }
  nstep_coarse_prev = nstep_coarse;

  if (nstep_fine % ncontrol == 0 && myid == 1 && !summary) print_fine_step(dt);

  t += dt;
  ++nstep_fine;
  if (cosmo) {
    int i;
    double w0, w1;
    friedmann_weights(t, i, w0, w1);
    aexp = w0 * frw_aexp(i - 1) + w1 * frw_aexp(i);
    expansion_rate = w0 * frw_hexp(i - 1) + w1 * frw_hexp(i);
    proper_time = w0 * frw_t(i - 1) + w1 * frw_t(i);
  } else {
    aexp = 1.0;
    expansion_rate = 0.0;
    proper_time = t;
  }
}

void getpropertime(double tau, double& t_proper) {
  if (!cosmo || tau == 0.0) {
    t_proper = tau;
    return;
  }
  int i;
  double w0, w1;
  friedmann_weights(tau, i, w0, w1);
  t_proper = w0 * frw_t(i - 1) + w1 * frw_t(i);
}

void getagegyr(double birth, double& age) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  age = (proper_time - birth) * (scale_t / (aexp * aexp)) * 3.168808781402895e-17;
}

void getagesec(double birth, double& age) {
  static double factor = -1.0;
  // The factor is computed once and kept, unlike in getagegyr, so it holds only while scale_t /
  // aexp^2 stays constant.
  if (factor < 0.0) {
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    factor = scale_t / (aexp * aexp);
  }
  age = (proper_time - birth) * factor;
}

}  // namespace orvane
