// The merger-tree state of a snapshot. (1) Handing out the progenitor slots of E = 10^5 entries
// naming E/3 distinct clumps (each clump's tracers on three processes): the hash of
// get_local_prog_id against the linear search over the slots in use, with the speed-up.
// (2) read_progenitor_data on files of E = 10^4 and 10^5 entries (100 tracers each): the time per
// entry shows whether the read is linear in E. (3) process_progenitor_data over 10^6 and 10^7
// particle ids (a shuffled store, one tenth of the ids tracers of 10^4 progenitors), in ids per
// second. (4) Writing and reading the three files (every process 2 10^4 clumps of 100 tracers),
// in MB/s of the files on the slowest process. Run in a scratch directory (it writes
// output_00001/), with `OMP_NUM_THREADS=1 mpiexec -n 4 bench_merger_tree`.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "mpi_benchmark_main.hpp"
#include "pm/pm_commons.hpp"

namespace {

using namespace orvane;

// The clump ids of E entries: every clump three times, the entries of one process after another.
std::vector<std::int32_t> entry_ids(std::int32_t e) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(e));
  const std::int32_t distinct = std::max(e / 3, 1);
  for (std::int32_t k = 0; k < e; ++k) ids[std::size_t(k)] = 1 + (k % distinct) * 7 + (k / distinct) % 2;
  return ids;
}

// The search of the slots in use, in order, that the hash replaces.
std::int32_t linear_prog_id(std::vector<std::int32_t>& slots, std::int32_t id) {
  for (std::size_t s = 0; s < slots.size(); ++s)
    if (slots[s] == id) return std::int32_t(s + 1);
  slots.push_back(id);
  return std::int32_t(slots.size());
}

void BM_ProgenitorSlots(benchmark::State& state) {
  const std::int32_t e = 100000;
  const std::vector<std::int32_t> ids = entry_ids(e);
  double hash_s = 0.0, linear_s = 0.0;
  std::int64_t check = 0;
  for (auto _ : state) {
    double start = MPI_Wtime();
    prog_next = 1;
    prog_slot_of_id.clear();
    prog_slot_of_id.reserve(ids.size());
    prog_clump_id.allocate1({e}, "prog_clump_id", 0);
    std::int32_t slot = 0;
    for (std::int32_t id : ids) {
      get_local_prog_id(id, slot);
      check += slot;
    }
    hash_s += MPI_Wtime() - start;
    start = MPI_Wtime();
    std::vector<std::int32_t> slots;
    for (std::int32_t id : ids) check -= linear_prog_id(slots, id);
    linear_s += MPI_Wtime() - start;
  }
  if (check != 0) state.SkipWithError("the hash and the linear search hand out different slots");
  state.counters["hash_entries_per_s"] = double(e) * double(state.iterations()) / hash_s;
  state.counters["linear_entries_per_s"] = double(e) * double(state.iterations()) / linear_s;
  state.counters["speed_up"] = linear_s / hash_s;
  prog_clump_id.deallocate();
  prog_slot_of_id.clear();
}
BENCHMARK(BM_ProgenitorSlots)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The state after the marking: `per_process` own clumps of `tracers` tracers on this process.
void make_marked_state(std::int32_t per_process, std::int32_t tracers) {
  nmost_bound = tracers;
  make_mock_galaxies = true;
  npeaks = npeaks_max = per_process;
  hfree = per_process + 1;
  npartmax = per_process * tracers;
  idp.allocate1({npartmax}, "idp", 0);
  part_clump_id.allocate1({npartmax}, "part_clump_id", 0);
  clump_mass_exclusive.allocate1({npeaks_max}, "clump_mass_exclusive", 1.0);
  clump_mass_pb.allocate1({npeaks_max}, "clump_mass_pb", 2.0);
  most_bound_part.allocate1({npeaks_max, nmost_bound}, "most_bound_part", 0);
  most_bound_count = per_process;
  past_prog_count = 0;
  past_prog_next = 1;
  const std::int32_t first_id = (myid - 1) * per_process;
  for (std::int32_t i = 1; i <= per_process; ++i)
    for (std::int32_t j = 1; j <= tracers; ++j) {
      const std::int32_t p = (i - 1) * tracers + j;
      idp(p) = first_id * tracers + p;
      part_clump_id(p) = -(first_id + i);
      most_bound_part(i, j) = p;
    }
}

