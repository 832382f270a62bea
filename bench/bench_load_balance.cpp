// Load balancing and compaction of a large mesh: seconds of load_balance and of defrag at about
// 10^5 grids per process, and the imbalance of the own grids and of the leaf-cell work before and
// after. An MPI program: run it by hand, e.g.
//     mpiexec -n 4 bench_load_balance [hilbert|planar|angular|bisection] [grids per process]
// The mesh is the base levels up to levelmin = 6 and a sphere refined three levels further near a
// corner of the box, far from the middle of the first decomposition.
#include <mpi.h>

#ifdef ORVANE_THREADED
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/load_balance.hpp"
#include "hydro/hydro_parameters.hpp"

namespace {

using namespace orvane;

double radius = 0.2;

bool refined(int level, const double x[3]) {
  if (level < levelmin) return true;
  // Nested spheres about (0.12, 0.1, 0.15): each coarser level's sphere 4 of its cells wider (periodic box).
  double r = radius;
  for (int l = nlevelmax - 1; l > level; --l) r += 8.0 * std::ldexp(1.0, -l);
  const double centre[3] = {0.12, 0.1, 0.15};
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    const double d = std::fabs(x[k] - centre[k]);
    d2 += std::min(d, 1.0 - d) * std::min(d, 1.0 - d);  // periodic box
  }
  return std::sqrt(d2) < r;
}

void build_mesh() {
  init_amr();
  for (int pass = 0; pass <= nlevelmax; ++pass) {
    flag1(1) = 1;
    for (int l = 1; l <= nlevelmax; ++l) {
      const double h = std::ldexp(1.0, -l);
      for (std::int32_t i = 1; i <= active(l).ngrid; ++i) {
        const std::int32_t g = active(l).igrid(i);
        for (int ind = 1; ind <= twotondim; ++ind) {
          double x[3];
          for (int k = 0; k < 3; ++k) x[k] = xg(g, k + 1) + ((((ind - 1) >> k) & 1) - 0.5) * h;
          flag1(cell_index(ind, g)) = l < nlevelmax && refined(l, x) ? 1 : 0;
        }
      }
    }
    refine();
  }
}

// Largest over mean of a per-process value.
double imbalance(double mine) {
  double sum = 0, most = 0;
  MPI_Allreduce(&mine, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&mine, &most, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return most / (sum / ncpu);
}

double own_grids() {
  double n = 0;
  for (int l = 1; l <= nlevelmax; ++l) n += level_count(myid, l);
  return n;
}

// Work of the own leaf cells as the load balancer weighs it.
double own_work() {
  fill_niter_cost();
  double w = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& c = icpu == myid ? active(l) : reception(icpu, l);
      for (std::int32_t i = 1; i <= c.ngrid; ++i)
        for (int ind = 1; ind <= twotondim; ++ind) {
          const std::int32_t cell = cell_index(ind, c.igrid(i));
          if (cpu_map(cell) == myid && son(cell) == 0) w += double(leaf_cell_work * niter_cost(l));
        }
    }
  return w;
}

double seconds_of(void (*routine)()) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  routine();
  double t = MPI_Wtime() - t0, most = 0;
  MPI_Allreduce(&t, &most, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return most;
}

}  // namespace

int main(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  int rank = 0, size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  myid = rank + 1;
  ncpu = size;
#ifdef ORVANE_THREADED
  nthr = omp_get_max_threads();
#endif

  ordering = argc > 1 ? argv[1] : "hilbert";
  const double per_process = argc > 2 ? std::atof(argv[2]) : 1e5;
  levelmin = 6;
  nlevelmax = 9;
  ngridmax = static_cast<std::int32_t>(6 * per_process);
  overload = 1;
  boxlen = 1.0;
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  nboundary = 0;
  cost_weighting = true;
  bisec_tol = 0.05;
  verbose = false;
  // The sphere radius that gives about per_process * ncpu grids: 37449 grids fill levels 1..6,
  // the refined shells add grids roughly with the cube of the radius.
  radius = 0.2 * std::cbrt(std::max(per_process * ncpu - 37449.0, 1000.0) / 700000.0);

  build_mesh();
  std::int64_t total = 0;
  for (int l = 1; l <= nlevelmax; ++l) total += level_stats(1, l);
  const double grids_before = imbalance(own_grids()), work_before = imbalance(own_work());
  const double lb1 = seconds_of(load_balance), df1 = seconds_of(defrag);
  const double grids_after = imbalance(own_grids()), work_after = imbalance(own_work());
  const double lb2 = seconds_of(load_balance), df2 = seconds_of(defrag);

  if (myid == 1) {
    std::printf("\n ordering %s, %d processes, %d threads per process, %lld grids (%.0f per process)\n",
                ordering.c_str(), ncpu, nthr, static_cast<long long>(total), double(total) / ncpu);
    std::printf(" own grids max/mean:       %.3f before, %.3f after\n", grids_before, grids_after);
    std::printf(" leaf-cell work max/mean:  %.3f before, %.3f after\n", work_before, work_after);
    std::printf(" first balance (moves the mesh):  load_balance %.3f s, defrag %.3f s\n", lb1, df1);
    std::printf(" second balance (nothing moves):  load_balance %.3f s, defrag %.3f s\n", lb2, df2);
  }
  deallocate_amr();
  MPI_Finalize();
  return 0;
}
