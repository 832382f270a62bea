#include "clump/clump_finder.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_density.hpp"
#include "clump/clump_files.hpp"
#include "clump/clump_properties.hpp"
#include "clump/merge_clumps.hpp"
#include "clump/peak_communicator.hpp"
#include "clump/peak_search.hpp"
#include "clump/peak_table.hpp"
#include "clump/saddle_search.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/quick_sort.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/particle_tree.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Test cells collected so far in the current collecting pass (action 2).
std::int32_t collected = 0;

// The particle density of ivar_clump 0 or -1 on every level from lstart, with the particle
// lists taken down the tree for the deposit and brought back up to lstart afterwards.
void particle_density(int lstart) {
  for (int l = lstart; l <= nlevelmax; ++l) {
    if (pic) make_tree_fine(l);
    rho_only(l);
    if (pic) {
      kill_tree_fine(l);
      virtual_tree_fine(l);
    }
  }
  if (pic)
    for (int l = nlevelmax; l >= lstart; --l) merge_tree_fine(l);
}

// The test cells of every process summed in one all-reduce of one count per process: the total
// and the test cells of the lower-numbered processes.
void number_test_cells(std::int64_t& total, std::int32_t& offset) {
  std::vector<std::int32_t> counts(static_cast<std::size_t>(ncpu), 0);
  counts[static_cast<std::size_t>(myid - 1)] = test_cell_count;
  MPI_Allreduce(MPI_IN_PLACE, counts.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  total = 0;
  offset = 0;
  for (int p = 1; p <= ncpu; ++p) {
    if (p == myid) offset = static_cast<std::int32_t>(total);
    total += counts[static_cast<std::size_t>(p - 1)];
  }
}

}  // namespace

void number_peaks() {
  peak_count_per_cpu.allocate1({ncpu}, "peak_count_per_cpu", 0);
  first_peak_id_per_cpu.allocate1({ncpu}, "first_peak_id_per_cpu", 0);
  peak_count_per_cpu(myid) = npeaks;
  MPI_Allreduce(MPI_IN_PLACE, peak_count_per_cpu.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // The total is the sum of the counts every process now holds.
  global_peak_count = 0;
  for (int p = 1; p <= ncpu; ++p) global_peak_count += peak_count_per_cpu(p);
  if (myid == 1 && global_peak_count > 0) {
    std::printf(" Total number of density peaks found=%s\n", fmt_i(global_peak_count, 10).c_str());
    std::fflush(stdout);
  }
  std::int64_t largest = 0;
  for (int p = 1; p <= ncpu; ++p) {
    if (p > 1) first_peak_id_per_cpu(p) = first_peak_id_per_cpu(p - 1) + peak_count_per_cpu(p - 1);
    largest = std::max<std::int64_t>(largest, peak_count_per_cpu(p));
  }
  const std::int64_t capacity = std::max<std::int64_t>(1000, 4 * largest);
  if (capacity > std::numeric_limits<std::int32_t>::max()) {
    print_root("Too many peaks: " + std::to_string(largest) + " on one process");
    clean_stop_all();
  }
  npeaks_max = static_cast<std::int32_t>(capacity);
  peak_density.allocate1({npeaks_max}, "peak_density", 0.0);
  peak_cell.allocate1({npeaks_max}, "peak_cell", 0);
  peak_level.allocate1({npeaks_max}, "peak_level", 0);
}

void exchange_flag2() { make_virtual_fine_int_levels(flag2, levelmin, nlevelmax); }

std::int32_t propagate_peak_ids(std::int64_t total_test_cells) {
  std::int32_t istep = 0, nmove = 0;
  do {
    nmove = 0;
    propagate_flag(nmove);
    // The sum of the moves travels while the labels are exchanged.
    MPI_Request sum;
    MPI_Iallreduce(MPI_IN_PLACE, &nmove, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD, &sum);
    exchange_flag2();
    ++istep;
    MPI_Wait(&sum, MPI_STATUS_IGNORE);
    if (total_test_cells > 0 && verbose) std::printf(" istep= %d nmove= %d\n", istep, nmove);
  } while (nmove > 0);
  return istep;
}

namespace {

// The relevance merge with the ghost cells relabelled, the clump properties, the haloes, and
// the memory report.
void merge_and_measure(const CellDensity& xx) {
  if (clinfo) print_root("Now merging irrelevant peaks.");
  merge_clumps("relevance");
  exchange_flag2();
  if (clinfo) print_root("Computing relevant clump properties.");
  compute_clump_properties(xx);
  if (saddle_threshold > 0.0) {
    if (clinfo) print_root("Now merging peaks into halos.");
    merge_clumps("saddleden");
  }
  if (verbose) std::printf(" Output status of peak memory.\n");
  int report = verbose ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &report, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  if (report) analyze_peak_memory();
}

// The catalogues, the particle clump ids (particle densities only) and the clump field.
void write_clump_files() {
  print_root("Outputing clump properties to disc.");
  write_clump_properties(true);
  if ((ivar_clump == 0 || ivar_clump == -1) && pic) output_part_clump_id();
  if (output_clump_field) {
    print_root("Outputing clump field to disc");
    write_clump_field();
  }
}

}  // namespace

CellDensity clump_density_field() {
  if (ivar_clump <= 0) return CellDensity{rho.allocated() ? rho.data() : nullptr};
  if (!hydro || !uold.allocated()) return CellDensity{};
  return CellDensity{uold.data() + (ivar_clump - 1) * uold.extent(1)};
}

void count_test_particle(const CellDensity& xx, int ilevel, std::int32_t offset, int action) {
  if (level_stats(1, ilevel) == 0 || !xx.exists()) return;
  if (verbose && myid == 1)
    std::printf(" Entering count test particle for level= %d and action= %d\n", ilevel, action);
  const Communicator& own = active(ilevel);
  for (std::int32_t first = 1; first <= own.ngrid; first += nvector) {
    const std::int32_t last = std::min(own.ngrid, first + nvector - 1);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t i = first; i <= last; ++i) {
        const std::int32_t cell = cell_index(ind, own.igrid(i));
        const bool test = xx(cell) > density_threshold && son(cell) == 0;
        if (action == 1) {
          flag2(cell) = test ? 1 : 0;
          if (test) ++test_cell_count;
        } else if (action == 2 && test) {
          const std::int32_t n = ++collected;
          test_cell_level(n) = ilevel;
          flag2(cell) = offset + n;
          test_cell_index(n) = cell;
          test_cell_density(n) = xx(cell);
        }
      }
  }
}

