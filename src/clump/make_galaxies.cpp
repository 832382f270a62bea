/*
 * Assigns each own peak a mass from its present clump or its main progenitor, then writes one text
 * table per process with a stellar mass and particle position per row. Owners compute the masses
 * and an exchange copies them to the ghosts, because the rows are written from ghost slots too.
 * The exchanges make the call collective.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/merger_tree.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/stellar_mass.hpp"
#include "clump/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/text_file.hpp"

namespace orvane {

double galaxy_source_mass(std::int32_t s) {
  if (prog_count == 0) return clump_mass_pb(s);
  if (!(clump_mass_exclusive(s) > 0.0)) return 0.0;
  const std::int32_t p = main_prog(s);
  if (p <= 0) return clump_mass_pb(s);
  // With a progenitor value of 8, a halo of mass 5 gets 8 and one of mass 9 gets 9; a clump that
  // is no halo gets 8 either way.
  return is_halo(s) ? std::max(clump_mass_pb(s), prog_galaxy_halo_mass(p)) : prog_galaxy_halo_mass(p);
}

void make_galaxies() {
  galaxy_halo_mass.allocate1({npeaks_max}, "galaxy_halo_mass", 0.0);
  build_peak_communicator();
  // The halo rows below read this mass in ghost slots as well.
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
  for (std::int32_t s = 1; s < hfree; ++s) {
    if (!(clump_mass_exclusive(s) > 0.0)) continue;
    const std::int32_t g = most_bound_part(s, 1);
    // Slots without a positive particle index here give no row.
    if (g >= 1) row(-std::int64_t(part_clump_id(g)), is_halo(s) ? clump_mass_pb(s) : galaxy_halo_mass(s), g);
  }
  // Past progenitors have no present clump, so their rows carry clump 0.
  for (std::int32_t k = 1; k < past_prog_next; ++k)
    if (past_prog_owner.allocated() && past_prog_owner(k) == myid)
      row(0, past_prog_galaxy_halo_mass(k), past_prog_galaxy_slot(k));
  file.close();
}

}  // namespace orvane
