/*
 * Hands this process's particles to the light cone writer: write_cone_step calls back with the
 * shell, and for_each_cone_batch walks the grid lists and passes each filled batch on to add.
 */
#include "lightcone/output_cone.hpp"

#include <functional>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "lightcone/cone_distance.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

void for_each_cone_batch(double box_mpc, const std::function<void(const double*, const double*, int)>& work) {
  double pos_in[3 * nvector], vel_in[3 * nvector];
  const double to_mpc = box_mpc / boxlen;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    int n = 0;
    std::int32_t igrid = level_head(icpu, levelmin);
    for (std::int32_t jgrid = 0; jgrid < level_count(icpu, levelmin); ++jgrid, igrid = grid_next(igrid)) {
      std::int32_t ipart = grid_part_head(igrid);
      for (std::int32_t j = 0; j < grid_part_count(igrid); ++j, ipart = nextp(ipart)) {
        for (int a = 0; a < 3; ++a) {
          pos_in[3 * n + a] = xp(ipart, a + 1) * to_mpc;
          vel_in[3 * n + a] = vp(ipart, a + 1);
        }
        // A full batch goes out at once and n returns to 0, so index 3 * n + a stays inside the
        // arrays.
        if (++n == nvector) {
          work(pos_in, vel_in, n);
          n = 0;
        }
      }
    }
    if (n > 0) work(pos_in, vel_in, n);
  }
}

void check_cone_setup() {
  if (!lightcone) return;
  if (!cosmo) {
    print_root("lightcone is set but cosmo is not: no light cone will be written");
    return;
  }
  // These four results are dropped; the call is made for its stop on a model that is not flat.
  double om0 = 0, oml = 0, omk = 0, c_over_h0 = 0;
  init_cosmo_cone(omega_m, omega_l, h0 * 0.01, om0, oml, omk, c_over_h0);
}

void output_cone() {
  write_cone_step("cone_", false, "cone output=", [](const ConeShell& shell, const ConeBatch& add) {
    // Zeros fill the argument add expects, as this cone has no carried values.
    const double extra_in[3 * nvector] = {};
    for_each_cone_batch(shell.box_mpc, [&](const double* pos_in, const double* vel_in, int n) {
      add(pos_in, vel_in, extra_in, n);
    });
  });
}

}  // namespace orvane
