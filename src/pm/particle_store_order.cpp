#include "pm/particle_store_order.hpp"

#include <algorithm>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/gas_particles.hpp"
#include "pm/particle_batches.hpp"
#include "pm/pm_commons.hpp"
#include "support/prefetch.hpp"

namespace orvane {

namespace {

bool is_slot_number(std::int32_t p) { return p >= 1 && p <= npartmax; }

// column[k] := column[old_of[k]] for every slot k (1-based columns of npartmax elements).
template <typename T>
void gather_column(T* column, const std::vector<std::int32_t>& old_of, std::vector<T>& scratch) {
  const std::int32_t n = npartmax;
  scratch.resize(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static)
  for (std::int32_t k = 1; k <= n; ++k) scratch[k - 1] = column[old_of[k] - 1];
  std::copy(scratch.begin(), scratch.end(), column);
}

// The same for a per-particle array, when the run has it.
template <typename T>
void gather_array(FArray<T, 1>& a, const std::vector<std::int32_t>& old_of, std::vector<T>& scratch) {
  if (a.allocated() && a.extent(1) == npartmax) gather_column(a.data(), old_of, scratch);
}

// Slot numbers held in `values` (0 = none) rewritten to their new slots.
void relabel(std::int32_t* values, std::int64_t n, const std::vector<std::int32_t>& rank) {
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < n; ++k)
    if (is_slot_number(values[k])) values[k] = rank[values[k]];
}

}  // namespace

std::vector<std::int32_t> slot_rank(int ilevel) {
  std::vector<std::int32_t> rank(static_cast<std::size_t>(npartmax) + 1, 0);
  std::int32_t next = 0;
  auto take = [&](std::int32_t p) {
    if (rank[p] == 0) rank[p] = ++next;
  };
  // The lists walked by the kernels' batcher, several side by side so that the loads of their
  // links overlap; its batches come list after list, each in list order.
  auto live = [](std::int32_t p) { return levelp(p) > 0; };
  auto rank_batch = [&](const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>& ind_part,
                        const BatchVector<std::int32_t>&, int, int np) {
    for (int j = 1; j <= np; ++j) take(ind_part(j));
  };
  auto fetch = [](std::int32_t p) { prefetch(&levelp(p)); };
  ParticleBatcher<decltype(live), decltype(rank_batch), decltype(fetch)> lists(live, rank_batch, fetch);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = grid_list(icpu, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) lists.add_grid(list.igrid(i));
  }
  lists.finish();
  for (std::int32_t p = 1; p <= npartmax; ++p)
    if (levelp(p) > 0) take(p);
  for (std::int32_t k = 0, p = free_part_head; k < free_part_count && is_slot_number(p); ++k, p = nextp(p))
    take(p);
  for (std::int32_t p = 1; p <= npartmax; ++p) take(p);
  return rank;
}

void sort_particle_store(int ilevel) {
  if (npartmax <= 0 || !xp.allocated()) return;
  const std::vector<std::int32_t> rank = slot_rank(ilevel);
  bool in_order = true;
  for (std::int32_t p = 1; p <= npartmax && in_order; ++p) in_order = rank[p] == p;
  if (in_order) return;
  std::vector<std::int32_t> old_of(rank.size(), 0);
  for (std::int32_t p = 1; p <= npartmax; ++p) old_of[rank[p]] = p;

  std::vector<double> reals;
  std::vector<std::int32_t> ints;
  std::vector<part_t> types;
  std::vector<std::int8_t> bytes;
  for (int d = 1; d <= 3; ++d) {
    gather_column(xp.at(1, d), old_of, reals);
    gather_column(vp.at(1, d), old_of, reals);
  }
  for (FArray<double, 1>* a : {&mp, &tp, &zp, &gas_part_marker, &gas_part_extra}) gather_array(*a, old_of, reals);
  for (FArray<std::int32_t, 1>* a : {&idp, &levelp, &nextp, &prevp, &partp, &move_flag, &itmpp,
                                     &particle_move_target})
    gather_array(*a, old_of, ints);
  gather_array(typep, old_of, types);
  gather_array(dumpedp, old_of, bytes);

  // The links, list ends and the star slots of the star tracers name the new slots.
  relabel(nextp.data(), npartmax, rank);
  relabel(prevp.data(), npartmax, rank);
  relabel(grid_part_head.data(), grid_part_head.extent(1), rank);
  relabel(grid_part_tail.data(), grid_part_tail.extent(1), rank);
  if (partp.allocated())
    for (std::int32_t p = 1; p <= npartmax; ++p)
      if (is_star_tracer(typep(p)) && is_slot_number(partp(p))) partp(p) = rank[partp(p)];
  for (std::int32_t* end : {&free_part_head, &free_part_tail})
    if (is_slot_number(*end)) *end = rank[*end];
}

}  // namespace orvane
