// processes: 1 2 3 4
// Merger-tree state on synthetic peak tables: three clumps per process, every process holding
// ghosts of every foreign clump and most-bound records made by a generator that every process can
// evaluate for every process (small integer energies, so that processes tie; clump 1 has the
// same best energy on processes 1 and 2; clump 3 has exclusive mass 0). Tracer marking against a
// gathered sort; the three progenitor files byte by byte; their read-back at the next snapshot
// after the particles moved to other processes, against brute-force joins; the edge cases of the
// files and the driver's line.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_table.hpp"
#include "common/peak_table_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int clumps_per_process = 3;

// One recorded candidate: energy, particle slot and id on its process.
struct Candidate {
  double e = 0.0;
  std::int32_t slot = 0, id = 0;
};

// Energies of the candidates of clump g on process p, ascending and distinct on the process, at
// most nmost_bound (what the unbinding records).
std::vector<double> candidate_energies(int g, int p) {
  std::mt19937 gen(static_cast<unsigned>(97 * g + p));
  const int c = (g * 7 + p * 3) % 6;
  std::set<int> values;
  while (static_cast<int>(values.size()) < c) values.insert(-1 - static_cast<int>(gen() % 12));
  std::vector<double> e(values.begin(), values.end());
  if (g == 1 && p <= 2) e.insert(e.begin(), -20.0);
  if (static_cast<int>(e.size()) > nmost_bound) e.resize(static_cast<std::size_t>(std::max(nmost_bound, 0)));
  return e;
}

int clump_count() { return clumps_per_process * ncpu; }
double exclusive_mass(int g) { return g == 3 ? 0.0 : 1.0 + g; }

// candidates[p][g]: the records of every clump on every process; particle slots are numbered on
// each process clump after clump, ids are 1000 p + slot.
std::vector<std::vector<std::vector<Candidate>>> all_candidates() {
  std::vector<std::vector<std::vector<Candidate>>> all(static_cast<std::size_t>(ncpu + 1));
  for (int p = 1; p <= ncpu; ++p) {
    all[std::size_t(p)].resize(static_cast<std::size_t>(clump_count() + 1));
    std::int32_t slot = 0;
    for (int g = 1; g <= clump_count(); ++g)
      for (double e : candidate_energies(g, p)) {
        ++slot;
        all[std::size_t(p)][std::size_t(g)].push_back({e, slot, 1000 * p + slot});
      }
  }
  return all;
}

// The gathered sort: at rank j (1-based) the candidates of the j-th smallest distinct energy of
// the clump over all processes; kept[p][g][j-1] is the kept candidate of process p (slot 0: none).
std::vector<std::vector<std::vector<Candidate>>> gathered_sort(
    const std::vector<std::vector<std::vector<Candidate>>>& all) {
  std::vector<std::vector<std::vector<Candidate>>> kept(static_cast<std::size_t>(ncpu + 1));
  for (int p = 1; p <= ncpu; ++p)
    kept[std::size_t(p)].assign(static_cast<std::size_t>(clump_count() + 1),
                                std::vector<Candidate>(static_cast<std::size_t>(std::max(nmost_bound, 0)),
                                                       Candidate{no_candidate_energy, 0, 0}));
  for (int g = 1; g <= clump_count(); ++g) {
    if (!(exclusive_mass(g) > 0.0)) continue;
    std::set<double> distinct;
    for (int p = 1; p <= ncpu; ++p)
      for (const Candidate& c : all[std::size_t(p)][std::size_t(g)]) distinct.insert(c.e);
    int j = 0;
    for (double e : distinct) {
      if (++j > nmost_bound) break;
      for (int p = 1; p <= ncpu; ++p)
        for (const Candidate& c : all[std::size_t(p)][std::size_t(g)])
          if (c.e == e) kept[std::size_t(p)][std::size_t(g)][std::size_t(j - 1)] = c;
    }
  }
  return kept;
}

// The slot of global clump id g on this process (own or ghost).
std::int32_t slot_of(int g) { return get_local_peak_id(g); }

