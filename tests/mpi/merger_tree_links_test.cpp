// processes: 1 2 4
// The links and the main progenitor/descendant search on hand-made tracers (every progenitor's
// tracers on a process other than its owner's once there are several, some split over all
// processes), each group of clumps one telling case: the first of equal merits wins, equal masses
// win by 1e200, a clump of mass 0 is never chosen, a progenitor moves on to its next-best
// descendant, a progenitor with no descendant left merges into its first choice, tracers in no
// clump give no link. The same trees on every process count; the tree files row by row.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_table.hpp"
#include "common/peak_table_fixture.hpp"
#include "common/shared_directory.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

struct Link {
  std::int32_t prog, clump, count;
  bool split;  // tracers dealt round all processes, else all on one
};

// Exclusive masses of clumps 1..9, masses of progenitors 1..8.
const std::vector<double> clump_masses = {4, 4, 5, 10, 0, 3, 4.5, 8, 2};
const std::vector<double> prog_masses = {2, 5, 1, 4, 4, 1, 1, 1, 1};
const std::vector<Link> links = {
    {1, 1, 3, false}, {1, 2, 3, false},   // equal merits: the first inserted wins
    {2, 3, 1, false}, {2, 4, 100, false},  // equal masses: 1e200 beats 100
    {3, 5, 10, false}, {3, 6, 1, false},   // mass 0: never chosen
    {4, 7, 5, true},  {4, 8, 5, true},  {5, 7, 10, true},  // 4 moves on to 8
    {6, 9, 2, true},  {7, 9, 5, true},     // 6 merges into 9
    {8, 0, 4, true},                       // in no clump
    {9, 9, 1, false},                      // galaxy particle gone: still merges into 9
};
const std::map<std::int32_t, std::int32_t> expected_main_desc = {{1, 1}, {2, 3}, {3, 6}, {4, 8},
                                                                 {5, 7}, {6, -9}, {7, 9}, {8, 0}, {9, -9}};
const std::map<std::int32_t, std::int32_t> expected_main_prog = {{1, 1}, {2, 0}, {3, 2}, {4, 0}, {5, 0},
                                                                 {6, 3}, {7, 5}, {8, 4}, {9, 7}};

int tracer_home(std::int32_t p) { return int((3 * p) % ncpu) + 1; }
// Progenitor 9 has no galaxy particle: the process holding its tracer owns it.
int owner_of(std::int32_t p) { return p == 9 ? tracer_home(p) : int(p % ncpu) + 1; }

class MergerTreeLinks : public testing::Test {
 protected:
  static void SetUpTestSuite() { workdir_ = std::make_unique<SharedWorkingDirectory>("merger_tree_links"); }
  static void TearDownTestSuite() { workdir_.reset(); }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;

