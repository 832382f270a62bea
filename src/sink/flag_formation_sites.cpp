#include "sink/flag_formation_sites.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/units.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_table.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "decomposition/quick_sort.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr int table_columns = 20;  // of which 18 are filled
constexpr int table_tag = 101;

// The unit factors the tests and the table need.
struct Scales {
  double l, t, d, v, nH, T2;
  double msun_to_code() const { return M_sun / (d * l * l * l); }
};

// Blocking flags and star-forming passes, per local peak slot; they follow the peak table when
// a lookup makes it grow.
struct SiteFlags {
  FArray<std::int32_t, 1> occupied, form;
  SiteFlags() {
    occupied.allocate1({npeaks_max}, "occupied", 0);
    form.allocate1({npeaks_max}, "form", 0);
  }
  void follow_table() {
    if (occupied.extent(1) >= npeaks_max) return;
    occupied.reallocate({1}, {npeaks_max}, 0);
    form.reallocate({1}, {npeaks_max}, 0);
  }
  // Every copy of a clump holds the largest value set anywhere.
  void spread_occupied() {
    build_peak_communicator();  // the lookups may have registered ghosts
    virtual_peak_int(occupied, "max");
    boundary_peak_int(occupied);
  }
};

// The cell holding x, searched down to nlevelmax_sink, when this process owns x; 0 otherwise.
std::int32_t own_site_cell(const double x[3]) {
  FArray<double, 2>& pos = batch_positions();
  FArray<std::int32_t, 1>& owner = batch_owners();
  for (int d = 1; d <= 3; ++d) pos(1, d) = x[d - 1];
  cmp_cpumap(pos, owner, 1);
  if (owner(1) != myid) return 0;
  BatchArray<double, 3, 1> points;
  for (int d = 1; d <= 3; ++d) points(1, d) = x[d - 1];
  BatchVector<std::int32_t> cell, level;
  get_cell_index(cell, level, points, nlevelmax_sink, 1);
  return cell(1);
}

// Black-hole mode: the clump holding a sink, found by the owner of the sink's position.
void block_clumps_holding_sinks(SiteFlags& f) {
  for (int s = 1; s <= nsink; ++s) {
    const double x[3] = {sink_pos(s, 1), sink_pos(s, 2), sink_pos(s, 3)};
    const std::int32_t cell = own_site_cell(x);
    if (cell == 0 || flag2(cell) == 0) continue;
    const std::int32_t clump = flag2(cell);
    f.occupied(get_local_peak_id(clump)) = 1;
    f.follow_table();
    if (verbose)
      std::printf("CPU # %s blocked clump # %s for sink production because of sink # %s\n", fmt_i(myid, 5).c_str(),
                  fmt_i(clump, 6).c_str(), fmt_i(sink_id(s), 6).c_str());
  }
}

// Both modes: own clumps whose peak lies strictly within 2 ir_cloud dx_sink of a sink.
void block_clumps_near_sinks(SiteFlags& f) {
  if (nsink == 0 || npeaks == 0) return;
  const double reach = 2.0 * ir_cloud * dx_sink(), reach2 = reach * reach;
  for (int s = 1; s <= nsink; ++s)
    for (std::int32_t i = 1; i <= npeaks; ++i) {
      double d2 = 0.0;
      for (int d = 1; d <= 3; ++d) {
        const double dist = fold_separation(sink_pos(s, d) - peak_position(i, d), d);
        d2 += dist * dist;
      }
      if (d2 >= reach2) continue;
      f.occupied(i) = 1;
      if (verbose)
        std::printf(" CPU # %d blocked clump # %d  for sink production because of sink # %d\n", myid,
                    global_peak_id(i), sink_id(s));
    }
}

// Black-hole mode: the halo of every blocked own clump.
void block_haloes(SiteFlags& f) {
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    if (f.occupied(i) != 1) continue;
    f.occupied(get_local_peak_id(halo_id(i))) = 1;
    f.follow_table();
    if (verbose)
      std::printf("CPU # %s blocked halo # %s for sink production because of clump # %s\n", fmt_i(myid, 5).c_str(),
                  fmt_i(halo_id(i), 6).c_str(), fmt_i(global_peak_id(i), 6).c_str());
  }
}