class MergerTree : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("merger_tree"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;

  void SetUp() override {
    mergertree_params_defaults();
    make_mergertree = unbind = clumpfind = pic = true;
    verbose = false;
    past_prog_count = 0;
    past_prog_next = 1;
  }
  void TearDown() override {
    deallocate_mergertree();
    part_clump_id.deallocate();
    clump_mass_pb.deallocate();
    idp.deallocate();
    deallocate_all();
    mergertree_params_defaults();
    make_mergertree = unbind = clumpfind = pic = false;
    past_prog_count = 0;
    past_prog_next = 1;
  }

  // The peak table with ghosts of every foreign clump, the records of this process and its
  // particles: the candidates, then three particles in no clump and two free slots.
  void make_state(bool with_clumps = true) {
    std::vector<int> counts(static_cast<std::size_t>(ncpu), with_clumps ? clumps_per_process : 0);
    const int me = myid;
    make_table(me, counts);
    for (int g = 1; g <= global_peak_count; ++g) get_local_peak_id(g);
    all_ = all_candidates();
    std::int32_t used = 0;
    if (with_clumps)
      for (const auto& list : all_[std::size_t(myid)]) used += std::int32_t(list.size());
    npartmax = used + 5;
    idp.allocate1({npartmax}, "idp", 0);
    part_clump_id.allocate1({npartmax}, "part_clump_id", 0);
    for (std::int32_t s = 1; s <= used + 3; ++s) idp(s) = 1000 * myid + s;
    clump_mass_exclusive.allocate1({npeaks_max}, "clump_mass_exclusive", 0.0);
    clump_mass_pb.allocate1({npeaks_max}, "clump_mass_pb", 0.0);
    most_bound_energy.allocate1({npeaks_max, nmost_bound}, "most_bound_energy", no_candidate_energy);
    most_bound_part.allocate1({npeaks_max, nmost_bound}, "most_bound_part", 0);
    most_bound_count = 0;
    if (!with_clumps) return;
    for (int g = 1; g <= global_peak_count; ++g) {
      const std::int32_t s = slot_of(g);
      clump_mass_exclusive(s) = exclusive_mass(g);
      clump_mass_pb(s) = 2.0 * g + 0.5;
      const auto& list = all_[std::size_t(myid)][std::size_t(g)];
      if (!list.empty()) ++most_bound_count;
      for (std::size_t k = 0; k < list.size(); ++k) {
        most_bound_energy(s, std::int32_t(k + 1)) = list[k].e;
        most_bound_part(s, std::int32_t(k + 1)) = list[k].slot;
        part_clump_id(list[k].slot) = g;
      }
    }
  }

  std::vector<std::vector<std::vector<Candidate>>> all_;
};

using Records = std::vector<std::vector<std::vector<Candidate>>>;

TEST_F(MergerTree, TracerMarkingEqualsAGatheredSort) {
  for (int n : {4, 1, 0}) {
    SCOPED_TRACE("nmost_bound " + std::to_string(n));
    nmost_bound = n;
    make_state();
    const Records kept = gathered_sort(all_);
    mark_tracer_particles();
    std::set<std::int32_t> marked;
    for (int g = 1; g <= global_peak_count; ++g) {
      const std::int32_t s = slot_of(g);
      for (int j = 1; j <= nmost_bound; ++j) {
        const Candidate& c = kept[std::size_t(myid)][std::size_t(g)][std::size_t(j - 1)];
        if (exclusive_mass(g) > 0.0) {
          EXPECT_EQ(most_bound_part(s, j), c.slot) << "clump " << g << " rank " << j;
          EXPECT_EQ(most_bound_energy(s, j), c.slot > 0 ? c.e : no_candidate_energy);
          if (c.slot > 0) marked.insert(c.slot);
        } else {
          // A clump of exclusive mass 0 keeps its records and gets no tracer.
          const auto& list = all_[std::size_t(myid)][std::size_t(g)];
          EXPECT_EQ(most_bound_part(s, j), std::size_t(j) <= list.size() ? list[std::size_t(j - 1)].slot : 0);
        }
      }
    }
    for (std::int32_t p = 1; p <= npartmax; ++p)
      EXPECT_EQ(part_clump_id(p) < 0, marked.count(p) == 1) << "particle slot " << p;
    if (n == 0) {
      EXPECT_TRUE(marked.empty());
    }
    // The tie of clump 1: both processes keep their best particle at rank 1.
    if (ncpu >= 2 && myid <= 2 && n > 0) {
      EXPECT_EQ(most_bound_energy(slot_of(1), 1), -20.0);
    }
    TearDown();
    SetUp();
  }
}

