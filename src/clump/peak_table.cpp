#include "clump/peak_table.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

std::int32_t peak_hash_size(std::int32_t capacity) {
  std::int32_t x = capacity;
  int i = 0;
  do {
    ++i;
    x /= 2;
  } while (x >= 2 && i < 32);
  if (x >= 2) i = 33;
  if (i + 2 > static_cast<int>(peak_primes.size())) {
    print_root("Too many peaks: a ghost capacity of " + std::to_string(capacity) +
               " is beyond the hash primes");
    clean_stop();
  }
  return peak_primes[static_cast<std::size_t>(i + 1)];
}

// Calls f(array, initial value) for every per-peak array of extent npeaks_max that the table
// allocates, and with `driver_arrays` also for the three the driver allocates, so that
// allocation, growth and release treat the same list.
template <typename F>
static void for_each_peak_array(bool driver_arrays, F f) {
  if (driver_arrays) {
    f(peak_density, 0.0);
    f(peak_cell, 0);
    f(peak_level, 0);
  }
  f(clump_ncell, 0);
  f(halo_ncell, 0);
  f(clump_level, 0);
  f(merge_target, 0);
  f(peak_alive, 0);
  f(halo_id, 0);
  f(relevance, 1.0);
  f(clump_center, 0.0);
  f(clump_velocity, 0.0);
  f(peak_position, 0.0);
  f(min_density, 0.0);
  f(av_density, 0.0);
  f(clump_mass, 0.0);
  f(clump_volume, 0.0);
  f(halo_mass, 0.0);
  f(core_mass, 0.0);
  f(core_star_mass, 0.0);
  f(kinetic_term, 0.0);
  f(thermal_term, 0.0);
  f(gravity_term, 0.0);
  f(radiation_term, 0.0);
}

template <typename T>
static void resize_peak_array(FArray<T, 1>& a, T initial, std::int32_t n) {
  a.reallocate({1}, {n}, initial);
}
template <typename T>
static void resize_peak_array(FArray<T, 2>& a, T initial, std::int32_t n) {
  a.reallocate({1, 1}, {n, 3}, initial);
}

// Links ghost slot s at the end of the chain of its bucket.
static void link_ghost(std::int32_t s) {
  const std::int32_t b = ghost_peak_id(s) % nhash + 1;
  if (hash_head(b) == 0) {
    hash_head(b) = s;
    return;
  }
  std::int32_t last = hash_head(b);
  while (hash_next(last) != 0) last = hash_next(last);
  hash_next(last) = s;
  ++hash_collisions;
}

// Sizes the hash index for the current capacity and links the ghosts in slot order.
static void rebuild_hash() {
  nhash = peak_hash_size(npeaks_max - npeaks);
  hash_head.allocate1({nhash}, "hash_head", 0);
  hash_next.fill(0);
  hash_collisions = 0;
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) link_ghost(s);
}

// Doubles the ghost capacity (at least 16 slots); every value stays at its local index.
static void grow_peak_table() {
  const std::int64_t capacity = npeaks_max - npeaks;
  const std::int64_t grown = npeaks + std::max<std::int64_t>(2 * capacity, 16);
  if (grown > std::numeric_limits<std::int32_t>::max() - 1) {
    std::printf(" Too many peaks: the peak table of process %d cannot hold more than %d\n", myid,
                npeaks_max);
    clean_stop();
  }
  npeaks_max = static_cast<std::int32_t>(grown);
  for_each_peak_array(true,
                      [](auto& a, auto initial) { resize_peak_array(a, initial, npeaks_max); });
  ghost_peak_id.reallocate({npeaks + 1}, {npeaks_max}, 0);
  hash_next.reallocate({npeaks + 1}, {npeaks_max}, 0);
  sparse_grow_rows(npeaks_max, peak_saddle_mat);
  rebuild_hash();
}

