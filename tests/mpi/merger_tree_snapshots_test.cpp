// processes: 1 3
// The merger-tree state through the snapshot path (clump finder, unbinding, make_merger_tree) of
// the host and satellite of the unbinding tests, both cold, the satellite moving at 0.25 along x:
// snapshot 1 at coarse step 0, snapshot 2 after 8 coarse steps of 1/32 (the satellite two cells
// further). The three files of snapshot 1 block by block, its tracers the particles nearest each
// peak; the read-back of snapshot 1 at snapshot 2 against brute-force joins; and snapshot 2 made
// again from a fresh process state (as after a restart from snapshot 1) gives the same files.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "common/clump_run_fixture.hpp"
#include "common/host_satellite.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double satellite_speed = 0.25, coarse_dt = 1.0 / 32.0;
constexpr int coarse_steps = 8;

template <typename T>
std::vector<T> block(const std::string& bytes, std::size_t& offset, std::size_t n) {
  std::vector<T> v(n);
  if (n > 0 && offset + n * sizeof(T) <= bytes.size()) std::memcpy(v.data(), bytes.data() + offset, n * sizeof(T));
  offset += n * sizeof(T);
  return v;
}

// The particles: the host at rest, the satellite's cells (where its count wins) moving along x;
// at snapshot 2 the moving particles are two cells further.
struct Haloes {
  std::vector<TestParticle> all;
  std::vector<bool> moving;  // by id - 1
};

Haloes haloes(int snapshot) {
  Haloes out;
  out.all = host_and_satellite().all;
  out.moving.resize(out.all.size());
  const double shift = snapshot == 2 ? satellite_speed * coarse_dt * coarse_steps : 0.0;
  for (std::size_t k = 0; k < out.all.size(); ++k) {
    const double* x = out.all[k].x;
    int c[3];
    for (int a = 0; a < 3; ++a) c[a] = int(std::floor(x[a] * n));
    const int host = 2 * int(100.0 / std::pow(1.0 + d2(c, host_centre) / 9.0, 2.5));
    out.moving[k] = particles_in(c) != host;
    if (out.moving[k]) out.all[k].x[0] += shift;
  }
  return out;
}

// The three files of a snapshot, parsed.
struct SnapshotFiles {
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> ids, ntracers, tracers;
  std::vector<double> mass, halo;
  std::size_t data_size = 0, past_size = 0;
  std::string raw;  // every byte of the three files, for comparisons
};

SnapshotFiles read_files(int number) {
  SnapshotFiles f;
  const std::string count = file_bytes(progenitor_path(number, "progenitorcount.dat"));
  EXPECT_EQ(count.size(), 24u);
  std::size_t off = 0;
  const auto c = block<std::int32_t>(count, off, 6);
  EXPECT_EQ(c[0], 16);
  EXPECT_EQ(c[5], 16);
  f.counts.assign(c.begin() + 1, c.begin() + 5);
  const std::string data = file_bytes(progenitor_path(number, "progenitor_data.dat"));
  const std::string past = file_bytes(progenitor_path(number, "past_merged_progenitors.dat"));
  f.data_size = data.size();
  f.past_size = past.size();
  const std::size_t e = std::size_t(std::max(f.counts[1], 0)), t = std::size_t(std::max(f.counts[2], 0));
  off = 0;
  f.ids = block<std::int32_t>(data, off, e);
  f.ntracers = block<std::int32_t>(data, off, e);
  f.tracers = block<std::int32_t>(data, off, t);
  f.mass = block<double>(data, off, e);
  f.halo = block<double>(data, off, e);
  f.raw = count + data + past;
  return f;
}

// The clump of every particle id (0: none) from the unbinding files of all processes.
std::map<std::int32_t, std::int32_t> clump_of_ids(int number) {
  std::vector<std::int32_t> mine;
  const std::string bytes =
      file_bytes(fs::path("output_" + title(number)) / ("unbinding_" + title(number) + ".out" + title(myid)));
  for (const auto& [slot, id] : used_slot_values(bytes)) {
    mine.push_back(idp(slot));
    mine.push_back(id);
  }
  int n_mine = int(mine.size());
  std::vector<int> counts(static_cast<std::size_t>(ncpu)), offsets(static_cast<std::size_t>(ncpu));
  MPI_Allgather(&n_mine, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int p = 0; p < ncpu; ++p) {
    offsets[std::size_t(p)] = total;
    total += counts[std::size_t(p)];
  }
  std::vector<std::int32_t> all(static_cast<std::size_t>(total));
  MPI_Allgatherv(mine.data(), n_mine, MPI_INT, all.data(), counts.data(), offsets.data(), MPI_INT, MPI_COMM_WORLD);
  std::map<std::int32_t, std::int32_t> out;
  for (std::size_t k = 0; k + 1 < all.size(); k += 2) out[all[k]] = all[k + 1];
  return out;
}