// The bytes of a file of the shared directory, on every process.
std::string bytes_of(const std::string& path) { return file_bytes(fs::path(path)); }

template <typename T>
std::vector<T> block(const std::string& bytes, std::size_t& offset, std::size_t n) {
  std::vector<T> v(n);
  if (offset + n * sizeof(T) <= bytes.size() && n > 0) std::memcpy(v.data(), bytes.data() + offset, n * sizeof(T));
  offset += n * sizeof(T);
  return v;
}

// One entry of progenitor_data.dat.
struct Entry {
  std::int32_t id = 0;
  std::vector<std::int32_t> tracers;
  double mass = 0.0, halo_mass = 0.0;
  bool operator==(const Entry& o) const {
    return id == o.id && tracers == o.tracers && mass == o.mass && halo_mass == o.halo_mass;
  }
};

// The entries every process writes after the marking, in process then slot order (own clumps,
// then the ghosts in increasing id, as the table was made).
std::vector<Entry> expected_entries(const Records& kept) {
  std::vector<Entry> out;
  for (int p = 1; p <= ncpu; ++p) {
    std::vector<int> order;
    for (int g = 1; g <= clump_count(); ++g)
      if ((g - 1) / clumps_per_process + 1 == p) order.push_back(g);
    for (int g = 1; g <= clump_count(); ++g)
      if ((g - 1) / clumps_per_process + 1 != p) order.push_back(g);
    for (int g : order) {
      if (!(exclusive_mass(g) > 0.0)) continue;
      Entry e{g, {}, exclusive_mass(g), make_mock_galaxies ? 10.0 + g : 0.0};
      for (int j = 1; j <= nmost_bound; ++j) {
        const Candidate& c = kept[std::size_t(p)][std::size_t(g)][std::size_t(j - 1)];
        if (c.slot > 0) e.tracers.push_back(j == 1 ? -c.id : c.id);
      }
      if (!e.tracers.empty()) out.push_back(e);
    }
  }
  return out;
}

std::vector<Entry> parse_entries(const std::string& bytes, std::int32_t ne, std::int32_t nt) {
  std::size_t off = 0;
  const auto ids = block<std::int32_t>(bytes, off, std::size_t(ne));
  const auto counts = block<std::int32_t>(bytes, off, std::size_t(ne));
  const auto tracers = block<std::int32_t>(bytes, off, std::size_t(nt));
  const auto mass = block<double>(bytes, off, std::size_t(ne));
  const auto halo = make_mock_galaxies ? block<double>(bytes, off, std::size_t(ne)) : std::vector<double>(std::size_t(ne), 0.0);
  std::vector<Entry> out;
  std::size_t t = 0;
  for (std::size_t k = 0; k < std::size_t(ne); ++k) {
    Entry e{ids[k], {}, mass[k], halo[k]};
    for (int r = 0; r < counts[k] && t < tracers.size(); ++r) e.tracers.push_back(tracers[t++]);
    out.push_back(e);
  }
  return out;
}

// The four counts of progenitorcount.dat (with the record's markers checked).
std::vector<std::int32_t> count_record(int number) {
  const std::string bytes = bytes_of(progenitor_path(number, "progenitorcount.dat"));
  EXPECT_EQ(bytes.size(), 24u);
  std::vector<std::int32_t> v(6, -1);
  if (bytes.size() == 24u) std::memcpy(v.data(), bytes.data(), 24);
  EXPECT_EQ(v[0], 16);
  EXPECT_EQ(v[5], 16);
  return {v[1], v[2], v[3], v[4]};
}

// A past-merged entry: clump id, output number, galaxy particle id, mass, halo mass.
using Past = std::tuple<std::int32_t, std::int32_t, std::int32_t, double, double>;

std::vector<Past> parse_past(const std::string& bytes, std::int32_t n) {
  std::size_t off = 0;
  const auto ids = block<std::int32_t>(bytes, off, std::size_t(n));
  const auto nr = block<std::int32_t>(bytes, off, std::size_t(n));
  const auto pid = block<std::int32_t>(bytes, off, std::size_t(n));
  const auto mass = block<double>(bytes, off, std::size_t(n));
  const auto halo = make_mock_galaxies ? block<double>(bytes, off, std::size_t(n)) : std::vector<double>(std::size_t(n), 0.0);
  std::vector<Past> out;
  for (std::size_t k = 0; k < std::size_t(n); ++k) out.emplace_back(ids[k], nr[k], pid[k], mass[k], halo[k]);
  return out;
}