  void SetUp() override {
    mergertree_params_defaults();
    make_mergertree = unbind = clumpfind = pic = true;
    verbose = false;
    output_number = 2;
    unbind_partmass = 0.5;
    int me = 0, n = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &me);
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    std::vector<int> counts(std::size_t(n), 0);
    for (int g = 0; g < int(clump_masses.size()); ++g) ++counts[std::size_t(g * n / int(clump_masses.size()))];
    make_table(me + 1, counts);
    // This process's tracers: particle slot k in clump part_clump_id(k), of progenitor match_prog(k).
    std::vector<std::pair<std::int32_t, std::int32_t>> mine;
    for (const Link& l : links)
      for (std::int32_t k = 0; k < l.count; ++k) {
        const int home = l.split ? int((tracer_home(l.prog) - 1 + k) % ncpu) + 1 : tracer_home(l.prog);
        if (home == myid) mine.emplace_back(l.prog, l.clump);
      }
    npartmax = std::int32_t(mine.size()) + 1;
    nmassbins = 4;
    allocate_unbinding_arrays();
    match_count = std::int32_t(mine.size());
    match_part.allocate1({match_count}, "match_part", 0);
    match_prog.allocate1({match_count}, "match_prog", 0);
    for (std::int32_t k = 1; k <= match_count; ++k) {
      part_clump_id(k) = mine[std::size_t(k - 1)].second;
      match_part(k) = k;
      match_prog(k) = mine[std::size_t(k - 1)].first;
    }
    // Own clumps only: the ghosts appear with the links and take the owners' masses.
    for (std::int32_t s = 1; s <= npeaks; ++s) {
      const std::int32_t g = global_id(s);
      clump_mass_exclusive(s) = clump_masses[std::size_t(g - 1)];
      clump_mass_pb(s) = 2.0 * clump_mass_exclusive(s);
      peak_position(s, 1) = 0.125 * g;
      clump_vel_pb(s, 3) = -0.5 * g;
    }
    prog_count = std::int32_t(prog_masses.size());
    for (auto* a : {&prog_clump_id, &prog_owner}) a->allocate1({prog_count}, "prog", 0);
    prog_mass.allocate1({prog_count}, "prog_mass", 0.0);
    for (std::int32_t i = 1; i <= prog_count; ++i) {
      prog_clump_id(i) = 100 + i;
      prog_owner(i) = i == 9 ? -1 : owner_of(i);
      prog_mass(i) = prog_masses[std::size_t(i - 1)];
    }
    prog_galaxy_pid.allocate1({prog_count}, "prog_galaxy_pid", 0);
    for (std::int32_t i = 1; i <= prog_count; ++i) prog_galaxy_pid(i) = 5000 + i;
    make_mock_galaxies = false;
    past_prog_count = 0;
    past_prog_next = 1;
    past_prog_capacity = prog_count;
    for (auto* a : {&past_prog_clump_id, &past_prog_outputnr, &past_prog_galaxy_pid, &past_prog_owner})
      a->allocate1({past_prog_capacity}, "past_prog", 0);
    past_prog_mass.allocate1({past_prog_capacity}, "past_prog_mass", 0.0);
    main_prog.allocate1({npeaks_max}, "main_prog", 0);
    prog_outputnr.allocate1({npeaks_max}, "prog_outputnr", 0);
    create_output_dirs(snapshot_dir(output_number));
  }
  void TearDown() override {
    deallocate_mergertree();
    deallocate_unbinding_arrays();
    deallocate_all();
    mergertree_params_defaults();
    mergertree_pass_limit = 1000;
    make_mergertree = unbind = clumpfind = pic = false;
    prog_count = 0;
    past_prog_next = 1;
  }

  // The global id of local slot s.
  static std::int32_t global_id(std::int32_t s) { return s <= npeaks ? s + first_peak_id_per_cpu(myid) : ghost_peak_id(s); }
};

TEST_F(MergerTreeLinks, MainProgenitorsAndDescendants) {
  testing::internal::CaptureStdout();
  create_prog_desc_links();
  const std::string lines = testing::internal::GetCapturedStdout();
  if (myid == 1) {
    EXPECT_EQ(lines, " Found         4 progenitor tracer particles that are not in clumps anymore\n");
  }

  // Rows held here are the full rows, the same on the owner and every contributor.
  std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> full;
  for (const Link& l : links)
    if (l.clump != 0) full[l.prog][l.clump] += l.count;
  for (std::int32_t i = 1; i <= prog_count; ++i) {
    if (prog_desc_links_b.row_count(i) == 0) continue;
    std::map<std::int32_t, std::int32_t> row;
    for (std::int32_t e = prog_desc_links_b.row_first(i), k = 0; k < prog_desc_links_b.row_count(i);
         ++k, e = prog_desc_links_b.entry_next(e))
      row[prog_desc_links_b.entry_col(e)] = prog_desc_links_b.entry_value(e);
    EXPECT_EQ(row, full[i]) << "progenitor " << i << " on process " << myid;
  }
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (!full[i].empty() && owner_of(i) == myid) {
      EXPECT_GT(prog_desc_links_b.row_count(i), 0) << i;
    }

  make_trees();
  for (const auto& [i, d] : expected_main_desc) EXPECT_EQ(main_desc(i), d) << "progenitor " << i;
  for (std::int32_t s = 1; s < hfree; ++s) {
    const std::int32_t g = global_id(s);
    EXPECT_EQ(main_prog(s), expected_main_prog.at(g)) << "clump " << g << " at slot " << s << " on " << myid;
    if (s <= npeaks) {
      EXPECT_EQ(prog_outputnr(s), main_prog(s) > 0 ? 1 : 0) << "clump " << g;
    }
  }

  // The merged progenitor is carried on as a past-merged one by its owner alone; the one whose
  // galaxy particle is gone is not.
  for (std::int32_t i = 1; i <= prog_count; ++i) EXPECT_EQ(prog_owner(i), owner_of(i)) << i;
  if (owner_of(6) == myid) {
    ASSERT_EQ(past_prog_next, 2);
    EXPECT_EQ(std::make_tuple(past_prog_clump_id(1), past_prog_galaxy_pid(1), past_prog_outputnr(1),
                              past_prog_owner(1), past_prog_mass(1)),
              std::make_tuple(106, 5006, 1, myid, 1.0));
  } else {
    EXPECT_EQ(past_prog_next, 1);
  }

  write_trees();
  MPI_Barrier(MPI_COMM_WORLD);
  // Every process's file: the header, a row per own clump of positive mass in slot order, then
  // the merged progenitors it owns.
  std::ifstream in(snapshot_dir(2) + "mergertree_00002.txt" + title(myid));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "          clump     progenitor  prog_outputnr         desc_mass        desc_npart"
                  "            desc_x            desc_y            desc_z           desc_vx"
                  "           desc_vy           desc_vz");
  std::vector<std::string> rows;
  while (std::getline(in, line)) rows.push_back(line);
  std::vector<std::string> expect;
  for (std::int32_t s = 1; s <= npeaks; ++s) {
    const std::int32_t g = global_id(s);
    if (!(clump_masses[std::size_t(g - 1)] > 0.0)) continue;
    const std::int32_t p = expected_main_prog.at(g);
    expect.push_back(fmt_i(g, 15) + fmt_i(p > 0 ? 100 + p : 0, 15) + fmt_i(1, 15) +
                     fmt_e(clump_masses[std::size_t(g - 1)], 18, 10) + fmt_e(2 * clump_masses[std::size_t(g - 1)], 18, 10) +
                     fmt_e(0.125 * g, 18, 10) + fmt_e(0.0, 18, 10) + fmt_e(0.0, 18, 10) + fmt_e(0.0, 18, 10) +
                     fmt_e(0.0, 18, 10) + fmt_e(-0.5 * g, 18, 10));
  }
  if (owner_of(6) == myid)
    expect.push_back(fmt_i(-9, 15) + fmt_i(106, 15) + fmt_i(1, 15) +
                     fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) +
                     fmt_i(0, 18) + fmt_i(0, 18));
  if (owner_of(9) == myid)
    expect.push_back(fmt_i(-9, 15) + fmt_i(109, 15) + fmt_i(1, 15) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) +
                     fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18) + fmt_i(0, 18));
  EXPECT_EQ(rows, expect);
}

