/*
 * Lists the peaks of one finished clump-finder run as fixed-width text, each process writing its
 * own peaks to its own files. A mass unit is formed first, because the mass cut is a multiple of
 * it; the own peaks are then sorted by density and walked once, and that single walk feeds both
 * the clump rows and the halo rows. Global reductions stand before and after the turn-taking file
 * section, so all processes must call this together. The peak tables are only read and must still
 * be allocated.
 */
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "amr/snapshot_lists.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_files.hpp"
#include "decomposition/quick_sort.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/text_file.hpp"

namespace orvane {

namespace {

constexpr const char* clump_header =
    "   index  halo   lev   parent      ncell    peak_x             peak_y             peak_z   "
    "          rho-               rho+               rho_av             mass_cl            "
    "relevance   ";
constexpr const char* halo_header =
    "     index      ncell    peak_x             peak_y             peak_z             rho+     "
    "          mass      ";

// The mass unit of the listing threshold, kept for the calls that cannot form one.
double mass_unit = 0.0;

// Collective for particle densities, where the smallest positive mass over all processes becomes
// the unit. For gas the unit is a copy of mass_sph and nothing is communicated. With a fluid
// variable but no hydro neither branch runs, and the earlier value stays.
void update_mass_unit() {
  if (ivar_clump == 0 || ivar_clump == -1) {
    double smallest = std::numeric_limits<double>::infinity();
    // Walks every slot up to npartmax, not only the used ones, so slots without a positive mass
    // must not count as the smallest.
    for (std::int32_t k = 1; k <= npartmax && mp.allocated(); ++k)
      if (mp(k) > 0.0) smallest = std::min(smallest, mp(k));
    // A process without particles contributes infinity, which cannot win the minimum. If no
    // process has any, the unit is infinite and a positive mass_threshold lists nothing.
    MPI_Allreduce(&smallest, &mass_unit, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  } else if (hydro) {
    mass_unit = mass_sph;
  }
}

// A real in 1PE18.9E2 after one blank.
std::string real_column(double value) { return " " + fmt_es(value, 18, 9, 2); }

}  // namespace

void write_clump_properties(bool to_file) {
  if (!to_file) return;
  update_mass_unit();
  // A threshold of 0 is no cut at all, also when the unit is infinite.
  const double cut = mass_threshold == 0.0 ? 0.0 : mass_threshold * mass_unit;

  // Sorts a copy, since the sort reorders its keys and peak_density must stay in step with the
  // other per-peak arrays. Only the own peaks 1..npeaks are taken; ghosts are listed by their
  // owners.
  std::vector<double> keys(peak_density.data(), peak_density.data() + npeaks);
  std::vector<std::int32_t> order(static_cast<std::size_t>(npeaks));
  for (std::int32_t i = 1; i <= npeaks; ++i) order[static_cast<std::size_t>(i - 1)] = i;
  // Ascending, with order permuted alongside: densities 5, 9, 2 give order 3, 1, 2, and the
  // reverse walk below visits peaks 2, 1, 3.
  quick_sort_dp(keys.data(), order.data(), npeaks);

  const std::string nchar = title(output_number);
  create_output_dirs("output_" + nchar + "/");
  const std::string dir = snapshot_dir(output_number);
  const bool halos = saddle_threshold > 0.0;
  io_group_wait(1101);
  TextFile clumps(dir + "clump_" + nchar + ".txt" + title(myid));
  clumps.line(clump_header);
  std::unique_ptr<TextFile> halo_file;
  if (halos) {
    halo_file = std::make_unique<TextFile>(dir + "halo_" + nchar + ".txt" + title(myid));
    halo_file->line(halo_header);
  }

  // The particle-based variant takes the masses the unbinding measured; its rows have no halo
  // column although the header names one.
  const bool pb = particlebased_clump_output;
  std::int32_t listed = 0;
  double listed_mass = 0.0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const std::int32_t i = *it;
    // The id over all processes: with 3 peaks on process 1 and 5 on process 2, the offset of
    // process 2 is 3 and its first peak has id 4.
    const std::int32_t g = first_peak_id_per_cpu(myid) + i;
    const double mass = pb ? clump_mass_pb(i) : clump_mass(i);
    const double listing_mass = pb ? clump_mass_pb(i) : halo_mass(i);
    if (relevance(i) > relevance_threshold && listing_mass > cut) {
      std::string row = fmt_i(g, 8) + " ";
      if (!pb) row += fmt_i(halo_id(i), 8) + " ";
      row += fmt_i(clump_level(i), 2) + " " + fmt_i(merge_target(i), 10) + " " +
             fmt_i(clump_ncell(i), 10);
      for (int k = 1; k <= 3; ++k) row += real_column(peak_position(i, k));
      row += real_column(min_density(i)) + real_column(peak_density(i)) +
             real_column(mass / clump_volume(i)) + real_column(mass) + real_column(relevance(i));
      clumps.line(row);
      ++listed;
      listed_mass += pb ? clump_mass_exclusive(i) : clump_mass(i);
    }
    // Independent of the relevance test above, so a peak can have a halo row without a clump row.
    // A peak stands for a halo when its halo id is its own global id.
    if (halos && g == halo_id(i) && listing_mass > cut) {
      std::string row = fmt_i(g, 10) + " " + fmt_i(halo_ncell(i), 10);
      for (int k = 1; k <= 3; ++k) row += real_column(peak_position(i, k));
      halo_file->line(row + real_column(peak_density(i)) + real_column(listing_mass));
    }
  }
  clumps.close();
  if (halo_file) halo_file->close();
  io_group_pass(1101);

  // Every process joins the sums although only process 1 prints. They come after io_group_pass
  // because a process still waiting for its turn could not take part.
  MPI_Allreduce(MPI_IN_PLACE, &listed, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &listed_mass, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  if (myid == 1 && clinfo) {
    std::printf(" Total mass [code units] above threshold =%s\n",
                fmt_es(mass_above_threshold, 12, 5).c_str());
    std::printf(" Total mass [code units] in%s listed clumps =%s\n", fmt_i(listed, 10).c_str(),
                fmt_es(listed_mass, 12, 5).c_str());
    std::fflush(stdout);
  }
}

}  // namespace orvane