// The past-merged table as after a read (five entries) and a merge step (two added): entry k
// has galaxy particle id 7000 - 13 k (ids that the particles of the next snapshot partly hold),
// owner ((k - 1) mod ncpu) + 1, output number 11 - k mod 4; entry 3 is cleared on the last
// process only.
constexpr int past_read = 5, past_added = 2;
std::int32_t past_owner(int k) { return (k - 1) % ncpu + 1; }
std::int32_t past_outputnr(int k) { return 11 - k % 4; }
std::int32_t past_pid(int k) { return 7000 - 13 * k; }

void make_past_table() {
  past_prog_count = past_read;
  past_prog_capacity = past_read + past_added;
  past_prog_next = past_prog_capacity + 1;
  for (auto* a : {&past_prog_clump_id, &past_prog_outputnr, &past_prog_galaxy_pid, &past_prog_owner})
    a->allocate1({past_prog_capacity}, "past", 0);
  past_prog_mass.allocate1({past_prog_capacity}, "past_prog_mass", 0.0);
  past_prog_galaxy_halo_mass.allocate1({past_prog_capacity}, "past_prog_galaxy_halo_mass", 0.0);
  for (int k = 1; k <= past_prog_capacity; ++k) {
    past_prog_clump_id(k) = 500 + k;
    past_prog_outputnr(k) = past_outputnr(k);
    past_prog_galaxy_pid(k) = past_pid(k);
    past_prog_mass(k) = 0.5 * k;
    past_prog_galaxy_halo_mass(k) = 0.25 * k;
    past_prog_owner(k) = (k == 3 && myid == ncpu) ? 0 : past_owner(k);
  }
}

std::vector<Past> expected_past(int number) {
  std::vector<Past> out;
  for (int p = 1; p <= ncpu; ++p)
    for (int k = 1; k <= past_read + past_added; ++k) {
      if (k == 3 || past_owner(k) != p) continue;
      if (max_past_snapshots >= 1 && number - past_outputnr(k) > max_past_snapshots) continue;
      out.emplace_back(500 + k, past_outputnr(k), past_pid(k), 0.5 * k, make_mock_galaxies ? 0.25 * k : 0.0);
    }
  return out;
}

// The process that holds particle id `id` at the next snapshot (0: none): every id of the last
// snapshot but those ending in 7 moves to process 1 + (3 id mod ncpu).
int holder(std::int32_t id) { return id % 10 == 7 ? 0 : 1 + (3 * id) % ncpu; }

// The particles of the next snapshot: the held ids of every process's particles and the
// past-merged galaxy ids, in a shuffled slot order with two free slots.
void move_particles() {
  std::vector<std::int32_t> ids;
  const auto all = all_candidates();
  for (int p = 1; p <= ncpu; ++p) {
    std::int32_t used = 0;
    for (const auto& list : all[std::size_t(p)]) used += std::int32_t(list.size());
    for (std::int32_t s = 1; s <= used + 3; ++s)
      if (holder(1000 * p + s) == myid) ids.push_back(1000 * p + s);
  }
  for (int k = 1; k <= past_read + past_added; ++k)
    if (holder(past_pid(k)) == myid) ids.push_back(past_pid(k));
  ids.push_back(0);
  ids.push_back(0);
  std::mt19937 gen(static_cast<unsigned>(5 + myid));
  std::shuffle(ids.begin(), ids.end(), gen);
  npartmax = std::int32_t(ids.size());
  idp.allocate1({npartmax}, "idp", 0);
  for (std::int32_t s = 1; s <= npartmax; ++s) idp(s) = ids[std::size_t(s - 1)];
}

struct FileCase {
  bool mock;
  int max_past;
};