bool forms_star_sink(std::int32_t i, const SiteFlags& f, const Scales& u) {
  if (!(relevance(i) > 0.0 && clump_ncell(i) > 0 && f.occupied(i) == 0)) return false;
  if (!(peak_density(i) > d_sink)) return false;
  if (!(core_mass(i) > mass_sink_seed * u.msun_to_code())) return false;
  if (check_energies && !(thermal_term(i) < -gravity_term(i) && kinetic_term(i) < -gravity_term(i))) return false;
  return true;
}

bool seeds_black_hole(std::int32_t i, const SiteFlags& f, const Scales& u) {
  if (!(halo_id(i) == global_peak_id(i) && f.occupied(i) == 0)) return false;
  const double to_code = u.msun_to_code(), n_code = n_star / u.nH;
  if (!(halo_mass(i) > mass_halo_agn * to_code)) return false;
  if (star && mass_star_agn > 0.0 && !(core_star_mass(i) > mass_star_agn * to_code)) return false;
  if (!(peak_density(i) > 10.0 * n_code)) return false;
  if (!(core_mass(i) > mass_clump_agn * to_code)) return false;
  const double r = ir_cloud * dx_sink();
  return core_mass(i) * 0.2387324149106346 / (r * r * r) > n_code;
}

// The site cell of a chosen clump on the owner of its peak position: flag2 takes the slot, in
// black-hole mode unless the passive fraction of the cell is at most var_cut_refine.
void mark_site(std::int32_t i) {
  const double x[3] = {peak_position(i, 1), peak_position(i, 2), peak_position(i, 3)};
  const std::int32_t cell = own_site_cell(x);
  if (cell == 0) return;
  if (!smbh) {
    flag2(cell) = i;
    if (verbose) std::printf(" cpu %d  produces a new sink for clump number %d\n", myid, global_peak_id(i));
    return;
  }
  if (ivar_refine > 0 && var_cut_refine >= uold(cell, ivar_refine) / std::max(smallr, uold(cell, 1))) return;
  flag2(cell) = i;
  std::printf("CPU # %s produces a new sink for clump # %s at %s %s %s\n", fmt_i(myid, 5).c_str(),
              fmt_i(global_peak_id(i), 6).c_str(), fmt_es(x[0], 14, 7).c_str(), fmt_es(x[1], 14, 7).c_str(),
              fmt_es(x[2], 14, 7).c_str());
}

// The own peaks densest first: the densities of slots 1..npeaks sorted upwards, read backwards.
std::vector<std::int32_t> densest_first() {
  std::vector<double> density(static_cast<std::size_t>(npeaks));
  std::vector<std::int32_t> order(static_cast<std::size_t>(npeaks));
  for (std::int32_t i = 1; i <= npeaks; ++i) {
    density[static_cast<std::size_t>(i - 1)] = peak_density(i);
    order[static_cast<std::size_t>(i - 1)] = i;
  }
  if (npeaks > 0) quick_sort_dp(density.data(), order.data(), npeaks);
  return {order.rbegin(), order.rend()};
}

// Row i of the table, 20 values, integer columns stored as reals.
void fill_row(std::int32_t i, const SiteFlags& f, const Scales& u, double* row) {
  const double m = clump_mass(i) + 2.2250738585072014e-308, v = u.v * 1e-5;
  const double values[18] = {double(global_peak_id(i)),
                             relevance(i),
                             double(clump_level(i)),
                             double(clump_ncell(i)),
                             peak_position(i, 1),
                             peak_position(i, 2),
                             peak_position(i, 3),
                             clump_velocity(i, 1) * v,
                             clump_velocity(i, 2) * v,
                             clump_velocity(i, 3) * v,
                             clump_mass(i) / u.msun_to_code(),
                             peak_density(i) * u.d,
                             std::sqrt(kinetic_term(i) / m) * v,
                             std::sqrt(thermal_term(i) / m) * v,
                             std::sqrt(std::fabs(gravity_term(i)) / m) * v,
                             std::sqrt(std::fabs(radiation_term(i)) / m) * v,
                             double(f.occupied(i)),
                             double(f.form(i))};
  for (int c = 0; c < table_columns; ++c) row[c] = c < 18 ? values[c] : 0.0;
}

