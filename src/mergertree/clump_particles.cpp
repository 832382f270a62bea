#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_communicator.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/particle_batches.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// The listed particles: the slot, position (three coordinates) and mass of each place.
struct ParticleTable {
  std::vector<std::int32_t> slot;
  std::vector<double> position, mass;

  // A store without positions (lists made by hand over masses alone) gives 0.
  void push_back(std::int32_t p) {
    slot.push_back(p);
    for (int a = 1; a <= 3; ++a) position.push_back(xp.allocated() ? xp(p, a) : 0.0);
    mass.push_back(mp(p));
  }
};

// The copy of every clump list in list order: the list of slot s is the places
// place[begin[s] .. begin[s] + clump_npart(s)) of the table. A sub-clump's list, a stretch of
// the list of the clump it merges into, shares that clump's entries.
struct ClumpLists {
  std::vector<std::int64_t> begin;  // per slot; -1: not copied yet
  std::vector<std::int32_t> place;
  ParticleTable table;

  // Emptied, keeping the storage for the next unbinding: new storage for every listed particle
  // at each snapshot costs a page fault per page, more than the copy itself.
  void clear() {
    begin.clear();
    place.clear();
    table.slot.clear();
    table.position.clear();
    table.mass.clear();
  }
};
ClumpLists clump_lists;

// A run of a clump list: the particles of one test cell, places begin..end-1 of the grids'
// particles sorted by octant, and the run that follows it in its list (-1: none).
struct ListRun {
  std::int32_t begin, end, next;
};

// The clump lists as runs, linked run to run exactly as their particles are linked: every
// particle link inside a run is the next place, and a list's length ends it.
struct RunLists {
  std::vector<ListRun> runs;
  std::vector<std::int32_t> first, last;  // per slot: first and last run of its list

  // Appends the list made of runs first..last (n particles) to the list of slot p.
  void append(std::int32_t p, std::int32_t first_run, std::int32_t last_run, std::int32_t n) {
    if (first.size() <= static_cast<std::size_t>(p)) {
      first.resize(static_cast<std::size_t>(p) + 1, -1);
      last.resize(static_cast<std::size_t>(p) + 1, -1);
    }
    if (clump_npart(p) < 1)
      first[static_cast<std::size_t>(p)] = first_run;
    else
      runs[static_cast<std::size_t>(last[static_cast<std::size_t>(p)])].next = first_run;
    last[static_cast<std::size_t>(p)] = last_run;
    clump_npart(p) += n;
  }

  // Calls f(run, count) for the runs of the list of slot s in list order, count being the
  // particles of the run that the list holds.
  template <typename F>
  void for_each_run(std::int32_t s, F f) const {
    std::int32_t left = clump_npart(s);
    for (std::int32_t r = first[static_cast<std::size_t>(s)]; left > 0;) {
      const ListRun& run = runs[static_cast<std::size_t>(r)];
      const std::int32_t count = std::min(left, run.end - run.begin);
      f(r, count);
      left -= count;
      r = run.next;
    }
  }
};