TEST_F(MergerTree, ProgenitorFilesAreWrittenAndReadBack) {
  const FileCase cases[] = {{true, 0}, {false, 2}};
  for (const FileCase& fc : cases) {
    SCOPED_TRACE(std::string("make_mock_galaxies ") + (fc.mock ? "T" : "F") + ", max_past_snapshots " +
                 std::to_string(fc.max_past));
    nmost_bound = 4;
    make_mock_galaxies = fc.mock;
    max_past_snapshots = fc.max_past;
    make_state();
    const Records kept = gathered_sort(all_);
    mark_tracer_particles();
    if (fc.mock) {
      galaxy_halo_mass.allocate1({npeaks_max}, "galaxy_halo_mass", 0.0);
      for (int g = 1; g <= global_peak_count; ++g) galaxy_halo_mass(slot_of(g)) = 10.0 + g;
    }
    make_past_table();
    const int number = 11;
    output_number = number;
    create_output_dirs("output_" + title(number) + "/");
    // A longer file left by an earlier run is shortened to what is written now.
    if (myid == 1) {
      std::FILE* f = std::fopen(progenitor_path(number, "progenitor_data.dat").c_str(), "wb");
      const std::string junk(100000, 'x');
      std::fwrite(junk.data(), 1, junk.size(), f);
      std::fclose(f);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    write_progenitor_data();

    const std::vector<Entry> entries = expected_entries(kept);
    std::int32_t nt = 0;
    std::int32_t own_clumps = 0;
    for (const Entry& e : entries) nt += std::int32_t(e.tracers.size());
    for (int g = 1; g <= clump_count(); ++g) own_clumps += exclusive_mass(g) > 0.0 ? 1 : 0;
    const std::vector<Past> past = expected_past(number);
    const std::vector<std::int32_t> counts = count_record(number);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{own_clumps, std::int32_t(entries.size()), nt,
                                                 std::int32_t(past.size())}));
    const std::string data = bytes_of(progenitor_path(number, "progenitor_data.dat"));
    ASSERT_EQ(data.size(), (fc.mock ? 24u : 16u) * entries.size() + 4u * std::size_t(nt));
    EXPECT_EQ(parse_entries(data, std::int32_t(entries.size()), nt), entries);
    const std::string past_bytes = bytes_of(progenitor_path(number, "past_merged_progenitors.dat"));
    ASSERT_EQ(past_bytes.size(), (fc.mock ? 28u : 20u) * past.size());
    EXPECT_EQ(parse_past(past_bytes, std::int32_t(past.size())), past);

    // The next snapshot: the tables equal what was written, one slot per clump id.
    deallocate_mergertree();
    move_particles();
    output_number = number + 1;
    read_progenitor_data();
    std::map<std::int32_t, std::vector<std::int32_t>> tracers_of;
    std::vector<std::int32_t> first_seen;
    std::map<std::int32_t, std::set<std::int32_t>> galaxies_of;
    for (const Entry& e : entries) {
      if (tracers_of.find(e.id) == tracers_of.end()) first_seen.push_back(e.id);
      for (std::int32_t t : e.tracers) {
        tracers_of[e.id].push_back(t < 0 ? -t : t);
        if (t < 0) galaxies_of[e.id].insert(-t);
      }
    }
    ASSERT_EQ(prog_count, own_clumps);
    ASSERT_EQ(prog_next - 1, std::int32_t(first_seen.size()));
    std::map<std::int32_t, std::int32_t> tracer_prog;  // tracer id -> progenitor slot
    for (std::int32_t s = 1; s < prog_next; ++s) {
      const std::int32_t g = first_seen[std::size_t(s - 1)];
      EXPECT_EQ(prog_clump_id(s), g);
      EXPECT_EQ(prog_mass(s), exclusive_mass(g));
      if (fc.mock) {
        EXPECT_EQ(prog_galaxy_halo_mass(s), 10.0 + g);
      }
      EXPECT_EQ(galaxies_of[g].count(prog_galaxy_pid(s)), 1u) << "clump " << g;
      for (std::int32_t t : tracers_of[g]) tracer_prog[t] = s;
    }
    std::multiset<std::pair<std::int32_t, std::int32_t>> read, written;
    for (std::int32_t k = 1; k <= read_tracer_count; ++k) read.insert({read_tracer_id(k), read_tracer_prog(k)});
    for (const auto& [g, list] : tracers_of)
      for (std::int32_t t : list) written.insert({t, tracer_prog[t]});
    EXPECT_EQ(read, written);
    ASSERT_EQ(past_prog_count, std::int32_t(past.size()));
    EXPECT_EQ(past_prog_next, past_prog_count + 1);
    for (int k = 1; k <= past_prog_count; ++k)
      EXPECT_EQ(Past(past_prog_clump_id(k), past_prog_outputnr(k), past_prog_galaxy_pid(k), past_prog_mass(k),
                     fc.mock ? past_prog_galaxy_halo_mass(k) : 0.0),
                past[std::size_t(k - 1)]);

    process_progenitor_data();
    // The matches: a brute-force join of the particle ids with the tracer ids, by particle id.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> join, got;
    for (std::int32_t s = 1; s <= npartmax; ++s)
      if (idp(s) > 0 && tracer_prog.count(idp(s))) join.emplace_back(idp(s), s, tracer_prog[idp(s)]);
    std::sort(join.begin(), join.end());
    for (std::int32_t k = 1; k <= match_count; ++k) got.emplace_back(idp(match_part(k)), match_part(k), match_prog(k));
    EXPECT_EQ(got, join);
    for (std::int32_t s = 1; s < prog_next; ++s) {
      const int h = holder(prog_galaxy_pid(s));
      EXPECT_EQ(prog_owner(s), h > 0 ? h : -1) << "progenitor " << s;
      if (fc.mock) {
        EXPECT_EQ(prog_galaxy_slot(s) > 0 ? idp(prog_galaxy_slot(s)) : 0, h == myid ? prog_galaxy_pid(s) : 0);
      }
    }
    // The past-merged entries ordered by galaxy id, every column moved together.
    std::vector<Past> sorted = past;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Past& a, const Past& b) { return std::get<2>(a) < std::get<2>(b); });
    for (int k = 1; k <= past_prog_count; ++k) {
      EXPECT_EQ(Past(past_prog_clump_id(k), past_prog_outputnr(k), past_prog_galaxy_pid(k), past_prog_mass(k),
                     fc.mock ? past_prog_galaxy_halo_mass(k) : 0.0),
                sorted[std::size_t(k - 1)]);
      EXPECT_EQ(past_prog_owner(k), holder(past_prog_galaxy_pid(k)));
      if (fc.mock) {
        EXPECT_EQ(past_prog_galaxy_slot(k) > 0 ? idp(past_prog_galaxy_slot(k)) : 0,
                  holder(past_prog_galaxy_pid(k)) == myid ? past_prog_galaxy_pid(k) : 0);
      }
    }
    TearDown();
    SetUp();
  }
}

