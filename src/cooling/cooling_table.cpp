// The cooling table of one expansion factor, built by all processes together: the density rows
// are dealt out cyclically, each process computes its own, and twelve sums give every process
// the whole table. Every element is computed by one process and is zero on all others, so the
// table does not depend on the number of processes.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "cooling/cooling_module.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

// The eleven two-dimensional arrays that the rows fill, in the order of their sums (the
// abundances come last).
static constexpr CoolTableField summed_fields[] = {
    &COOLING_TABLE::mu_table,           &COOLING_TABLE::lcool,
    &COOLING_TABLE::lheat,              &COOLING_TABLE::lcool_compton,
    &COOLING_TABLE::lheat_compton,      &COOLING_TABLE::lcool_metal,
    &COOLING_TABLE::slope_cool,         &COOLING_TABLE::slope_heat,
    &COOLING_TABLE::slope_cool_compton, &COOLING_TABLE::slope_heat_compton,
    &COOLING_TABLE::slope_cool_metal,
};

// Value k of an axis of n bins, logarithmic from `lo` to `hi`.
static void fill_axis(FArray<double, 1>& axis, int n, double lo, double hi, const char* name) {
  axis.allocate1({n}, name);
  const double l0 = std::log10(lo), l1 = std::log10(hi);
  for (int k = 1; k <= n; ++k) axis(k) = l0 + (l1 - l0) * (k - 1) / (n - 1);
}

static void allocate_rows(COOLING_TABLE& table, int n_nh, int n_t2) {
  for (CoolTableField f : summed_fields) (table.*f).allocate1({n_nh, n_t2}, "cool_table");
  table.abundances.allocate1({n_nh, n_t2, n_species}, "abundances");
}

static void release_rows(COOLING_TABLE& table) {
  for (CoolTableField f : summed_fields) (table.*f).deallocate();
  table.abundances.deallocate();
}

// The sum over all processes of one array, received in the spare and copied back.
template <int Rank>
static void sum_over_processes(FArray<double, Rank>& own, FArray<double, Rank>& spare) {
  MPI_Allreduce(own.data(), spare.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM,
                MPI_COMM_WORLD);
  std::copy(spare.data(), spare.data() + spare.size(), own.data());
}

void cmp_table(double nh_lo, double nh_hi, double t2_lo, double t2_hi, int n_nh, int n_t2,
               double aexp) {
  // The axis spacing divides by the count less one.
  if (n_nh < 2 || n_t2 < 2) {
    std::printf(" ERROR in cmp_table : the table needs at least 2 bins on each axis\n");
    std::printf(" n_nh = %d n_t2 = %d\n", n_nh, n_t2);
    clean_stop();
  }
  COOLING_TABLE& table = cool_table;
  table.nbin_nh = n_nh;
  table.nbin_t2 = n_t2;
  allocate_rows(table, n_nh, n_t2);  // zero, as the sums need
  allocate_rows(cool_table_spare, n_nh, n_t2);
  fill_axis(table.nh_axis, n_nh, nh_lo, nh_hi, "nh_axis");
  fill_axis(table.t2_axis, n_t2, t2_lo, t2_hi, "t2_axis");

  double photo_ion_rates[3], photo_heat_rates[3];
  set_rates(photo_ion_rates, photo_heat_rates, aexp);
  for (int i = myid; i <= n_nh; i += ncpu)
    iterate(i, photo_ion_rates, photo_heat_rates, n_t2, aexp);

  for (CoolTableField f : summed_fields) sum_over_processes(table.*f, cool_table_spare.*f);
  sum_over_processes(table.abundances, cool_table_spare.abundances);
  release_rows(cool_table_spare);
}

void set_table(double aexp) { cmp_table(1e-10, 1e6, 0.01, 1e9, 161, 101, aexp); }

}  // namespace orvane
