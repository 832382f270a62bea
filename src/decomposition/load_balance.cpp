// The hand-over of the mesh to new owners: every process first grows, as ghost copies, the grids
// it will need under the new map, fills them from their current owners, moves every grid whose
// father cell changes owner into the new owner's list, takes the new owners into cpu_map, and
// finally removes the grids it no longer needs.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/flag_utils.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/load_balance.hpp"
#include "decomposition/ordering.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// ---- Arrays that follow their grids ---------------------------------------------------------

static void carry(const char* name, bool per_grid, FArray<double, 1>* r1, FArray<double, 2>* r2,
                  FArray<std::int32_t, 1>* i1) {
  const void* a = r1 != nullptr ? static_cast<const void*>(r1)
                  : r2 != nullptr ? static_cast<const void*>(r2)
                                  : static_cast<const void*>(i1);
  drop_carried_array(a);
  CarriedArray entry;
  entry.name = name;
  entry.per_grid = per_grid;
  entry.real1 = r1;
  entry.real2 = r2;
  entry.int1 = i1;
  carried_arrays.push_back(entry);
}

void carry_cell_array(const char* name, FArray<double, 1>& a) { carry(name, false, &a, nullptr, nullptr); }
void carry_cell_array(const char* name, FArray<double, 2>& a) { carry(name, false, nullptr, &a, nullptr); }
void carry_cell_array(const char* name, FArray<std::int32_t, 1>& a) {
  carry(name, false, nullptr, nullptr, &a);
}
void carry_grid_array(const char* name, FArray<std::int32_t, 1>& a) {
  carry(name, true, nullptr, nullptr, &a);
}
void carry_grid_array(const char* name, FArray<double, 1>& a) { carry(name, true, &a, nullptr, nullptr); }
void carry_grid_array(const char* name, FArray<double, 2>& a) { carry(name, true, nullptr, &a, nullptr); }

void add_fill_step(const char* name, void (*step)(int ilevel)) {
  drop_carried_array(reinterpret_cast<const void*>(step));
  CarriedArray entry;
  entry.name = name;
  entry.fill_step = step;
  carried_arrays.push_back(entry);
}

void register_particle_balance_steps(const ParticleBalanceSteps& steps) {
  particle_balance_steps = steps;
}

void drop_carried_array(const void* a) {
  carried_arrays.erase(std::remove_if(carried_arrays.begin(), carried_arrays.end(),
                                      [a](const CarriedArray& e) {
                                        return e.real1 == a || e.real2 == a || e.int1 == a ||
                                               (e.fill_step != nullptr &&
                                                reinterpret_cast<const void*>(e.fill_step) == a);
                                      }),
                       carried_arrays.end());
}

// ---- Stages ---------------------------------------------------------------------------------

// The verbose mesh lines of every process: " Level  l has  N grids (min, max, mean,)".
static void print_mesh_structure(const char* title) {
  std::printf(" %s\n", title);
  for (int l = 1; l <= nlevelmax; ++l)
    if (level_stats(1, l) > 0)
      std::printf(" Level %s has %s grids (%s,%s,%s,)\n", fmt_i(l, 2).c_str(),
                  fmt_i(level_stats(1, l), 10).c_str(), fmt_i(level_stats(2, l), 8).c_str(),
                  fmt_i(level_stats(3, l), 8).c_str(), fmt_i(level_stats(4, l), 8).c_str());
}

// Fill: every carried per-cell array forwarded to the ghost copies, finest level first.
static void fill_carried_arrays() {
  for (int l = nlevelmax; l >= 1; --l)
    for (CarriedArray& e : carried_arrays) {
      if (e.per_grid) continue;
      if (e.fill_step != nullptr) e.fill_step(l);
      if (e.real1 != nullptr) make_virtual_fine_dp(*e.real1, l);
      if (e.int1 != nullptr) make_virtual_fine_int(*e.int1, l);
      if (e.real2 != nullptr)
        for (int col = 1; col <= e.columns(); col += max_exchange_columns)
          make_virtual_fine_columns(*e.real2, col,
                                    std::min(e.columns(), col + max_exchange_columns - 1), l);
    }
}

// List switch of `ilevel`: every grid whose father cell changes owner leaves its old owner's list
// and joins the tail of its new owner's, in the order of the lists it came from.
static void switch_lists(int ilevel) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& list = icpu == myid ? active(ilevel) : reception(icpu, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      const std::int32_t o = cpu_map(father(g));
      if (o == new_cpu_map(father(g))) continue;
      const std::int32_t p = grid_prev(g), x = grid_next(g);
      if (p != 0 && x != 0) {
        grid_next(p) = x;
        grid_prev(x) = p;
      } else if (p != 0) {
        grid_next(p) = 0;
        level_tail(o, ilevel) = p;
      } else if (x != 0) {
        grid_prev(x) = 0;
        level_head(o, ilevel) = x;
      } else {
        level_head(o, ilevel) = 0;
        level_tail(o, ilevel) = 0;
      }
      --level_count(o, ilevel);
    }
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      const std::int32_t n = new_cpu_map(father(g));
      if (cpu_map(father(g)) == n) continue;
      grid_next(g) = 0;
      if (level_count(n, ilevel) > 0) {
        grid_prev(g) = level_tail(n, ilevel);
        grid_next(level_tail(n, ilevel)) = g;
        level_tail(n, ilevel) = g;
        ++level_count(n, ilevel);
      } else {
        grid_prev(g) = 0;
        level_head(n, ilevel) = g;
        level_tail(n, ilevel) = g;
        level_count(n, ilevel) = 1;
      }
    }
  }
}