// The particle links and the copy of the lists, from the runs, whose places are those of the
// table of the sorted particles (which the copy keeps).
void write_lists(const RunLists& lists) {
  ClumpLists& copy = clump_lists;
  const std::vector<std::int32_t>& slots = copy.table.slot;
  auto slot_at = [&slots](std::int32_t k) { return slots[static_cast<std::size_t>(k)]; };
  auto run_of = [&lists](std::int32_t r) -> const ListRun& { return lists.runs[static_cast<std::size_t>(r)]; };
  for (const ListRun& run : lists.runs) {
    for (std::int32_t k = run.begin; k + 1 < run.end; ++k) clump_next_part(slot_at(k)) = slot_at(k + 1);
    if (run.next >= 0) clump_next_part(slot_at(run.end - 1)) = slot_at(run_of(run.next).begin);
  }
  std::vector<std::int32_t> order;
  for (std::size_t s = 1; s < lists.first.size(); ++s) {
    const std::int32_t slot = static_cast<std::int32_t>(s);
    if (clump_npart(slot) < 1) continue;
    clump_first_part(slot) = slot_at(run_of(lists.first[s]).begin);
    clump_last_part(slot) = slot_at(run_of(lists.last[s]).end - 1);
    order.push_back(slot);
  }
  // Longest list first: a list whose runs already lie one after another in the copy is that
  // stretch of it; any other list gets entries of its own.
  std::stable_sort(order.begin(), order.end(),
                   [](std::int32_t a, std::int32_t b) { return clump_npart(a) > clump_npart(b); });
  copy.begin.assign(lists.first.size(), -1);
  copy.place.reserve(slots.size());  // every list a stretch: one entry per place
  std::vector<std::int64_t> copied_at(lists.runs.size(), -1);  // where a whole run lies in the copy
  for (const std::int32_t s : order) {
    const std::int64_t at = copied_at[static_cast<std::size_t>(lists.first[static_cast<std::size_t>(s)])];
    bool stretch = at >= 0;
    std::int64_t expected = at;
    lists.for_each_run(s, [&](std::int32_t r, std::int32_t count) {
      stretch = stretch && copied_at[static_cast<std::size_t>(r)] == expected;
      expected += count;
    });
    std::int64_t& begin = copy.begin[static_cast<std::size_t>(s)];
    if (stretch) {
      begin = at;
      continue;
    }
    begin = static_cast<std::int64_t>(copy.place.size());
    lists.for_each_run(s, [&](std::int32_t r, std::int32_t count) {
      const ListRun& run = run_of(r);
      std::int64_t& place = copied_at[static_cast<std::size_t>(r)];
      if (place < 0 && count == run.end - run.begin) place = static_cast<std::int64_t>(copy.place.size());
      for (std::int32_t k = run.begin; k < run.begin + count; ++k) copy.place.push_back(k);
    });
  }
}

// Prefetches what the octant sort reads of particle `p`: its position, family and mass.
void fetch_for_octant(std::int32_t p) {
  fetch_position(p);
  prefetch(&typep(p));
  prefetch(&mp(p));
}

// The particles (no tracers: they carry no mass of their own and belong to no clump) of a
// series of grids, grid after grid, each grid's sorted by octant in list order: octant o of
// grid j holds places start[j][o-1] .. start[j][o]-1 of the table.
struct OctantSort {
  ParticleTable& table;
  std::vector<std::array<std::int32_t, 9>> start;
};

// Every step along a grid's particle list waits for memory, as the particles lie anywhere in
// the store: the lists of up to `chains` grids are walked side by side, one step of each in
// turn, so that their loads overlap (a grid's list may be long, so a grid that ends makes room
// for the next one). The positions and families are then read slot by slot, fetched ahead.
OctantSort sort_by_octant(const std::vector<std::int32_t>& grids, ParticleTable& table) {
  constexpr std::size_t chains = 16, fetch_ahead = 16;
  std::vector<std::int32_t> first(grids.size() + 1, 0);  // grid j's list: listed[first[j] ..]
  for (std::size_t j = 0; j < grids.size(); ++j) first[j + 1] = first[j] + grid_part_count(grids[j]);
  std::vector<std::int32_t> listed(static_cast<std::size_t>(first.back()));
  struct Chain {
    std::int32_t at, end, part;
  };
  std::vector<Chain> walking;
  std::size_t next_grid = 0;
  auto start_next = [&](Chain& chain) {
    for (; next_grid < grids.size(); ++next_grid) {
      const std::size_t j = next_grid;
      if (first[j] == first[j + 1]) continue;
      chain = {first[j], first[j + 1], grid_part_head(grids[j])};
      ++next_grid;
      return true;
    }
    return false;
  };
  for (Chain chain{}; walking.size() < chains && start_next(chain);) walking.push_back(chain);
  while (!walking.empty()) {
    for (std::size_t w = 0; w < walking.size();) {
      Chain& chain = walking[w];
      listed[static_cast<std::size_t>(chain.at++)] = chain.part;
      chain.part = nextp(chain.part);
      if (chain.at < chain.end || start_next(chain)) {
        ++w;
      } else {
        chain = walking.back();
        walking.pop_back();
      }
    }
  }

  OctantSort sorted{table, {}};
  sorted.start.resize(grids.size());
  std::vector<std::int8_t> octant(listed.size(), 0);  // 0 for a tracer
  // The positions and masses of one grid's particles as they are read, in list order, sized for
  // the largest grid; the table is sized for every listed particle and cut to the places used.
  std::int32_t largest = 0;
  for (std::size_t j = 0; j < grids.size(); ++j) largest = std::max(largest, first[j + 1] - first[j]);
  std::vector<double> grid_position(3 * static_cast<std::size_t>(largest)), grid_mass(static_cast<std::size_t>(largest));
  table.slot.resize(listed.size());
  table.position.resize(3 * listed.size());
  table.mass.resize(listed.size());
  std::int32_t placed = 0;
  for (std::size_t n = 0; n < fetch_ahead && n < listed.size(); ++n) fetch_for_octant(listed[n]);
  for (std::size_t j = 0; j < grids.size(); ++j) {
    const std::int32_t g = grids[j];
    const std::size_t head = static_cast<std::size_t>(first[j]), end = static_cast<std::size_t>(first[j + 1]);
    std::array<std::int32_t, 9> start{};
    for (std::size_t n = head; n < end; ++n) {
      if (n + fetch_ahead < listed.size()) fetch_for_octant(listed[n + fetch_ahead]);
      const std::int32_t p = listed[n];
      if (typep(p).family <= 0) continue;
      double* x = &grid_position[3 * (n - head)];
      for (int a = 0; a < 3; ++a) x[a] = xp(p, a + 1);
      grid_mass[n - head] = mp(p);
      octant[n] = static_cast<std::int8_t>(point_octant(x[0], x[1], x[2], g));
      ++start[static_cast<std::size_t>(octant[n])];
    }
    start[0] = placed;
    for (std::size_t o = 1; o <= 8; ++o) start[o] += start[o - 1];
    placed = start[8];
    std::array<std::int32_t, 9> fill = start;  // next free place of each octant (fill[o-1])
    for (std::size_t n = head; n < end; ++n) {
      const int o = octant[n];
      if (o == 0) continue;
      const std::size_t k = static_cast<std::size_t>(fill[static_cast<std::size_t>(o - 1)]++);
      table.slot[k] = listed[n];
      for (std::size_t a = 0; a < 3; ++a) table.position[3 * k + a] = grid_position[3 * (n - head) + a];
      table.mass[k] = grid_mass[n - head];
    }
    sorted.start[j] = start;
  }
  table.slot.resize(static_cast<std::size_t>(placed));
  table.position.resize(3 * static_cast<std::size_t>(placed));
  table.mass.resize(static_cast<std::size_t>(placed));
  return sorted;
}

