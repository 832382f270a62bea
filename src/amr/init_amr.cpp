/*
 * Sets up and releases this process's mesh tables and prints their statistics. init_amr sizes the
 * per-cell tables from the base cells plus the cells of ngridmax grids, then prepares the domain
 * split, either a bisection tree or intervals of ordering keys. That split has to exist before
 * cmp_cpumap can give the base cells their owners. The per-level and per-grid tables follow, the
 * grid slots are chained into a free list, and a restart runs last because it works on all of
 * these tables.
 */
#include "amr/init_amr.hpp"

#include <cstdio>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/mesh_files.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ordering.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Visits the base cells of the domain box, k outer, i inner, with their centres in user units.
template <typename Visit>
static void for_domain_base_cells(Visit visit) {
  // The cell size comes from the x extent alone and serves all three axes. With nx = ny = 3 and a
  // domain of the single cell i = j = k = 1, that cell has number 1 + 1 + 3 + 9 = 14 and its
  // centre at 0.5 * boxlen on each axis.
  const double s = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  for (int k = coarse_kmin; k <= coarse_kmax; ++k)
    for (int j = coarse_jmin; j <= coarse_jmax; ++j)
      for (int i = coarse_imin; i <= coarse_imax; ++i)
        visit(1 + i + j * nx + k * nx * ny, (i + 0.5 - coarse_imin) * s, (j + 0.5 - coarse_jmin) * s,
              (k + 0.5 - coarse_kmin) * s, s);
}

// Equal key intervals over the key range of the domain's base cells.
static void init_bound_keys() {
  ndomain = ncpu * overload;
  bound_key.allocate({0}, {ndomain}, "bound_key");
  bound_key_new.allocate({0}, {ndomain}, "bound_key_new");
  FArray<double, 2> x;
  x.allocate1({1, 3}, "x");
  FArray<double, 1> kmin, kmax;
  kmin.allocate1({1}, "kmin");
  kmax.allocate1({1}, "kmax");
  const double s = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  // The centre of the domain's first base cell seeds the minimum and maximum, so the loop below
  // starts from real keys and not from arbitrary limits.
  x(1, 1) = x(1, 2) = x(1, 3) = 0.5 * s;
  cmp_minmaxorder(x, kmin, kmax, s, 1);
  key_all_min = kmin(1);
  key_all_max = kmax(1);
  for_domain_base_cells([&](std::int32_t, double cx, double cy, double cz, double size) {
    x(1, 1) = cx;
    x(1, 2) = cy;
    x(1, 3) = cz;
    cmp_minmaxorder(x, kmin, kmax, size, 1);
    key_all_min = std::min(key_all_min, kmin(1));
    key_all_max = std::max(key_all_max, kmax(1));
  });
  // With ndomain = 4 and keys from 0 to 64 the lower bounds are 0, 16, 32 and 48.
  for (int d = 0; d < ndomain; ++d)
    bound_key(d) = key_all_min + (key_all_max - key_all_min) * static_cast<double>(d) / ndomain;
  // The last bound is assigned, not computed, so rounding cannot move it off key_all_max.
  bound_key(ndomain) = key_all_max;
}