class MergerTreeSnapshots : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("merger_tree_snapshots"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;

  void SetUp() override {
    unbinding_params_defaults();
    mergertree_params_defaults();
    unbind = clumpfind = make_mergertree = true;
    nmost_bound = 150;  // more than the satellite's peak cell holds, fewer than the host's
  }
  void TearDown() override {
    release_clump_run();
    unbind = clumpfind = make_mergertree = false;
    unbinding_params_defaults();
    mergertree_params_defaults();
  }
  // The snapshot `number` of the haloes on a fresh mesh and particle store.
  std::string snapshot(int number) {
    if (pic) release_clump_run();
    set_mesh_params(level, level, 20000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.1));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    poisson = true;
    poisson_params_defaults();
    init_poisson();
    ivar_clump = 0;
    density_threshold = 5.5;
    saddle_threshold = 8.0;
    const Haloes h = haloes(number);
    load_particles(h.all);
    for (std::int32_t s = 1; s <= npart; ++s)
      if (h.moving[std::size_t(idp(s) - 1)]) vp(s, 1) = satellite_speed;
    return run_snapshot_finder(number);
  }
};

TEST_F(MergerTreeSnapshots, FilesReadBackAndRestart) {
  const std::string out1 = snapshot(1);
  if (myid == 1) {
    EXPECT_NE(out1.find(" Calling merger tree for output     1\n"), std::string::npos) << out1;
  }
  const SnapshotFiles f1 = read_files(1);
  ASSERT_EQ(f1.counts.size(), 4u);
  const std::int32_t e = f1.counts[1], t = f1.counts[2];
  EXPECT_EQ(f1.counts[0], 2);  // the host and the satellite
  EXPECT_GE(e, 2);
  EXPECT_EQ(f1.data_size, 24u * std::size_t(e) + 4u * std::size_t(t));
  EXPECT_EQ(f1.counts[3], 0);
  EXPECT_EQ(f1.past_size, 0u);

  // Every clump's tracers: its own particles nearest its peak, the nearest one (the first of the
  // entry that holds it) negative, one galaxy particle per clump.
  const Haloes h1 = haloes(1);
  const std::map<std::int32_t, std::int32_t> clump_of = clump_of_ids(1);
  std::map<std::int32_t, std::set<std::int32_t>> tracers_of;
  std::map<std::int32_t, int> galaxies;
  std::size_t next = 0;
  std::int64_t listed = 0;
  for (std::size_t k = 0; k < f1.ids.size(); ++k) {
    for (int r = 0; r < f1.ntracers[k]; ++r, ++next) {
      const std::int32_t id = f1.tracers[next];
      if (id < 0) {
        ++galaxies[f1.ids[k]];
        EXPECT_EQ(r, 0) << "a galaxy particle is the first of its entry";
      }
      tracers_of[f1.ids[k]].insert(std::abs(id));
    }
    listed += f1.ntracers[k];
  }
  EXPECT_EQ(listed, t);
  ASSERT_EQ(tracers_of.size(), 2u);
  std::map<std::int32_t, int> centre_of;  // clump -> lattice cell of its galaxy particle
  for (const auto& [clump, ids] : tracers_of) {
    SCOPED_TRACE("clump " + std::to_string(clump));
    EXPECT_EQ(galaxies[clump], 1);
    std::vector<std::int32_t> members;
    for (const auto& [id, c] : clump_of)
      if (c == clump) members.push_back(id);
    EXPECT_GE(ids.size(), std::min<std::size_t>(std::size_t(nmost_bound), members.size()));
    // The peak: the cell of the galaxy particle, which is one of the two halo centres.
    std::int32_t galaxy = 0;
    for (std::int32_t id : f1.tracers)
      if (id < 0 && ids.count(-id)) galaxy = -id;
    const double* g = h1.all[std::size_t(galaxy - 1)].x;
    const long cell = lattice_index(g);
    const long host = host_centre[0] + n * (host_centre[1] + n * host_centre[2]);
    const long sat = sat_centre[0] + n * (sat_centre[1] + n * sat_centre[2]);
    EXPECT_TRUE(cell == host || cell == sat) << cell;
    auto dist2 = [&](std::int32_t id) {
      const double* x = h1.all[std::size_t(id - 1)].x;
      return (x[0] - g[0]) * (x[0] - g[0]) + (x[1] - g[1]) * (x[1] - g[1]) + (x[2] - g[2]) * (x[2] - g[2]);
    };
    double farthest_tracer = 0.0, nearest_other = 1e30;
    for (std::int32_t id : members) {
      if (ids.count(id))
        farthest_tracer = std::max(farthest_tracer, dist2(id));
      else
        nearest_other = std::min(nearest_other, dist2(id));
    }
    for (std::int32_t id : ids) EXPECT_EQ(clump_of.at(id), clump) << "tracer " << id;
    EXPECT_LE(farthest_tracer, nearest_other);
    EXPECT_EQ(dist2(galaxy), 0.0);
    centre_of[clump] = int(cell);
  }

  // Snapshot 2 reads snapshot 1's files; then the read-back once more, against the particles now.
  snapshot(2);
  const SnapshotFiles f2 = read_files(2);
  EXPECT_EQ(f2.counts[0], 2);
  EXPECT_EQ(f2.data_size, 24u * std::size_t(f2.counts[1]) + 4u * std::size_t(f2.counts[2]));
  output_number = 2;
  read_progenitor_data();
  ASSERT_EQ(prog_count, 2);
  // One slot per clump, in the order in which the file first names them.
  std::vector<std::int32_t> first_seen;
  for (std::int32_t id : f1.ids)
    if (std::find(first_seen.begin(), first_seen.end(), id) == first_seen.end()) first_seen.push_back(id);
  ASSERT_EQ(first_seen.size(), 2u);
  std::map<std::int32_t, std::int32_t> prog_of_tracer;
  for (std::int32_t s = 1; s <= 2; ++s) {
    const std::int32_t clump = prog_clump_id(s);
    ASSERT_EQ(tracers_of.count(clump), 1u);
    EXPECT_EQ(clump, first_seen[std::size_t(s - 1)]);
    for (std::int32_t id : tracers_of[clump]) prog_of_tracer[id] = s;
    EXPECT_EQ(lattice_index(h1.all[std::size_t(prog_galaxy_pid(s) - 1)].x), centre_of[clump]);
  }
  std::multiset<std::pair<std::int32_t, std::int32_t>> read;
  for (std::int32_t k = 1; k <= read_tracer_count; ++k) read.insert({read_tracer_id(k), read_tracer_prog(k)});
  std::multiset<std::pair<std::int32_t, std::int32_t>> written;
  for (std::int32_t id : f1.tracers) written.insert({std::abs(id), prog_of_tracer[std::abs(id)]});
  EXPECT_EQ(read, written);
  process_progenitor_data();
  std::vector<std::pair<std::int32_t, std::int32_t>> join, got;
  for (std::int32_t s = 1; s <= npartmax; ++s)
    if (idp(s) > 0 && prog_of_tracer.count(idp(s))) join.emplace_back(s, prog_of_tracer[idp(s)]);
  for (std::int32_t k = 1; k <= match_count; ++k) got.emplace_back(match_part(k), match_prog(k));
  std::sort(join.begin(), join.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, join);
  const Haloes h2 = haloes(2);
  for (std::int32_t s = 1; s <= 2; ++s) {
    EXPECT_EQ(prog_owner(s), owner_of(h2.all[std::size_t(prog_galaxy_pid(s) - 1)].x)) << "progenitor " << s;
  }
  deallocate_mergertree();

  // Snapshot 2 again from a fresh state, as a run restarted from snapshot 1 makes it.
  prog_next = past_prog_next = 1;
  prog_count = past_prog_count = 0;
  snapshot(2);
  EXPECT_EQ(read_files(2).raw, f2.raw);
}

}  // namespace
}  // namespace orvane::test
