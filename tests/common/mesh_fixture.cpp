#include "common/mesh_fixture.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#ifdef ORVANE_THREADED
#include <omp.h>
#endif

#include <cmath>
#include <map>
#include <tuple>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "amr/mesh_steps.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/userflag.hpp"

namespace orvane::test {

void set_mesh_params(int lmin, int lmax, int ngrid, const std::string& order) {
  levelmin = lmin;
  nlevelmax = lmax;
  nlevelmax_restart = lmax;  // the levels a restart of this mesh reads from its mesh file
  ngridmax = ngrid;
  ordering = order;
  overload = 1;
  boxlen = 1.0;
  verbose = false;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  nboundary = 0;
  has_boundaries = false;
  hydro = poisson = pic = false;
  balance_phase = shrink_phase = init_refine_phase = 0;
  // The mesh steps of the program's start-up: the run's refinement criteria; the solvers add
  // theirs when a test allocates their state.
  clear_mesh_steps();
  register_flag_step(MeshStepSlot::run_criteria, userflag_fine);
}

void for_level_cells(int ilevel, bool own_only, const std::function<void(std::int32_t)>& visit) {
  for (int p = 1; p <= ncpu; ++p) {
    if (own_only && p != myid) continue;
    const Communicator& list = p == myid ? active(ilevel) : reception(p, ilevel);
    for (std::int32_t i = 1; i <= list.ngrid; ++i)
      for (int ind = 1; ind <= 8; ++ind) visit(cell_index(ind, list.igrid(i)));
  }
}

void cell_geometry(std::int32_t cell, int& level, double x[3]) {
  if (cell <= ncoarse) {
    level = 0;
    x[0] = (cell - 1) % nx + 0.5;
    x[1] = ((cell - 1) / nx) % ny + 0.5;
    x[2] = (cell - 1) / (nx * ny) + 0.5;
    return;
  }
  const int ind = (cell - ncoarse - 1) / ngridmax + 1;
  const std::int32_t g = cell - ncoarse - (ind - 1) * ngridmax;
  // The level of a grid: its cell size halves at every father step down to a base cell.
  level = 1;
  for (std::int32_t f = father(g); f > ncoarse;) {
    const int find = (f - ncoarse - 1) / ngridmax + 1;
    f = father(f - ncoarse - (find - 1) * ngridmax);
    ++level;
  }
  const double h = std::ldexp(1.0, -level);
  for (int k = 0; k < 3; ++k) x[k] = xg(g, k + 1) + ((((ind - 1) >> k) & 1) - 0.5) * h;
}

void for_own_cell_centres(int ilevel, const std::function<void(std::int32_t, const double*)>& visit) {
  const Communicator& own = active(ilevel);
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, own.igrid(i));
      int level;
      double x[3];
      cell_geometry(c, level, x);
      visit(c, x);
    }
}

void flag_from_rule(const RefineRule& rule) {
  flag1(1) = 1;
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t g = level_head(myid, l), n = 0; n < level_count(myid, l); ++n, g = grid_next(g))
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, g);
        int level;
        double x[3];
        cell_geometry(c, level, x);
        flag1(c) = (l < levelmin || rule(l, x[0], x[1], x[2])) && l < nlevelmax ? 1 : 0;
      }
}

void build_mesh(const RefineRule& rule) {
  init_amr();
  for (int pass = 0; pass <= nlevelmax; ++pass) {
    flag_from_rule(rule);
    refine();
  }
}

std::vector<std::int64_t> expected_grids(const RefineRule& rule) {
  std::vector<std::int64_t> count(nlevelmax + 1, 0);
  count[1] = 1;
  for (int l = 1; l < nlevelmax; ++l) {
    const int n = 1 << l;
    const double h = 1.0 / n;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          if (l < levelmin || rule(l, (i + 0.5) * h, (j + 0.5) * h, (k + 0.5) * h)) ++count[l + 1];
  }
  return count;
}

