// Ordering keys and owners in batches of nvector points, as the load balancer and refinement
// authorisation compute them for every cell: keys (or owners) per second per thread.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/hilbert.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"

namespace {

using namespace orvane;

constexpr int pool_batches = 256;

// Keys of all threads per second (items_per_second), and per thread (keys_per_thread).
void count_keys(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * nvector);
  state.counters["keys_per_thread"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * nvector,
      benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// hilbert3d on batches of 32 lattice points, exact (hilbert_key) or real keys; argument: the bit
// length.
template <typename Key>
void BM_hilbert3d(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  std::mt19937 rng(1 + state.thread_index());
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  std::vector<std::int32_t> x(pool_batches * nvector), y(x.size()), z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<std::int32_t>(rng() & mask);
    y[i] = static_cast<std::int32_t>(rng() & mask);
    z[i] = static_cast<std::int32_t>(rng() & mask);
  }
  Key keys[nvector];
  int batch = 0;
  for (auto _ : state) {
    const int off = batch * nvector;
    hilbert3d(x.data() + off, y.data() + off, z.data() + off, keys, bits, nvector);
    benchmark::DoNotOptimize(keys);
    batch = (batch + 1) % pool_batches;
  }
  count_keys(state);
}
BENCHMARK_TEMPLATE(BM_hilbert3d, hilbert_key)
    ->Arg(6)->Arg(11)->Arg(19)->Arg(21)->Arg(25)->Arg(32)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_hilbert3d, double)
    ->Arg(11)->Arg(19)->Arg(25)->Threads(1)->Threads(4)->UseRealTime();

// Sets the decomposition of `processes` processes with `per_process` domains each, equal key
// intervals as at a fresh start (thread 0 only; the benchmark loop starts with a barrier).
void set_decomposition(const char* name, int levels, int processes, int per_process) {
  ordering = name;
  nlevelmax = levels;
  boxlen = 1.0;
  myid = 1;
  verbose = false;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  ncpu = processes;
  overload = per_process;
  ndomain = ncpu * overload;
  if (ordering_is("bisection")) {
    init_bisection_sizes();
    allocate_bisection();
    build_bisection(false);
    return;
  }
  FArray<double, 2> x;
  x.allocate1({nvector, 3});
  x(1, 1) = x(1, 2) = x(1, 3) = 0.5;
  FArray<double, 1> lo, hi;
  lo.allocate1({nvector});
  hi.allocate1({nvector});
  cmp_minmaxorder(x, lo, hi, 1.0, 1);
  key_all_min = lo(1);
  key_all_max = hi(1);
  bound_key.allocate({0}, {ndomain}, "bound_key");
  for (int d = 0; d < ndomain; ++d)
    bound_key(d) = key_all_min + (key_all_max - key_all_min) * d / ndomain;
  bound_key(ndomain) = key_all_max;
}

// cmp_cpumap on batches of 32 positions; arguments: nlevelmax, processes, ordering (0 hilbert,
// 1 planar, 2 bisection).
void BM_cmp_cpumap(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const int processes = static_cast<int>(state.range(1));
  const char* names[] = {"hilbert", "planar", "bisection"};
  if (state.thread_index() == 0)
    set_decomposition(names[state.range(2)], levels, processes, 1);
  std::mt19937 rng(7 + state.thread_index());
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<FArray<double, 2>> pool(pool_batches);
  for (auto& x : pool) {
    x.allocate1({nvector, 3});
    for (int i = 1; i <= nvector; ++i)
      for (int d = 1; d <= 3; ++d) x(i, d) = u(rng);
  }
  FArray<std::int32_t, 1> c;
  c.allocate1({nvector});
  int batch = 0;
  for (auto _ : state) {
    cmp_cpumap(pool[batch], c, nvector);
    benchmark::DoNotOptimize(c.data());
    batch = (batch + 1) % pool_batches;
  }
  count_keys(state);
}
BENCHMARK(BM_cmp_cpumap)
    ->Args({10, 4, 0})
    ->Args({18, 4, 0})
    ->Args({24, 4, 0})
    ->Args({18, 64, 0})
    ->Args({18, 512, 0})
    ->Args({18, 64, 1})
    ->Args({18, 64, 2})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