void allocate_peak_patch_arrays() {
  for_each_peak_array(false, [](auto& a, auto initial) {
    a.deallocate();
    resize_peak_array(a, initial, npeaks_max);
  });
  ghost_peak_id.allocate({npeaks + 1}, {npeaks_max}, "ghost_peak_id", 0);
  hash_next.allocate({npeaks + 1}, {npeaks_max}, "hash_next", 0);
  sparse_initialize(npeaks_max, peak_saddle_mat);
  for (auto* a : {&peak_send_cnt, &peak_send_off, &peak_recv_cnt, &peak_recv_off})
    a->allocate1({ncpu}, "peak communicator", 0);
  hfree = npeaks + 1;
  peak_comm_hfree = -1;
  rebuild_hash();

  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t id = flag2(test_cell_index(t));
    if (id > 0) get_local_peak_id(id);
  }
}

void deallocate_all() {
  for_each_peak_array(true, [](auto& a, auto) { a.deallocate(); });
  hash_head.deallocate();
  ghost_peak_id.deallocate();
  hash_next.deallocate();
  sparse_kill(peak_saddle_mat);
  for (auto* a : {&peak_send_cnt, &peak_send_off, &peak_recv_cnt, &peak_recv_off})
    a->deallocate();
  peak_comm_hfree = -1;
}

std::int32_t get_local_peak_id(std::int32_t global_id) {
  const std::int32_t first = first_peak_id_per_cpu(myid);
  if (global_id > first && global_id <= first + peak_count_per_cpu(myid)) return global_id - first;
  if (global_id < 1 || global_id > global_peak_count) {
    std::printf(" get_local_peak_id: %d is not a global peak id (1 to %d) on process %d\n",
                global_id, global_peak_count, myid);
    clean_stop();
  }
  const std::int32_t b = global_id % nhash + 1;
  for (std::int32_t s = hash_head(b); s != 0; s = hash_next(s))
    if (ghost_peak_id(s) == global_id) return s;
  // A new ghost. Slot npeaks_max stays free: when the next free slot reaches it, the table grows.
  if (hfree >= npeaks_max) grow_peak_table();
  const std::int32_t s = hfree++;
  ghost_peak_id(s) = global_id;
  link_ghost(s);
  return s;
}

std::int32_t get_local_peak_cpu(std::int32_t local_id) {
  if (local_id <= npeaks) return myid;
  // The id ranges of the processes follow each other: the owner is the last process whose
  // range starts below the id.
  const std::int32_t g = ghost_peak_id(local_id);
  const std::int32_t* first = first_peak_id_per_cpu.data();
  const std::int32_t* past = std::lower_bound(first, first + ncpu, g);
  return static_cast<std::int32_t>(past - first);
}

// One block of the report: the label, then the values ten to a line in eight columns each.
static void print_block(const char* label, const std::vector<std::int32_t>& values) {
  std::printf(" %s\n", label);
  for (std::size_t k = 0; k < values.size(); k += 10) {
    std::string line;
    for (std::size_t m = k; m < std::min(values.size(), k + 10); ++m)
      line += fmt_i(values[m], 8) + " ";
    std::printf("%s\n", line.c_str());
  }
}

void analyze_peak_memory() {
  const std::size_t n = static_cast<std::size_t>(ncpu);
  std::vector<std::int32_t> peaks(n, 0), ghosts(n, 0), collisions(n, 0), entries(n, 0);
  const std::size_t me = static_cast<std::size_t>(myid - 1);
  peaks[me] = npeaks;
  ghosts[me] = hfree - npeaks - 1;
  collisions[me] = hash_collisions;
  entries[me] = peak_saddle_mat.entry_used;
  for (auto* v : {&peaks, &collisions, &ghosts, &entries})
    MPI_Allreduce(MPI_IN_PLACE, v->data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (myid != 1) return;
  print_block("peaks per cpu", peaks);
  print_block("ghost peaks per cpu", ghosts);
  print_block("hash table collisions", collisions);
  print_block("sparse matrix used", entries);
  std::fflush(stdout);
}

}  // namespace orvane