std::vector<std::string> mesh_faults() {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& s) {
    if (faults.size() < 20) faults.push_back("process " + std::to_string(myid) + ": " + s);
  };
  // Every list: links both ways and the count; every listed grid once.
  std::vector<int> seen(ngridmax + 1, 0);
  std::int64_t listed = 0;
  auto walk = [&](std::int32_t head, std::int32_t tail, std::int32_t count, const std::string& name) {
    std::int32_t prev = 0, g = head, n = 0;
    while (g != 0 && n <= count) {
      if (grid_prev(g) != prev) fault(name + ": broken back link at grid " + std::to_string(g));
      ++seen[g];
      prev = g;
      g = grid_next(g);
      ++n;
    }
    if (n != count || prev != tail) fault(name + ": walked " + std::to_string(n) + " grids, count " + std::to_string(count));
    listed += count;
  };
  for (int l = 1; l <= nlevelmax; ++l) {
    for (int icpu = 1; icpu <= ncpu; ++icpu)
      walk(level_head(icpu, l), level_tail(icpu, l), level_count(icpu, l),
           "list (" + std::to_string(icpu) + "," + std::to_string(l) + ")");
    for (int ib = 1; ib <= nboundary; ++ib)
      walk(bnd_head(ib, l), bnd_tail(ib, l), bnd_count(ib, l), "boundary list");
  }
  if (listed + free_count != ngridmax)
    fault("free count " + std::to_string(free_count) + " + listed grids " + std::to_string(listed) +
          " != ngridmax");
  // Free slots: a queue from free_head to free_tail, holding zeros.
  std::int32_t g = free_head;
  for (std::int32_t n = 0; n < free_count; ++n) {
    if (g < 1 || g > ngridmax || seen[g]) {
      fault("free list reaches grid " + std::to_string(g));
      break;
    }
    bool clean = father(g) == 0 && xg(g, 1) == 0 && xg(g, 2) == 0 && xg(g, 3) == 0;
    for (int d = 1; d <= 6; ++d) clean = clean && nbor(g, d) == 0;
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, g);
      clean = clean && son(c) == 0 && flag1(c) == 0 && flag2(c) == 0 && cpu_map(c) == 0 &&
              new_cpu_map(c) == 0;
    }
    if (!clean) fault("free slot " + std::to_string(g) + " is not clean");
    if (n == free_count - 1 && g != free_tail) fault("free list does not end at free_tail");
    g = grid_next(g);
  }
  // Tree links and a map of every cell present by (level, lattice position).
  std::map<std::tuple<int, long, long, long>, std::int32_t> cells;
  for (std::int32_t c = 1; c <= ncoarse; ++c)
    cells[{0, (c - 1) % nx, ((c - 1) / nx) % ny, (c - 1) / (nx * ny)}] = c;
  for (std::int32_t grid = 1; grid <= ngridmax; ++grid) {
    if (!seen[grid]) continue;
    if (son(father(grid)) != grid) fault("son(father(" + std::to_string(grid) + ")) differs");
    for (int ind = 1; ind <= 8; ++ind) {
      const std::int32_t c = cell_index(ind, grid);
      if (son(c) > 0 && father(son(c)) != c) fault("father(son(" + std::to_string(c) + ")) differs");
      int level;
      double x[3];
      cell_geometry(c, level, x);
      const double n = std::ldexp(1.0, level);
      cells[{level, std::lround(x[0] * n - 0.5), std::lround(x[1] * n - 0.5), std::lround(x[2] * n - 0.5)}] = c;
    }
  }
  // nbor: the cells beside each grid's father, found by position (periodic box).
  for (std::int32_t grid = 1; grid <= ngridmax; ++grid) {
    if (!seen[grid]) continue;
    int level;
    double x[3];
    cell_geometry(father(grid), level, x);
    const long n = 1L << level;
    const long cells_along[3] = {nx * n, ny * n, nz * n};
    long p[3];
    for (int k = 0; k < 3; ++k) p[k] = std::lround(x[k] * n - 0.5);
    for (int d = 1; d <= 6; ++d) {
      long q[3] = {p[0], p[1], p[2]};
      const int axis = (d - 1) / 2;
      q[axis] = (q[axis] + (d % 2 == 1 ? -1 : 1) + cells_along[axis]) % cells_along[axis];
      const auto it = cells.find({level, q[0], q[1], q[2]});
      const std::int32_t expected = it == cells.end() ? 0 : it->second;
      if (nbor(grid, d) != expected)
        fault("nbor(" + std::to_string(grid) + "," + std::to_string(d) + ") = " +
              std::to_string(nbor(grid, d)) + ", expected " + std::to_string(expected));
    }
  }
  return faults;
}

