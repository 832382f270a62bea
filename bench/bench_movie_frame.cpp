// One projection of a movie frame: three 512 x 512 maps ('dens', 'temp', 'dm') of a uniform
// 128^3 mesh (level 7) with 10^6 dark-matter particles per process, drawn, combined on process 1
// and normalised, for each shader with a parallel and a perspective camera. Run with
// `mpiexec -n 1 bench_movie_frame` (or 4 processes for the share of the reductions).
//
// BM_movie_frame/shader/perspective: seconds per frame; "deposits/s" the cell-pixel deposits per
// second and process (the method 'mean', whose weights count the deposits); "reduce share" the
// part of the frame's time spent combining the maps over the processes.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <random>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/movie_parameters.hpp"
#include "bench_mesh_setup.hpp"
#include "bench_particles.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "movie/frame_camera.hpp"
#include "movie/frame_deposit.hpp"
#include "movie/frame_maps.hpp"
#include "mpi_benchmark_main.hpp"

namespace {

using namespace orvane;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  set_unit_box_params(7, 2 * 262144 / ncpu + 20000);
  hydro = true;
  hydro_params_defaults();
  refine_params_defaults();
  init_amr();
  refine_uniformly(7);
  init_hydro();
  for (std::int64_t c = 1; c <= uold.extent(1); ++c) {
    uold(c, 1) = 1.0 + 0.1 * std::sin(0.001 * c);
    uold(c, 5) = 1.0;
  }
  std::uniform_real_distribution<double> u(0.0, 1.0);
  make_bench_particles(1000000, 1000000, 7, [&](std::mt19937_64& rng, double x[3]) {
    for (int d = 0; d < 3; ++d) x[d] = u(rng);
  });
  movie_params_defaults();
  tendmov = 1.0;
  nw_frame = nh_frame = 512;
  movie_vars_txt(1) = "dens";
  movie_vars_txt(2) = "temp";
  movie_vars_txt(3) = "dm";
  set_movie_vars();
  deltax_frame(1) = deltay_frame(1) = deltaz_frame(1) = 1.0;
  method_frame(1) = "mean";
}

void BM_movie_frame(benchmark::State& state) {
  set_up();
  const char* shaders[] = {"square", "sphere", "cube"};
  shader_frame(1) = shaders[state.range(0)];
  perspective_camera(1) = state.range(1) == 1;
  // The perspective camera sits 2 box sides away, so that the whole box is in view.
  dist_camera(1) = perspective_camera(1) ? 2.0 : 1.0;
  focal_camera(1) = 0.0;
  const FrameMethod method = frame_method("mean");
  double deposits = 0.0, reduce_time = 0.0, total_time = 0.0;
  for (auto _ : state) {
    const double start = MPI_Wtime();
    const FrameCamera cam = frame_camera(1);
    FrameMaps maps;
    allocate_frame_maps(maps, nw_frame, nh_frame, method);
    deposit_cells(cam, 1, method, maps);
    deposit_particles(cam, 1, maps);
    const double before_reduce = MPI_Wtime();
    reduce_frame_maps(maps, method);
    reduce_time += MPI_Wtime() - before_reduce;
    if (myid == 1) {
      deposits = 0.0;
      for (int j = 1; j <= nh_frame; ++j)
        for (int i = 1; i <= nw_frame; ++i) deposits += maps.weight(i, j);
      normalise_frame_maps(maps, method);
    }
    total_time += MPI_Wtime() - start;
  }
  state.SetLabel(std::string(shaders[state.range(0)]) + (perspective_camera(1) ? " perspective" : " parallel"));
  state.counters["deposits/s"] =
      benchmark::Counter(deposits / ncpu, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reduce share"] = reduce_time / total_time;
}
BENCHMARK(BM_movie_frame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