// Prints the rows above the relevance threshold and with cells.
void print_rows(const std::vector<double>& rows) {
  for (std::size_t r = 0; r + table_columns <= rows.size(); r += table_columns) {
    const double* row = &rows[r];
    if (!(row[1] > relevance_threshold && row[3] > 0.0)) continue;
    std::string line = fmt_i(std::int64_t(row[0]), 7) + " " + fmt_es(row[1], 10, 3) + " " +
                       fmt_i(std::int64_t(row[2]), 2) + " " + fmt_i(std::int64_t(row[3]), 4) + " ";
    for (int c = 4; c < 16; ++c) line += fmt_es(row[c], 12, 4) + " ";
    line += fmt_i(std::int64_t(row[16]), 1) + "   " + fmt_i(std::int64_t(row[17]), 1);
    std::printf("%s\n", line.c_str());
  }
}

// Each process sends the rows it filled; process 1 prints its own and then every other
// process's in process order, after checking that the count matches that process's peaks.
void print_formation_table(const SiteFlags& f, const Scales& u) {
  std::vector<double> rows(static_cast<std::size_t>(npeaks) * table_columns);
  for (std::int32_t i = 1; i <= npeaks; ++i) fill_row(i, f, u, &rows[static_cast<std::size_t>(i - 1) * table_columns]);
  if (myid != 1) {
    MPI_Send(rows.data(), static_cast<int>(rows.size()), MPI_DOUBLE, 0, table_tag, MPI_COMM_WORLD);
    return;
  }
  const std::string bar(191, '=');
  const std::string banner = std::string(56, '=') + " FlagFormationSites " + std::string(115, '=');
  for (int k = 0; k < 3; ++k) std::printf("%s\n", banner.c_str());
  std::printf("     ID  relevance lvl Ncell     x            y            z         vx[km/s]     vy[km/s]      "
              "vz[km/s]   mass[Msol]  rhomax[g/cc]  Ekin[km/s]   Eth[km/s]    Egrav[km/s]  Erad[km/s] occ form\n");
  std::printf("%s\n", bar.c_str());
  print_rows(rows);
  for (int p = 2; p <= ncpu; ++p) {
    MPI_Status status;
    MPI_Probe(p - 1, table_tag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &count);
    const std::int64_t expected = std::int64_t(peak_count_per_cpu(p)) * table_columns;
    if (count != expected) {
      std::printf(" flag_formation_sites: process %d sent %d table values for its %d clumps (%lld expected)\n", p,
                  count, peak_count_per_cpu(p), static_cast<long long>(expected));
      clean_stop();
    }
    std::vector<double> theirs(static_cast<std::size_t>(count));
    MPI_Recv(theirs.data(), count, MPI_DOUBLE, p - 1, table_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    print_rows(theirs);
  }
  std::fflush(stdout);
}

}  // namespace

void flag_formation_sites() {
  SiteFlags f;
  Scales u{};
  units(u.l, u.t, u.d, u.v, u.nH, u.T2);

  if (clinfo && nsink > 0) print_root("Looping over " + std::to_string(nsink) + " sinks and marking neighboring clumps");
  // Without sinks (nsink is the same on every process) nothing is blocked anywhere and no
  // lookup has named a ghost: the spreads would leave every copy at 0.
  if (nsink > 0) {
    if (smbh) block_clumps_holding_sinks(f);
    block_clumps_near_sinks(f);
    f.spread_occupied();
    if (smbh) {
      block_haloes(f);
      f.spread_occupied();
    }
  }

  // From here on flag2 marks formation sites only.
  flag2.fill(0);
  for (std::int32_t i : densest_first()) {
    if (smbh) {
      if (seeds_black_hole(i, f, u)) mark_site(i);
    } else if (forms_star_sink(i, f, u)) {
      f.form(i) = 1;
      mark_site(i);
    }
  }
  if (!smbh && clinfo && sink && global_peak_count > 0) print_formation_table(f, u);
}

}  // namespace orvane