void set_threads(int n) {
#ifdef ORVANE_THREADED
  omp_set_num_threads(n);
#endif
  (void)n;
}

bool all_ok(const std::vector<std::string>& faults) {
  int mine = faults.empty() ? 0 : 1, any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  for (const auto& f : faults) ADD_FAILURE() << f;
  return any == 0;
}

template <typename T>
static std::vector<T> gather_values(const std::vector<T>& mine, MPI_Datatype type) {
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(ncpu), displs(ncpu, 0);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  for (int p = 1; p < ncpu; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<T> all(displs[ncpu - 1] + counts[ncpu - 1]);
  MPI_Allgatherv(mine.data(), n, type, all.data(), counts.data(), displs.data(), type, MPI_COMM_WORLD);
  return all;
}

std::vector<long> gather_all(const std::vector<long>& mine) { return gather_values(mine, MPI_LONG); }
std::vector<double> gather_all(const std::vector<double>& mine) { return gather_values(mine, MPI_DOUBLE); }

// Periodic distance along one axis of the unit box.
static double periodic(double d) {
  d = std::fabs(d);
  return std::min(d, 1.0 - d);
}

// The radius of a level's region: the top level's, widened by 5 cells per finer level.
static double widened(double top, int level) {
  double r = top;
  for (int l = nlevelmax - 1; l > level; --l) r += 5.0 * std::ldexp(1.0, -l);
  return r;
}

RefineRule sphere_rule(double cx, double cy, double cz, double r_top) {
  return [=](int level, double x, double y, double z) {
    const double dx = periodic(x - cx), dy = periodic(y - cy), dz = periodic(z - cz);
    return std::sqrt(dx * dx + dy * dy + dz * dz) < widened(r_top, level);
  };
}

RefineRule slab_rule(double x0, double w_top) {
  return [=](int level, double x, double, double) { return periodic(x - x0) < widened(w_top, level); };
}

RefineRule corner_rule() {
  return [](int level, double x, double y, double z) {
    const double h = std::ldexp(1.0, -(nlevelmax - 1));
    const double r = widened(0.5 * h, level);
    return periodic(x - 0.5 * h) < r && periodic(y - 0.5 * h) < r && periodic(z - 0.5 * h) < r;
  };
}

// One pass of the refinement flagging of every level and the refinement it asks for.
void flag_and_refine(int icount) {
  for (int l = nlevelmax - 1; l >= 1; --l) flag_fine(l, icount);
  flag_coarse();
  refine();
}

// Base mesh of (2w+1)^3 cells, the box in the middle, six regions w cells thick that tile the
// rest: z regions under and over the box, y regions beside it spanning z, x regions spanning y
// and z. Listed z first, each region's reference cells lie in the box or in a region listed
// before it; listed x first, the edges and corners refer to regions listed after them.
void set_bounded_box(int kind, int w, bool x_first) {
  nx = ny = nz = 2 * w + 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = w;
  nboundary = 6;
  has_boundaries = true;
  const int z_first_faces[6] = {5, 6, 3, 4, 1, 2}, x_first_faces[6] = {1, 2, 3, 4, 5, 6};
  const int* faces = x_first ? x_first_faces : z_first_faces;
  for (int r = 1; r <= 6; ++r) {
    const int face = faces[r - 1];
    bound_type(r) = 10 * kind + face;
    const int axis = (face - 1) / 2;
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // Along the axes after its face axis a region spans the whole mesh, along the others the
      // box only: x regions take in the edges and corners, y regions the edges along z.
      const bool spans = a > axis;
      lo[a] = spans ? 0 : w;
      hi[a] = spans ? 2 * w : w;
    }
    lo[axis] = face % 2 == 1 ? 0 : w + 1;
    hi[axis] = face % 2 == 1 ? w - 1 : 2 * w;
    ibound_min(r) = lo[0];
    ibound_max(r) = hi[0];
    jbound_min(r) = lo[1];
    jbound_max(r) = hi[1];
    kbound_min(r) = lo[2];
    kbound_max(r) = hi[2];
  }
}

void clear_bounded_box() {
  nboundary = 0;
  has_boundaries = false;
  bound_type.fill(0);
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
}

}  // namespace orvane::test