// A pass limit of 1 stops the loop in its first pass with the debug dump: its three sections,
// every row ending its line.
TEST_F(MergerTreeLinks, DebugDumpAtThePassLimit) {
  mergertree_pass_limit = 1;
  testing::internal::CaptureStdout();
  create_prog_desc_links();
  make_trees();
  const std::string lines = testing::internal::GetCapturedStdout();
  if (myid == 1) {
    EXPECT_NE(lines.find(" Mergertree loop reached 1 iterations. Dumping debug data and proceeding.\n"),
              std::string::npos);
  }
  std::ifstream in(snapshot_dir(2) + "debug_dump_mtree.txt" + title(myid));
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  ASSERT_GE(all.size(), 12u);
  EXPECT_EQ(all[0], " UNFINISHED PROGENITORS");
  EXPECT_EQ(all[1], "          iprog         prog id       main desc      candidates ");
  std::size_t k = 2;
  for (; k < all.size() && !all[k].empty(); ++k) {
    std::istringstream row(all[k]);
    std::int32_t i = 0, id = 0, desc = 0, n = 0;
    row >> i >> id >> desc >> n;
    EXPECT_EQ(id, 100 + i);
    EXPECT_GE(desc, 1);
    EXPECT_EQ(all[k].size(), std::size_t(64 + 24 * n)) << all[k];
  }
  ASSERT_LE(k + 4, all.size());
  EXPECT_EQ(all[k], "");
  EXPECT_EQ(all[k + 1], "");
  EXPECT_EQ(all[k + 2], "");
  EXPECT_EQ(all[k + 3], " UNFINISHED OWNED CLUMPS");
  EXPECT_EQ(all[k + 4],
            "          ipeak         peak id       main prog      prog owner  main desc of p      candidates ");
  std::size_t sections = 0;
  for (const std::string& l : all) sections += l == " UNFINISHED VIRTUAL CLUMPS";
  EXPECT_EQ(sections, 1u);
  for (std::size_t j = k + 5; j < all.size(); ++j) {
    if (all[j].empty() || all[j][1] == 'U' || all[j].find("ipeak") != std::string::npos) continue;
    std::istringstream row(all[j]);
    std::int32_t s = 0, id = 0, mp = 0, owner = 0, md = 0, n = 0;
    row >> s >> id >> mp >> owner >> md >> n;
    EXPECT_EQ(all[j].size(), std::size_t(96 + 24 * n)) << all[j];
    EXPECT_EQ(owner, owner_of(mp - 100));
  }
}

}  // namespace
}  // namespace orvane::test