// level_stats(1..4, l) of every level and used_grids_max, over all processes.
static void mesh_statistics() {
  std::vector<std::int32_t> mine(nlevelmax), sum(nlevelmax), lo(nlevelmax), hi(nlevelmax);
  for (int l = 1; l <= nlevelmax; ++l) mine[l - 1] = level_count(myid, l);
  MPI_Allreduce(mine.data(), sum.data(), nlevelmax, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(mine.data(), lo.data(), nlevelmax, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(mine.data(), hi.data(), nlevelmax, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(&used_grids, &used_grids_max, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  for (int l = 1; l <= nlevelmax; ++l) {
    level_stats(1, l) = sum[l - 1];
    level_stats(2, l) = lo[l - 1];
    level_stats(3, l) = hi[l - 1];
    level_stats(4, l) = sum[l - 1] / ncpu;
  }
}

// target := source, element by element, target first given the source's bounds if they differ.
template <int Rank>
static void copy_table(FArray<double, Rank>& target, const FArray<double, Rank>& source,
                       const char* name) {
  if (!source.allocated()) return;
  bool same = target.allocated();
  std::array<std::int64_t, Rank> lower, upper;
  for (int d = 1; d <= Rank; ++d) {
    lower[d - 1] = source.lower(d);
    upper[d - 1] = source.upper(d);
    same = same && target.lower(d) == lower[d - 1] && target.upper(d) == upper[d - 1];
  }
  if (!same) target.allocate(lower, upper, name);
  std::copy(source.data(), source.data() + source.size(), target.data());
}

// The new decomposition goes into force.
static void switch_domains() {
  if (ordering_is("bisection")) {
    copy_table(bisec_box_min, bisec_box2_min, "bisec_box_min");
    copy_table(bisec_box_max, bisec_box2_max, "bisec_box_max");
  } else {
    copy_table(bound_key, bound_key_new, "bound_key");
  }
}

// cpu_map := new_cpu_map over the cells of the own grids of `ilevel`, each thread a contiguous
// block of cell positions.
static void take_new_owners(int ilevel) {
  const Communicator& own = active(ilevel);
#pragma omp parallel for schedule(static)
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t c = cell_index(ind, own.igrid(i));
      cpu_map(c) = new_cpu_map(c);
    }
}

void load_balance() {
  if (ncpu == 1) return;
  print_root("Load balancing AMR grid...");
  const bool move_particles = particle_balance_steps.gather != nullptr && init_refine_phase == 0;
  if (move_particles) particle_balance_steps.gather();
  if (verbose) print_mesh_structure("Input mesh structure");

  balance_phase = 1;
  cmp_new_cpu_map();

  // Growth: every grid the new owners will need, as ghost copies of the current owners.
  flag_coarse();
  refine_coarse();
  build_comm(1);
  make_virtual_fine_int(cpu_map, 1);
  make_virtual_fine_int(new_cpu_map, 1);
  for (int l = 1; l <= nlevelmax - 1; ++l) {
    flag_fine(l, 2);
    refine_fine(l);
    build_comm(l + 1);
    make_virtual_fine_int(cpu_map, l + 1);
    make_virtual_fine_int(new_cpu_map, l + 1);
  }

  fill_carried_arrays();

  for (int l = 1; l <= nlevelmax; ++l) switch_lists(l);
  mesh_statistics();
  switch_domains();

  for (int k = coarse_kmin; k <= coarse_kmax; ++k)
    for (int j = coarse_jmin; j <= coarse_jmax; ++j)
      for (int i = coarse_imin; i <= coarse_imax; ++i) {
        const std::int32_t c = 1 + i + j * nx + k * nx * ny;
        cpu_map(c) = new_cpu_map(c);
      }
  for (int l = 1; l <= nlevelmax; ++l) {
    build_comm(l);
    take_new_owners(l);
    make_virtual_fine_int(cpu_map, l);
  }
  if (move_particles) particle_balance_steps.scatter();

  // Shrink: the grids no longer owned nor needed as ghosts go, finest level first.
  shrink_phase = 1;
  for (int l = nlevelmax - 1; l >= 1; --l) {
    flag_fine(l, 2);
    refine_fine(l);
    build_comm(l + 1);
  }
  flag_coarse();
  refine_coarse();
  build_comm(1);
  shrink_phase = 0;
  balance_phase = 0;

  if (verbose) print_mesh_structure("Output mesh structure");
}

}  // namespace orvane