TEST_F(MergerTree, SnapshotsWithoutClumps) {
  // No clump at all: three files, the first three counts 0, the past-merged entries still written.
  make_state(false);
  make_past_table();
  output_number = 21;
  create_output_dirs("output_00021/");
  write_progenitor_data();
  const std::vector<Past> past = expected_past(21);
  EXPECT_EQ(count_record(21), (std::vector<std::int32_t>{0, 0, 0, std::int32_t(past.size())}));
  EXPECT_EQ(bytes_of(progenitor_path(21, "progenitor_data.dat")).size(), 0u);
  EXPECT_EQ(parse_past(bytes_of(progenitor_path(21, "past_merged_progenitors.dat")), std::int32_t(past.size())), past);
  // The next snapshot reads no data file when the previous one had no clump.
  deallocate_mergertree();
  MPI_Barrier(MPI_COMM_WORLD);
  if (myid == 1) fs::remove(progenitor_path(21, "progenitor_data.dat"));
  MPI_Barrier(MPI_COMM_WORLD);
  output_number = 22;
  read_progenitor_data();
  EXPECT_EQ(prog_count, 0);
  EXPECT_EQ(past_prog_count, std::int32_t(past.size()));
  EXPECT_EQ(past_prog_capacity, past_prog_count);
}

TEST_F(MergerTree, TheDriverLine) {
  make_state(false);
  output_number = 6;
  create_output_dirs("output_00006/");
  write_progenitor_data();
  output_number = 7;
  create_output_dirs("output_00007/");
  testing::internal::CaptureStdout();
  make_merger_tree();
  const std::string out = testing::internal::GetCapturedStdout();
  if (myid == 1) {
    EXPECT_EQ(out, " Calling merger tree for output     7\n");
  }
}

}  // namespace
}  // namespace orvane::test