void init_amr() {
  if (verbose) print_root("Entering init_amr");
  ncoarse = nx * ny * nz;
  // The cast widens the product before it is formed; in 32 bits it could overflow and slip past
  // the test below. With twotondim = 8, 300,000,000 grids give 2.4e9 cells, above the limit of
  // 2,147,483,647.
  const std::int64_t ncellmax = ncoarse + static_cast<std::int64_t>(twotondim) * ngridmax;
  if (ncellmax > std::numeric_limits<std::int32_t>::max()) {
    print_root("Error: ngridmax=" + std::to_string(ngridmax) +
               " gives more cells than 32-bit cell indices can number");
    clean_stop_all();
  }
  level_dt.fill(0.0);
  level_dt_prev.fill(0.0);

  const TableSizedBy sized("ngridmax", ngridmax);
  // The two flag tables also have an entry 0, whereas the other cell tables start at 1.
  flag1.allocate({0}, {ncellmax}, "flag1");
  flag2.allocate({0}, {ncellmax}, "flag2");
  son.allocate1({ncellmax}, "son");
  cpu_map.allocate1({ncellmax}, "cpu_map");
  new_cpu_map.allocate1({ncellmax}, "new_cpu_map");
  cell_key.allocate1({ncellmax}, "cell_key");

  init_bisection_sizes();
  if (ordering == "bisection") {
    allocate_bisection();
    bisec_root_node = 0;
    build_bisection(false);
  } else {
    init_bound_keys();
  }

  FArray<double, 2> x;
  x.allocate1({1, 3}, "x");
  FArray<std::int32_t, 1> owner;
  owner.allocate1({1}, "owner");
  // Each centre is passed as a batch of one point. Base cells outside the coarse_* ranges are not
  // visited and get no owner here.
  for_domain_base_cells([&](std::int32_t c, double cx, double cy, double cz, double) {
    x(1, 1) = cx;
    x(1, 2) = cy;
    x(1, 3) = cz;
    cmp_cpumap(x, owner, 1);
    cpu_map(c) = owner(1);
  });

  level_head.allocate1({ncpu, nlevelmax}, "level_head");
  level_tail.allocate1({ncpu, nlevelmax}, "level_tail");
  level_count.allocate1({ncpu, nlevelmax}, "level_count");
  level_stats.allocate1({10, nlevelmax}, "level_stats");
  active.allocate1({nlevelmax}, "active");
  emission.allocate1({ncpu, nlevelmax}, "emission");
  reception.allocate1({ncpu, nlevelmax}, "reception");
  bnd_head.allocate1({MAXBOUND, nlevelmax}, "bnd_head");
  bnd_tail.allocate1({MAXBOUND, nlevelmax}, "bnd_tail");
  bnd_count.allocate1({MAXBOUND, nlevelmax}, "bnd_count");
  bnd_grids.allocate1({MAXBOUND, nlevelmax}, "bnd_grids");

  xg.allocate1({ngridmax, 3}, "xg");
  father.allocate1({ngridmax}, "father");
  nbor.allocate1({ngridmax, twondim}, "nbor");
  grid_next.allocate1({ngridmax}, "grid_next");
  grid_prev.allocate1({ngridmax}, "grid_prev");
  if (poisson) mg_lookup.allocate1({ngridmax}, "mg_lookup");

  // Chains the slots in both directions, with 0 ending the list at either side: for ngridmax = 4,
  // grid_next is 2, 3, 4, 0 and grid_prev is 0, 1, 2, 3.
  for (std::int32_t i = 1; i < ngridmax; ++i) grid_next(i) = i + 1;
  grid_next(ngridmax) = 0;
  for (std::int32_t i = 2; i <= ngridmax; ++i) grid_prev(i) = i - 1;
  grid_prev(1) = 0;
  // Head, tail and count must agree with the chain above: all slots are free and none is in use.
  free_head = 1;
  free_tail = ngridmax;
  free_count = ngridmax;
  used_grids = 0;

  if (nrestart > 0) restart_amr();
}

// This list mirrors the allocations of init_amr and init_bound_keys by hand, so a table added
// there needs its line here too.
void deallocate_amr() {
  bound_key.deallocate();
  bound_key_new.deallocate();
  level_head.deallocate();
  level_tail.deallocate();
  level_count.deallocate();
  level_stats.deallocate();
  bnd_head.deallocate();
  bnd_tail.deallocate();
  bnd_count.deallocate();
  bnd_grids.deallocate();
  active.deallocate();
  emission.deallocate();
  reception.deallocate();
  father.deallocate();
  nbor.deallocate();
  grid_next.deallocate();
  grid_prev.deallocate();
  mg_lookup.deallocate();
  xg.deallocate();
  flag1.deallocate();
  flag2.deallocate();
  son.deallocate();
  cpu_map.deallocate();
  new_cpu_map.deallocate();
  cell_key.deallocate();
}

// Levels whose first entry is not positive are skipped, and only the first four of the ten entries
// per level are printed.
void print_level_stats() {
  if (myid != 1) return;
  for (int l = 1; l <= nlevelmax; ++l)
    if (level_stats(1, l) > 0)
      std::printf(" Level %s has %s grids (%s,%s,%s,)\n", fmt_i(l, 2).c_str(),
                  fmt_i(level_stats(1, l), 10).c_str(), fmt_i(level_stats(2, l), 8).c_str(),
                  fmt_i(level_stats(3, l), 8).c_str(), fmt_i(level_stats(4, l), 8).c_str());
}

}  // namespace orvane