void free_clump_tables() {
  peak_count_per_cpu.deallocate();
  first_peak_id_per_cpu.deallocate();
  for (auto* a : {&test_cell_index, &test_cell_level, &test_cell_order, &test_cell_max_nbor})
    a->deallocate();
  test_cell_density.deallocate();
  deallocate_all();
}

void find_peak_patches(const CellDensity& xx) {
  // The test cells: counted, numbered over all processes, collected.
  test_cell_count = 0;
  for (int l = levelmin; l <= nlevelmax; ++l) count_test_particle(xx, l, 0, 1);
  std::int64_t total = 0;
  std::int32_t offset = 0;
  number_test_cells(total, offset);
  if (myid == 1 && total > 0 && clinfo) {
    std::printf(" Total number of cells above threshold=%s\n", fmt_i(total, 12).c_str());
    std::fflush(stdout);
  }
  if (test_cell_count > 0) {
    test_cell_density.allocate1({test_cell_count}, "test_cell_density", 0.0);
    for (auto* a : {&test_cell_level, &test_cell_max_nbor, &test_cell_index})
      a->allocate1({test_cell_count}, "test cells", 0);
  }
  // The labels these give the test cells are cleared below before anything reads them, so they
  // are not sent to the ghost cells.
  collected = 0;
  for (int l = levelmin; l <= nlevelmax; ++l) count_test_particle(xx, l, offset, 2);

  // Densest first.
  if (test_cell_count > 0) {
    test_cell_order.allocate1({test_cell_count}, "test_cell_order", 0);
    for (std::int32_t i = 1; i <= test_cell_count; ++i) {
      test_cell_order(i) = i;
      test_cell_density(i) = -test_cell_density(i);
    }
    quick_sort_dp(test_cell_density.data(), test_cell_order.data(), test_cell_count);
    test_cell_density.deallocate();
  }

  // The peaks, numbered over all processes.
  npeaks = 0;
  if (test_cell_count > 0) count_peaks(xx, npeaks);
  number_peaks();
  flag2.fill(0);
  if (test_cell_count > 0) {
    std::int32_t ipeak = first_peak_id_per_cpu(myid);
    flag_peaks(xx, ipeak);
  }
  exchange_flag2();

  if (myid == 1 && total > 0) print_root("Finding peak patches");
  propagate_peak_ids(total);

  allocate_peak_patch_arrays();
  build_peak_communicator();
}

void clump_finder(bool create_output, bool keep_alive) {
  // The snapshot call stays away from the coarse steps in which no snapshot is written.
  if (create_output && ((nstep_coarse == nstep_coarse_prev && nstep_coarse > 0) ||
                        (nstep_coarse == 0 && nrestart > 0)))
    return;
  if (peak_count_per_cpu.allocated()) {
    print_root("clump_finder: the tables of the previous clump-finder run are still allocated");
    clean_stop_all();
  }
  if (verbose) print_root("Entering clump_finder");

  if (ivar_clump == 0 || ivar_clump == -1) particle_density(create_output ? levelmin : 1);
  const CellDensity xx = clump_density_field();

  find_peak_patches(xx);
  if (global_peak_count > 0) {
    if (xx.exists()) saddlepoint_search(xx);
    // The saddle search may have met foreign peaks for the first time.
    build_peak_communicator();
    merge_and_measure(xx);
    if (create_output && !unbind) write_clump_files();
  }
  // The unbinding writes the catalogues itself, also when no peak was found.
  if (unbind && create_output && pic) unbinding_step();

  if (keep_alive) return;
  free_clump_tables();
}

}  // namespace orvane
