#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "lightcone/cone_writer.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/stellar_mass.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/text_file.hpp"

namespace orvane {

namespace {

// Galaxy types of the galaxy light cone.
constexpr int halo_galaxy = 1, subclump_galaxy = 2, orphan_galaxy = 3;

// f(type, Mh, g) for every galaxy whose galaxy particle g is held here: the clump galaxies of
// the own and ghost slots in slot order (Mh the halo's own mass, or the mass a sub-clump
// recorded), then the orphans of the past-merged progenitors held here with their recorded mass.
template <typename F>
void for_each_galaxy(const F& f) {
  for (std::int32_t s = 1; s < hfree; ++s) {
    if (!(clump_mass_exclusive(s) > 0.0)) continue;
    const std::int32_t g = most_bound_part(s, 1);
    if (g >= 1) f(is_halo(s) ? halo_galaxy : subclump_galaxy, is_halo(s) ? clump_mass_pb(s) : galaxy_halo_mass(s), g);
  }
  for (std::int32_t k = 1; k < past_prog_next; ++k)
    if (past_prog_owner.allocated() && past_prog_owner(k) == myid)
      f(orphan_galaxy, past_prog_galaxy_halo_mass(k), past_prog_galaxy_slot(k));
}

// The galaxy light cone of the last coarse step: the images of the galaxies held here, carrying
// their halo mass, type and the id of the clump their galaxy particle sits in now (an orphan's
// too). The clump id passes as a single-precision value: exact up to 2^24.
void output_gal_cone() {
  write_cone_step("cone_gal_", true, "cone galaxy output=", [](const ConeShell& shell, const ConeBatch& add) {
    double pos_in[3 * nvector], vel_in[3 * nvector], extra_in[3 * nvector];
    const double to_mpc = shell.box_mpc / boxlen;
    int n = 0;
    for_each_galaxy([&](int type, double mh, std::int32_t g) {
      for (int a = 0; a < 3; ++a) {
        pos_in[3 * n + a] = xp(g, a + 1) * to_mpc;
        vel_in[3 * n + a] = vp(g, a + 1);
      }
      extra_in[3 * n] = mh;
      extra_in[3 * n + 1] = type;
      extra_in[3 * n + 2] = std::abs(part_clump_id(g));
      if (++n == nvector) {
        add(pos_in, vel_in, extra_in, n);
        n = 0;
      }
    });
    if (n > 0) add(pos_in, vel_in, extra_in, n);
  });
}

}  // namespace

double galaxy_source_mass(std::int32_t s) {
  if (prog_count == 0) return clump_mass_pb(s);
  if (!(clump_mass_exclusive(s) > 0.0)) return 0.0;
  const std::int32_t p = main_prog(s);
  if (p <= 0) return clump_mass_pb(s);
  return is_halo(s) ? std::max(clump_mass_pb(s), prog_galaxy_halo_mass(p)) : prog_galaxy_halo_mass(p);
}

void make_galaxies() {
  galaxy_halo_mass.allocate1({npeaks_max}, "galaxy_halo_mass", 0.0);
  build_peak_communicator();
  if (use_exclusive_mass) boundary_peak_dp(clump_mass_pb);
  for (std::int32_t s = 1; s <= npeaks; ++s) galaxy_halo_mass(s) = galaxy_source_mass(s);
  boundary_peak_dp(galaxy_halo_mass);

  TextFile file(snapshot_dir(output_number) + "galaxies_" + title(output_number) + ".txt" + title(myid));
  std::string header;
  for (const char* h : {"Associated_clump", "Stellar_Mass[M_Sol]", "x", "y", "z", "Galaxy_Particle_ID"})
    header += right_align(h, 20) + " ";
  file.line(header);
  double alpha = 0, gamma = 0, delta = 0, log_eps = 0, log_m1 = 0, scatter = 0, unit = 0;
  calc_stellar_mass_params(alpha, gamma, delta, log_eps, log_m1, scatter, unit);
  auto row = [&](std::int64_t clump, double mh, std::int32_t g) {
    std::string text = fmt_i(clump, 20) + " " + fmt_e(stellar_mass(mh, alpha, gamma, delta, log_eps, log_m1, scatter, unit), 20, 12) + " ";
    for (int a = 1; a <= 3; ++a) text += fmt_e(xp(g, a), 20, 12) + " ";
    file.line(text + fmt_i(idp(g), 20));
  };
  for_each_galaxy([&](int type, double mh, std::int32_t g) {
    row(type == orphan_galaxy ? 0 : -std::int64_t(part_clump_id(g)), mh, g);
  });
  file.close();
  if (lightcone) output_gal_cone();
}

}  // namespace orvane