// The bin of distance r in a profile of bin radii radius(0..nmassbins): the smallest k in
// 1..nmassbins with r <= radius(k); 0 when there is none. Bin radii that grow outwards are
// searched by halving; those of a clump smaller than the innermost logarithmic radius shrink
// towards its outer radius and are searched in order.
template <typename Radius>
std::int32_t profile_bin(Radius radius, double r) {
  const std::int32_t N = nmassbins;
  if (radius(1) > radius(N)) {
    for (std::int32_t k = 1; k <= N; ++k)
      if (r <= radius(k)) return k;
    return 0;
  }
  if (!(r <= radius(N))) return 0;
  std::int32_t lo = 1, hi = N;  // the answer lies in lo..hi
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const bool inside = r <= radius(mid);
    hi = inside ? mid : hi;
    lo = inside ? lo : mid + 1;
  }
  return lo;
}

// The potential of clump ipeak at distance r, interpolated in cmp_phi between its bin radii
// radius(0..nmassbins); beyond the outer radius the last bin is extrapolated after a message. A
// clump of outer radius 0 has none.
template <typename Radius>
double interpolated_phi(std::int32_t ipeak, Radius radius, double r) {
  const double outer = radius(nmassbins);
  if (!(outer > 0.0)) return 0.0;
  std::int32_t k = profile_bin(radius, r);
  if (k == 0) {
    std::printf("%s%s %s %s %s %s%s%s\n",
                right_align("(precision?) error in unbinding potential: distance > "
                      "cmp_distances(ipeak,nmassbins) for ipeak", 98).c_str(),
                fmt_i(ipeak, 9).c_str(), right_align("on ID", 6).c_str(), fmt_i(myid, 9).c_str(),
                right_align("diff:", 6).c_str(), fmt_e(outer, 20, 12).c_str(), fmt_e(r, 20, 12).c_str(),
                fmt_e((r - outer) / r, 20, 12).c_str());
    std::fflush(stdout);
    k = nmassbins;
  }
  const double r0 = radius(k - 1), r1 = radius(k);
  return cmp_phi(k - 1) + (cmp_phi(k) - cmp_phi(k - 1)) * (r - r0) / (r1 - r0);
}

