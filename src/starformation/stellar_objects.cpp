/*
 * Converts accreted sink mass into stellar objects and fills their table slots. The sink loop
 * subtracts one threshold mass for each object and records its host in a buffer, which hands full
 * batches and the final remainder to create_stellar. There each process draws a share of the
 * masses, and gathering the shares gives every process the same new rows. Since all processes walk
 * the same sinks, they reach these collective calls in the same order.
 */
#include "starformation/stellar_objects.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/quick_sort.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "starformation/stellar_table.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

constexpr std::size_t batch_objects = 1000;  // objects created per call of create_stellar

// The identities of the hosts of new objects, handed to create_stellar by the thousand.
struct HostBuffer {
  std::vector<std::int32_t> hosts;
  void record(std::int32_t id) {
    // Flushing before the push keeps a batch at 1000 hosts or fewer: 2500 hosts go out as 1000,
    // 1000 and, by the caller's last flush, 500.
    if (hosts.size() == batch_objects) flush();
    hosts.push_back(id);
  }
  void flush() {
    create_stellar(static_cast<std::int32_t>(hosts.size()), hosts);
    hosts.clear();
  }
};

}  // namespace

// At m = lt_m0 the logarithm is 0, so a positive lt_b gives lt_t0. A larger m makes the logarithm
// negative, and pow then returns NaN unless lt_b is an integer.
double stellar_lifetime(double m) { return lt_t0 * std::exp(lt_a * std::pow(std::log(lt_m0 / m), lt_b)); }

void sample_powerlaw(std::vector<double>& masses, double a, double b, double index, std::int32_t n) {
  // A first seed of -1 marks a stream not yet started; each process takes its own entry of the
  // ncpu seeds.
  if (localseed[0] == -1) {
    std::vector<RandomState> seeds;
    rans(ncpu, iseed, seeds);
    localseed = seeds[myid - 1];
  }
  const double k = index + 1.0;
  const double bk = std::pow(b, k), ak = std::pow(a, k);
  masses.resize(n);
  for (std::int32_t i = 0; i < n; ++i) {
    double u;
    ranf(localseed, u);
    // Inverts the cumulative distribution: for a = 1, b = 2, index = -2 the exponent k is -1, bk =
    // 0.5, ak = 1, and u = 0.5 gives 1/0.75 = 1.33.
    masses[i] = std::pow(bk + u * (ak - bk), 1.0 / k);
  }
}

void create_stellar(std::int32_t n, const std::vector<std::int32_t>& hosts) {
  if (n == 0) return;
  const std::int32_t c = stellar_count;
  // The sum is taken in 64 bits so that it cannot overflow before the comparison.
  if (static_cast<std::int64_t>(c) + n > nstellarmax) {
    print_root("Not enough space for new stellar objects! Increase nstellarmax.");
    clean_stop_all();
  }
  std::vector<int> shares(ncpu), offsets(ncpu);
  for (int p = 0; p < ncpu; ++p) {
    // The first n % ncpu processes take one extra object: n = 10 on 4 processes gives shares 3, 3,
    // 2, 2 and offsets 0, 3, 6, 8.
    shares[p] = n / ncpu + (p < n % ncpu ? 1 : 0);
    offsets[p] = p == 0 ? 0 : offsets[p - 1] + shares[p - 1];
  }
  const int mine = shares[myid - 1];
  std::vector<double> masses, lives(mine);
  if (mine > 0) sample_powerlaw(masses, imf_low, imf_high, imf_index, mine);
  masses.resize(mine);
  for (int i = 0; i < mine; ++i) lives[i] = stellar_lifetime(masses[i]);
  std::vector<double> all_masses(n), all_lives(n);
  MPI_Allgatherv(masses.data(), mine, MPI_DOUBLE, all_masses.data(), shares.data(), offsets.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  MPI_Allgatherv(lives.data(), mine, MPI_DOUBLE, all_lives.data(), shares.data(), offsets.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t slot = c + i;
    stellar_id(slot) = hosts[i - 1];
    stellar_tform(slot) = t;
    double m = all_masses[i - 1], life = all_lives[i - 1];
    // Fixed masses by table position, entries 1..99.
    if (slot <= 99 && mstellarini(slot) != 0.0) {
      // The drawn mass is replaced only after the draw, so fixed entries do not shift the random
      // stream; the lifetime must follow the new mass.
      m = mstellarini(slot);
      life = stellar_lifetime(m);
    }
    mstellar(slot) = m;
    stellar_tlife(slot) = sn_direct ? 0.0 : life;
  }
  if (myid == 1) std::printf("Created %s stellar objects\n", fmt_i(n, 5).c_str());
  stellar_count = c + n;
}

void make_stellar_from_sinks() {
  if (!hydro) return;
  if (verbose) std::printf(" Entering make_stellar_from_sinks\n");
  HostBuffer buffer;
  if (trim_right(stellar_strategy) == "local") {
    for (std::int32_t i = 1; i <= nsink; ++i)
      while (dmfsink(i) > stellar_msink_th) {
        dmfsink(i) -= stellar_msink_th;
        buffer.record(sink_id(i));
      }
  } else {
    // The sum over the live sinks only: slots past nsink hold nothing of the run.
    double total = 0.0;
    for (std::int32_t i = 1; i <= nsink; ++i) total += dmfsink(i);
    const std::int64_t count = static_cast<std::int64_t>(total / stellar_msink_th);
    if (count > 0) {
      // Sorting a copy leaves dmfsink in sink order; sink_sort_index leads back from sorted
      // position to sink.
      std::vector<double> sorted(nsink);
      for (std::int32_t i = 1; i <= nsink; ++i) sorted[i - 1] = dmfsink(i);
      quick_sort_dp(sorted.data(), &sink_sort_index(1), nsink);
      if (nsink < count) {
        // Both lines in one write: the launcher may tear the job down between two writes.
        std::printf(" number of new objects is larger than the number of sinks %12lld%12d\n"
                    " use stellar_strategy='local'\n",
                    static_cast<long long>(count), nsink);
        std::fflush(stdout);
        clean_stop_all();
      }
      for (std::int64_t k = 1; k <= count; ++k) {
        // Takes the last count positions of the sorted order, one object per sink: with 5 sinks
        // and count = 2, positions 4 and 5.
        const std::int32_t slot = sink_sort_index(static_cast<std::int32_t>(nsink - count + k));
        dmfsink(slot) -= stellar_msink_th;
        buffer.record(sink_id(slot));
      }
    }
  }
  // Hands over the last partial batch; with no hosts recorded, create_stellar returns at once.
  buffer.flush();
  if (stellar_info) print_stellar_properties();
}

}  // namespace orvane