void release_state() {
  deallocate_mergertree();
  idp.deallocate();
  part_clump_id.deallocate();
  clump_mass_pb.deallocate();
}

void BM_ReadProgenitorData(benchmark::State& state) {
  const std::int32_t e = std::int32_t(state.range(0));
  make_marked_state(std::max(e / ncpu, 1), 100);
  output_number = 1;
  create_output_dirs("output_00001/");
  write_progenitor_data();
  double read_s = 0.0;
  for (auto _ : state) {
    output_number = 2;
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    read_progenitor_data();
    read_s += slowest(start);
    state.PauseTiming();
    deallocate_mergertree();
    state.ResumeTiming();
  }
  state.counters["us_per_entry"] = read_s / double(state.iterations()) / double(e) * 1e6;
  state.counters["processes"] = ncpu;
  release_state();
}
BENCHMARK(BM_ReadProgenitorData)->Arg(10000)->Arg(100000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProcessProgenitorData(benchmark::State& state) {
  const std::int32_t n = std::int32_t(state.range(0));
  std::mt19937 gen(11u);
  npartmax = n;
  idp.allocate1({npartmax}, "idp", 0);
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), gen);
  for (std::int32_t s = 1; s <= n; ++s) idp(s) = ids[std::size_t(s - 1)];
  const std::int32_t progs = 10000, tracers = n / 10 / progs;
  make_mock_galaxies = true;
  double process_s = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    prog_count = progs;
    past_prog_count = 0;
    past_prog_capacity = progs;
    read_tracer_count = progs * tracers;
    read_tracer_id.allocate1({read_tracer_count}, "read_tracer_id", 0);
    read_tracer_prog.allocate1({read_tracer_count}, "read_tracer_prog", 0);
    prog_galaxy_pid.allocate1({progs}, "prog_galaxy_pid", 0);
    prog_owner.allocate1({progs}, "prog_owner", -1);
    for (std::int32_t k = 1; k <= read_tracer_count; ++k) {
      read_tracer_id(k) = 1 + std::int32_t(gen() % std::uint32_t(2 * n));  // half of them are here
      read_tracer_prog(k) = 1 + (k - 1) / tracers;
      if ((k - 1) % tracers == 0) prog_galaxy_pid(read_tracer_prog(k)) = read_tracer_id(k);
    }
    state.ResumeTiming();
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    process_progenitor_data();
    process_s += slowest(start);
    state.PauseTiming();
    for (auto* a : {&match_part, &match_prog, &prog_galaxy_pid, &prog_owner, &prog_galaxy_slot,
                    &past_prog_galaxy_slot})
      a->deallocate();
    state.ResumeTiming();
  }
  state.counters["particle_ids_per_s"] = double(n) * double(state.iterations()) / process_s;
  idp.deallocate();
}
BENCHMARK(BM_ProcessProgenitorData)->Arg(1000000)->Arg(10000000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProgenitorFiles(benchmark::State& state) {
  const std::int32_t per_process = 20000, tracers = 100;
  make_marked_state(per_process, tracers);
  const double bytes = double(ncpu) * per_process * (24.0 + 4.0 * tracers) + 24.0;
  double write_s = 0.0, read_s = 0.0;
  for (auto _ : state) {
    output_number = 1;
    create_output_dirs("output_00001/");
    double start = MPI_Wtime();
    write_progenitor_data();
    write_s += slowest(start);
    output_number = 2;
    start = MPI_Wtime();
    read_progenitor_data();
    read_s += slowest(start);
    state.PauseTiming();
    for (auto* a : {&prog_clump_id, &prog_galaxy_pid, &prog_owner, &read_tracer_id, &read_tracer_prog})
      a->deallocate();
    state.ResumeTiming();
  }
  state.counters["write_MB_per_s"] = bytes * double(state.iterations()) / write_s / 1e6;
  state.counters["read_MB_per_s"] = bytes * double(state.iterations()) / read_s / 1e6;
  state.counters["processes"] = ncpu;
  release_state();
}
BENCHMARK(BM_ProgenitorFiles)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvane::run_benchmarks_under_mpi(argc, argv); }