double interpolated_phi(std::int32_t ipeak, double r) {
  return interpolated_phi(ipeak, [ipeak](std::int32_t k) { return cmp_distances(ipeak, k); }, r);
}

}  // namespace

double particle_distance(std::int32_t ipeak, std::int32_t ipart) {
  const double peak[3] = {peak_position(ipeak, 1), peak_position(ipeak, 2), peak_position(ipeak, 3)};
  const double x[3] = {xp(ipart, 1), xp(ipart, 2), xp(ipart, 3)};
  return distance_to_peak(peak, x);
}

void get_clumpparticles() {
  if (verbose) std::printf(" Entered get_clumpparticles\n");
  // Calls f(id, slot, octant, grid) for every test cell of a relevant clump, in stored order.
  auto for_each_clump_cell = [](auto f) {
    for (std::int32_t i = 1; i <= test_cell_count; ++i) {
      const std::int32_t c = test_cell_index(i);
      const std::int32_t id = flag2(c);
      if (id == 0) continue;
      const std::int32_t s = unbinding_slot(id);
      if (!(relevance(s) > relevance_threshold)) continue;
      f(id, s, cell_octant(c), cell_grid(c));
    }
  };
  // The grids that hold such a cell, in the order of their first one, each with its particles
  // sorted by octant, so that every grid's list is walked once rather than once per test cell.
  std::vector<std::int32_t> grid_entry(static_cast<std::size_t>(ngridmax) + 1, -1);
  std::vector<std::int32_t> grids;
  for_each_clump_cell([&](std::int32_t, std::int32_t, std::int32_t, std::int32_t g) {
    if (grid_entry[static_cast<std::size_t>(g)] >= 0) return;
    grid_entry[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(grids.size());
    grids.push_back(g);
  });
  // The table of the sorted particles is the one the copy of the lists keeps.
  release_clump_lists();
  OctantSort sorted = sort_by_octant(grids, clump_lists.table);
  // The lists are built run by run (a run for each test cell with particles); the particle links
  // and the copy are written from the runs at the end, so no list is walked particle by particle.
  RunLists lists;
  for_each_clump_cell([&](std::int32_t id, std::int32_t s, std::int32_t o, std::int32_t g) {
    const std::array<std::int32_t, 9>& start = sorted.start[static_cast<std::size_t>(grid_entry[static_cast<std::size_t>(g)])];
    const std::int32_t begin = start[static_cast<std::size_t>(o - 1)], end = start[static_cast<std::size_t>(o)];
    if (begin == end) return;
    for (std::int32_t k = begin; k < end; ++k) part_clump_id(sorted.table.slot[static_cast<std::size_t>(k)]) = id;
    const std::int32_t r = static_cast<std::int32_t>(lists.runs.size());
    lists.runs.push_back({begin, end, -1});
    lists.append(s, r, r, end - begin);
  });
  for (std::int32_t l = 0; l <= merge_levels; ++l)
    for (std::int32_t j = 1; j < hfree; ++j) {
      if (clump_level(j) != l || clump_npart(j) <= 0 || merge_target(j) <= 0) continue;
      const std::int32_t p = unbinding_slot(merge_target(j));
      if (p == j) continue;
      lists.append(p, lists.first[static_cast<std::size_t>(j)], lists.last[static_cast<std::size_t>(j)], clump_npart(j));
    }
  write_lists(lists);
}

void release_clump_lists() { clump_lists.clear(); }

ClumpList clump_list(std::int32_t s) {
  ClumpLists& copy = clump_lists;
  if (copy.begin.size() <= static_cast<std::size_t>(s)) copy.begin.resize(static_cast<std::size_t>(s) + 1, -1);
  std::int64_t& begin = copy.begin[static_cast<std::size_t>(s)];
  if (begin < 0) {
    begin = static_cast<std::int64_t>(copy.place.size());
    std::int32_t p = clump_first_part(s);
    for (std::int32_t n = 0; n < clump_npart(s); ++n, p = clump_next_part(p)) {
      copy.place.push_back(static_cast<std::int32_t>(copy.table.slot.size()));
      copy.table.push_back(p);
    }
  }
  const ParticleTable& table = copy.table;
  return {copy.place.data() + begin, table.slot.data(), table.position.data(), table.mass.data()};
}

void get_cmp_noiter() {
  if (verbose) std::printf(" Entered get cumulative mass profiles\n");
  const std::int32_t N = nmassbins;
  if (logbins) {
    int L = 0;
    for (int l = 1; l <= nlevelmax; ++l)
      if (level_stats(1, l) > 0) ++L;
    MPI_Allreduce(MPI_IN_PLACE, &L, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    cmp_rmin = boxlen / std::ldexp(1.0, L);
  }
  // The lists' copy holds the positions in list order, so the distances are formed again for
  // the binning after the exchange rather than kept.
  for (std::int32_t s = 1; s < hfree; ++s) {
    double rmax = 0.0;
    for_each_list_distance(s, [&rmax](std::int32_t, double r) { rmax = std::max(rmax, r); });
    if (rmax > 0.0) cmp_distances(s, N) = rmax;
  }
  build_peak_communicator();
  virtual_peak_column_dp(cmp_distances, N, "max");
  boundary_peak_column_dp(cmp_distances, N);

  cmp_mass.fill(0.0);
  std::vector<double> radii(static_cast<std::size_t>(N) + 1);
  for (std::int32_t s = 1; s < hfree; ++s) {
    const double R = cmp_distances(s, N);
    if (!(R > 0.0)) continue;
    for (std::int32_t k = logbins ? 1 : 0; k < N; ++k)
      cmp_distances(s, k) = logbins ? cmp_rmin * std::pow(R / cmp_rmin, double(k) / N)
                                    : k * R / N;
    // The clump's bin radii side by side for the searches.
    for (std::int32_t k = 0; k <= N; ++k) radii[static_cast<std::size_t>(k)] = cmp_distances(s, k);
    auto radius = [&radii](std::int32_t k) { return radii[static_cast<std::size_t>(k)]; };
    const ClumpList list = clump_list(s);
    for_each_list_distance(s, [&](std::int32_t n, double r) {
      const std::int32_t k = profile_bin(radius, r);
      cmp_mass(s, k == 0 ? N : k) += list.mass_of(n);
    });
    for (std::int32_t k = 1; k <= N; ++k) cmp_mass(s, k) += cmp_mass(s, k - 1);
  }
  build_peak_communicator();
  for (std::int32_t k = 1; k <= N; ++k) {
    virtual_peak_column_dp(cmp_mass, k, "sum");
    boundary_peak_column_dp(cmp_mass, k);
  }
}

void compute_phi(std::int32_t ipeak) {
  const std::int32_t N = nmassbins;
  const double G = unbind_gravconst;
  cmp_phi.fill(0.0);
  // All particles at the peak: no radius to integrate over.
  if (!(cmp_distances(ipeak, N) > 0.0)) return;
  auto r = [&](std::int32_t k) { return cmp_distances(ipeak, k); };
  auto M = [&](std::int32_t k) { return cmp_mass(ipeak, k); };
  cmp_phi(N) = -G * M(N) / r(N);
  for (std::int32_t k = N - 1; k >= 1; --k)
    cmp_phi(k) = cmp_phi(k + 1) -
                 0.5 * G * (r(k + 1) - r(k)) * (M(k + 1) / (r(k + 1) * r(k + 1)) + M(k) / (r(k) * r(k)));
  cmp_phi(0) = cmp_phi(1) - 0.5 * G * (r(1) - r(0)) * M(1) / (r(1) * r(1));
}

void potential(std::int32_t ipeak, double r, double& result) { result = -interpolated_phi(ipeak, r); }

void append_list_potentials(std::int32_t s, std::vector<double>& phi) {
  // The clump's bin radii side by side for the searches.
  std::vector<double> radii(static_cast<std::size_t>(nmassbins) + 1);
  for (std::int32_t k = 0; k <= nmassbins; ++k) radii[static_cast<std::size_t>(k)] = cmp_distances(s, k);
  auto radius = [&radii](std::int32_t k) { return radii[static_cast<std::size_t>(k)]; };
  for_each_list_distance(s, [&](std::int32_t, double r) { phi.push_back(interpolated_phi(s, radius, r)); });
}

double relative_kinetic_energy(std::int32_t ipeak, std::int32_t ipart) {
  const double bulk[3] = {clump_vel_pb(ipeak, 1), clump_vel_pb(ipeak, 2), clump_vel_pb(ipeak, 3)};
  return kinetic_energy_relative_to(bulk, ipart);
}

void eparttot(std::int32_t ipeak, std::int32_t ipart, double& e) {
  e = relative_kinetic_energy(ipeak, ipart) + interpolated_phi(ipeak, particle_distance(ipeak, ipart));
}

}  // namespace orvane
