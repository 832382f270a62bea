// processes: 1 2 4
// Snapshots of a refined mesh: the files of output_00001/, the record layout of the mesh files
// read back byte by byte, and the mesh restart compared table by table with the mesh that wrote
// the snapshot, also into a run with more grid slots or more levels.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/load_balance.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/buildinfo.hpp"
#include "run/snapshot.hpp"
#include "run/timer.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/batch_array.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The parameter file of the run, without a final line end.
const char* const parameter_text = "&RUN_PARAMS\nhydro=.false.\n/\n&OUTPUT_PARAMS\nfoutput=1\n/";

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test runs in one scratch directory shared by all processes.
class SnapshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[256] = {};
    if (myid == 1) {
      const fs::path dir = fs::temp_directory_path() / ("orvane_snapshot_" + std::to_string(::getpid()));
      fs::create_directories(dir);
      std::snprintf(name, sizeof(name), "%s", dir.c_str());
      std::ofstream(dir / "params.nml", std::ios::binary) << parameter_text;
    }
    MPI_Bcast(name, sizeof(name), MPI_CHAR, 0, MPI_COMM_WORLD);
    scratch_ = name;
    previous_ = fs::current_path();
    fs::current_path(scratch_);
    namelist_path = (scratch_ / "params.nml").string();
  }
  static void TearDownTestSuite() {
    fs::current_path(previous_);
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1) fs::remove_all(scratch_);
  }
  void SetUp() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1)
      for (const auto& e : fs::directory_iterator(scratch_))
        if (e.path().filename() != "params.nml") fs::remove_all(e.path());
    MPI_Barrier(MPI_COMM_WORLD);
    timer("snapshot test", "start");
  }
  void TearDown() override {
    timer("snapshot test", "stop");
    deallocate_amr();
  }
  static inline fs::path scratch_, previous_;
};

// A refined mesh in freshly built tables (grids in slots 1..N), and the run state a snapshot
// stores.
// With `shrink`, a smaller sphere then removes grids from all over the slot range and the tables
// are compacted, as before every snapshot of a run.
void build_state(const std::string& order, int nlevelmax_run, int ngridmax_run, bool shrink = false) {
  set_mesh_params(2, nlevelmax_run, ngridmax_run, order);
  nrestart = 0;
  cosmo = false;
  build_mesh(sphere_rule(0.3, 0.6, 0.45, 0.12));
  ngrid_in_use = ngridmax - free_count;
  if (shrink) {
    const std::int32_t built = ngrid_in_use;
    for (int pass = 0; pass <= nlevelmax; ++pass) {
      flag_from_rule(sphere_rule(0.3, 0.6, 0.45, 0.05));
      refine();
    }
    defrag();
    EXPECT_LT(ngrid_in_use, built);
  }
  noutput = 2;
  tout.fill(huge_real);
  aout.fill(huge_real);
  tout(1) = 0.5;
  tout(2) = 1.0;
  delta_tout = delta_aout = huge_real;
  tout_next = aout_next = huge_real;
  exact_output_time = false;
  output_number = 1;
  output_index = 1;
  output_written = false;
  nstep_coarse = 3;
  nstep_coarse_prev = 2;
  nstep_fine = 11;
  t = 0.25;
  aexp = 1.0;
  expansion_rate = 0.0;
  aexp_prev = 0.75;
  energy_ref = 1.5;
  mass_sum_initial = 2.5;
  mean_density = 0.125;
  omega_m = 0.3;
  omega_l = 0.7;
  omega_k = 0.0;
  omega_b = 0.04;
  h0 = 70.0;
  aexp_ini = 0.1;
  boxlen_ini = 100.0;
  epot_integral = -0.5;
  epot_prev = -0.25;
  mass_sph = 0.0;
  for (int l = 1; l <= nlevelmax; ++l) {
    level_dt(l) = 0.01 * l;
    level_dt_prev(l) = 0.02 * l;
  }
  used_grids_max = used_grids + 3;
}

// One record of a file as it stands on disk.
struct Record {
  std::uint32_t size = 0;
  std::string payload;
};

// The records of a file; `framing_ok` is false when a byte count is missing or does not match.
std::vector<Record> read_records(const fs::path& p, bool& framing_ok) {
  const std::string bytes = file_text(p);
  std::vector<Record> records;
  framing_ok = true;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::uint32_t head, tail;
    if (pos + 4 > bytes.size()) return framing_ok = false, records;
    std::memcpy(&head, bytes.data() + pos, 4);
    if (pos + 8 + head > bytes.size()) return framing_ok = false, records;
    std::memcpy(&tail, bytes.data() + pos + 4 + head, 4);
    if (tail != head) return framing_ok = false, records;
    records.push_back({head, bytes.substr(pos + 4, head)});
    pos += 8 + head;
  }
  return records;
}

template <typename T>
std::vector<T> values_of(const Record& r) {
  std::vector<T> v(r.size / sizeof(T));
  std::memcpy(v.data(), r.payload.data(), v.size() * sizeof(T));
  return v;
}

// The byte counts the mesh file of this process must have, from the tables as they stand.
std::vector<std::uint32_t> expected_sizes() {
  const std::uint32_t nlm = nlevelmax;
  std::vector<std::uint32_t> s = {4, 4, 12, 4, 4, 4, 4, 8, 12, 8u * noutput, 8u * noutput, 8,
                                  8 * nlm, 8 * nlm, 8, 24, 56, 40, 8};
  for (int k = 0; k < 3; ++k) s.push_back(4u * ncpu * nlm);
  s.push_back(40 * nlm);
  s.push_back(20);
  s.push_back(128);
  if (ordering_is("bisection")) {
    for (std::uint32_t b : {8u, 8u, 4u}) s.push_back(b * bisec_nnodes);
    s.push_back(24u * ncpu);
    s.push_back(24u * ncpu);
  } else {
    s.push_back(8u * (ndomain + 1));
  }
  for (int k = 0; k < 3; ++k) s.push_back(4u * ncoarse);
  for (int l = 1; l <= nlevelmax; ++l)
    for (int b = 1; b <= ncpu; ++b) {
      const std::uint32_t n = level_count(b, l);
      if (n == 0) continue;
      for (int k = 0; k < 3; ++k) s.push_back(4 * n);
      for (int k = 0; k < 3; ++k) s.push_back(8 * n);
      for (int k = 0; k < 31; ++k) s.push_back(4 * n);
    }
  return s;
}

std::string amr_file_name() { return "output_00001/amr_00001.out" + title(myid); }

TEST_F(SnapshotTest, FirstSnapshotWritesEveryFileInItsLayout) {
  build_state("hilbert", 5, 3000);
  nstep_coarse = nstep_coarse_prev = 0;  // coarse step 0 of a fresh run
  dump_all();
  EXPECT_EQ(output_number, 2);
  EXPECT_EQ(output_index, 1);  // t = 0.25 is before tout(1)
  EXPECT_TRUE(output_written);
  MPI_Barrier(MPI_COMM_WORLD);

  // The mesh file of this process: its records, their sizes and the values of the header.
  bool framing_ok = false;
  const std::vector<Record> records = read_records(amr_file_name(), framing_ok);
  EXPECT_TRUE(framing_ok);
  std::vector<std::uint32_t> sizes;
  for (const Record& r : records) sizes.push_back(r.size);
  EXPECT_EQ(sizes, expected_sizes());
  ASSERT_GE(records.size(), 26u);
  EXPECT_EQ(values_of<std::int32_t>(records[0]), std::vector<std::int32_t>{ncpu});
  EXPECT_EQ(values_of<std::int32_t>(records[1]), std::vector<std::int32_t>{3});
  EXPECT_EQ(values_of<std::int32_t>(records[6]), std::vector<std::int32_t>{ngrid_in_use});
  EXPECT_EQ(values_of<std::int32_t>(records[8]), (std::vector<std::int32_t>{2, 1, 2}));
  EXPECT_EQ(values_of<double>(records[9]), (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(values_of<std::int32_t>(records[14]), (std::vector<std::int32_t>{11, 0}));
  EXPECT_EQ(values_of<double>(records[15]), (std::vector<double>{1.5, 2.5, 0.125}));
  EXPECT_EQ(records[24].payload, "hilbert" + std::string(121, ' '));
  // The first grid block lists the level-1 grid, the only grid of its list.
  const std::size_t first_block = 23 + 2 + 1 + 3;
  ASSERT_GT(records.size(), first_block);
  EXPECT_EQ(values_of<std::int32_t>(records[first_block]), std::vector<std::int32_t>{1});

  if (myid == 1) {
    const fs::path dir = "output_00001";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"compilation.txt", "header_00001.txt", "info_00001.txt",
                                         "makefile.txt",    "namelist.txt",     "patches.txt",
                                         "timer_00001.txt"};
    for (int p = 1; p <= ncpu; ++p) expected.push_back("amr_00001.out" + title(p));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(file_text(dir / "namelist.txt"), parameter_text);

    std::string header;
    header += "#      Family          Count\n";
    for (const char* name : {"other_tracer", "debris_tracer", "cloud_tracer", "star_tracer",
                             "other_tracer", "gas_tracer", "DM", "star", "cloud", "debris", "other"})
      header += right_align(name, 13) + right_align("0", 15) + "\n";
    header += right_align("undefined", 13) + right_align("0", 15) + "\n";
    header += " Particle fields\npos vel mass iord level family tag \n";
    EXPECT_EQ(file_text(dir / "header_00001.txt"), header);

    std::FILE* f = std::tmpfile();
    write_gitinfo(f);
    std::rewind(f);
    std::string gitinfo;
    for (int c; (c = std::fgetc(f)) != EOF;) gitinfo += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(file_text(dir / "compilation.txt"), gitinfo);
    EXPECT_EQ(file_text(dir / "makefile.txt"), file_text(fs::path(ORVANE_SOURCE_DIR) / "CMakeLists.txt"));

    // The info file ends with the domain table: heading and one line per domain.
    std::istringstream info(file_text(dir / "info_00001.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(info, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 21u + ndomain);
    EXPECT_EQ(lines[0], "ncpu        =" + fmt_i(ncpu, 11));
    EXPECT_EQ(lines[5], "nstep_coarse=          0");
    EXPECT_EQ(lines[8], "time        =  0.250000000000000E+00");
    EXPECT_EQ(lines[19], "ordering type=hilbert" + std::string(73, ' '));
    EXPECT_EQ(lines[20], "   DOMAIN   ind_min                 ind_max");
    EXPECT_EQ(lines[21], "       1 " + fmt_e(bound_key(0), 23, 15) + " " + fmt_e(bound_key(1), 23, 15));
  }
}

// The cooling table goes with every snapshot whose cooling uses it (process 1 writes it).
TEST_F(SnapshotTest, CoolingTableWithTheSwitches) {
  build_state("hilbert", 4, 2000);
  cmp_table(1e-2, 1e2, 10.0, 1e6, 3, 4, 1.0);  // a small table of the current background
  struct Case {
    bool cooling, cooling_ism, neq_chem, written;
  };
  int number = 1;
  for (const Case& c : {Case{true, false, false, true}, Case{false, false, false, false},
                        Case{true, true, false, false}, Case{true, false, true, false}}) {
    cooling = c.cooling;
    cooling_ism = c.cooling_ism;
    neq_chem = c.neq_chem;
    nstep_coarse = nstep_coarse_prev = 0;
    output_number = number;
    dump_all();
    MPI_Barrier(MPI_COMM_WORLD);
    const fs::path file = "output_" + title(number) + "/cooling_" + title(number) + ".out";
    EXPECT_EQ(fs::exists(file), c.written) << number;
    if (c.written && myid == 1) {
      bool framing_ok = false;
      const std::vector<Record> records = read_records(file, framing_ok);
      EXPECT_TRUE(framing_ok);
      ASSERT_EQ(records.size(), 15u);
      EXPECT_EQ(values_of<std::int32_t>(records[0]), (std::vector<std::int32_t>{3, 4}));
      EXPECT_EQ(values_of<double>(records[1]), (std::vector<double>{-2.0, 0.0, 2.0}));
      EXPECT_EQ(values_of<double>(records[3]),
                std::vector<double>(cool_table.lcool.data(), cool_table.lcool.data() + 12));
      EXPECT_EQ(records[14].size, 3u * 4u * 6u * 8u);
    }
    ++number;
  }
  cooling = cooling_ism = neq_chem = false;
}

TEST_F(SnapshotTest, SkipRulesWriteNothing) {
  build_state("hilbert", 4, 2000);
  struct Case {
    int nstep, nstep_prev, restart;
  };
  // The first coarse step of a restarted run, and a coarse step already acknowledged.
  for (const Case& c : {Case{0, 0, 4}, Case{5, 5, 0}, Case{5, 5, 3}}) {
    nstep_coarse = c.nstep;
    nstep_coarse_prev = c.nstep_prev;
    nrestart = c.restart;
    output_number = 7;
    dump_all();
    EXPECT_EQ(output_number, 7);
    EXPECT_FALSE(output_written);
  }
  nrestart = 0;
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(fs::exists("output_00007"));
}

TEST_F(SnapshotTest, ScheduleAdvancesByOneEntryAndOnePeriod) {
  build_state("hilbert", 3, 1000);
  struct Case {
    double t;
    bool exact;
    int index_after;
    double tout_next_after;
  };
  // tout = 0.5, 1.0; periodic every 0.2 from tout_next = 0.4.
  const Case cases[] = {
      {0.3, false, 1, 0.4},               // before both
      {0.5 - 5e-11, false, 1, 0.6},       // just short of tout(1): not reached without exact
      {0.5 - 5e-11, true, 2, 0.6},        // within the tolerance of exact_output_time
      {2.0, false, 2, 0.6},               // far past both entries: one entry, one period
  };
  for (const Case& c : cases) {
    output_index = 1;
    tout_next = 0.4;
    delta_tout = 0.2;
    t = c.t;
    exact_output_time = c.exact;
    nstep_coarse = 9;
    nstep_coarse_prev = 8;
    dump_all();
    EXPECT_EQ(output_index, c.index_after) << c.t;
    EXPECT_DOUBLE_EQ(tout_next, c.tout_next_after) << c.t;
  }
  // Past the last entry the unset entries are never reached.
  output_index = 3;
  dump_all();
  EXPECT_EQ(output_index, 3);
}

TEST_F(SnapshotTest, HeaderFieldsFollowTheSwitches) {
  struct Case {
    bool star, sink, metal;
    const char* fields;
  };
  const Case cases[] = {
      {false, false, false, "pos vel mass iord level family tag "},
      {false, false, true, "pos vel mass iord level family tag "},
      {false, true, false, "pos vel mass iord level family tag tform "},
      {true, false, true, "pos vel mass iord level family tag tform metal "},
      {false, true, true, "pos vel mass iord level family tag tform metal "},
  };
  for (const Case& c : cases) {
    star = c.star;
    sink = c.sink;
    metal = c.metal;
    output_header("header_00009.txt");
    if (myid == 1) {
      std::istringstream in(file_text("header_00009.txt"));
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      ASSERT_EQ(lines.size(), 15u);
      EXPECT_EQ(lines[14], c.fields);
    }
  }
  star = sink = metal = false;
}

// The tables a restart restores, as one process holds them.
struct SavedMesh {
  std::int32_t ngridmax, ncells, ngrid;
  std::vector<std::int32_t> son, flag1, cpu_map, father, nbor, next, prev, heads, tails, counts, stats;
  std::vector<double> xg, bound;
  std::vector<std::vector<std::int32_t>> active_grids;
};

SavedMesh save_mesh() {
  SavedMesh m;
  m.ngridmax = ngridmax;
  m.ngrid = ngrid_in_use;
  for (std::int32_t c = 1; c <= ncoarse; ++c) {
    m.son.push_back(son(c));
    m.flag1.push_back(flag1(c));
    m.cpu_map.push_back(cpu_map(c));
  }
  for (std::int32_t g = 1; g <= ngrid_in_use; ++g) {
    m.father.push_back(father(g));
    m.next.push_back(grid_next(g));
    m.prev.push_back(grid_prev(g));
    for (int d = 1; d <= 3; ++d) m.xg.push_back(xg(g, d));
    for (int f = 1; f <= 6; ++f) m.nbor.push_back(nbor(g, f));
    for (int ind = 1; ind <= 8; ++ind) {
      m.son.push_back(son(cell_index(ind, g)));
      m.flag1.push_back(flag1(cell_index(ind, g)));
      m.cpu_map.push_back(cpu_map(cell_index(ind, g)));
    }
  }
  for (int l = 1; l <= nlevelmax; ++l) {
    for (int p = 1; p <= ncpu; ++p) {
      m.heads.push_back(level_head(p, l));
      m.tails.push_back(level_tail(p, l));
      m.counts.push_back(level_count(p, l));
    }
    for (int r = 1; r <= 10; ++r) m.stats.push_back(level_stats(r, l));
    std::vector<std::int32_t> grids;
    for (int i = 1; i <= active(l).ngrid; ++i) grids.push_back(active(l).igrid(i));
    m.active_grids.push_back(grids);
  }
  if (!ordering_is("bisection"))
    for (int d = 0; d <= ndomain; ++d) m.bound.push_back(bound_key(d));
  else
    for (int p = 1; p <= ncpu; ++p)
      for (int k = 1; k <= 3; ++k) m.bound.push_back(bisec_box_min(p, k) + 10 * bisec_box_max(p, k));
  return m;
}

// A cell index of the saved layout in the layout of the run (ngridmax may differ).
std::int32_t moved_cell(std::int32_t c, std::int32_t old_ngridmax) {
  if (c <= ncoarse) return c;
  const std::int32_t q = (c - ncoarse - 1) / old_ngridmax;
  return ncoarse + q * ngridmax + (c - ncoarse - q * old_ngridmax);
}

struct RestartCase {
  const char* ordering;
  int extra_levels;
  int ngridmax;  // 0: the smallest that holds the grids of every process
  bool shrink;   // grids removed and the tables compacted before the snapshot
};

TEST_F(SnapshotTest, RestartRestoresEveryTable) {
  const RestartCase cases[] = {{"hilbert", 0, 3000, false}, {"hilbert", 2, 5000, false},
                               {"planar", 0, 2500, false},  {"bisection", 0, 3000, false},
                               {"hilbert", 0, 0, false},    {"hilbert", 1, 4000, true},
                               {"hilbert", 0, 0, true}};
  int number = 1;
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(std::string(c.ordering) + " extra levels " + std::to_string(c.extra_levels) +
                 " ngridmax " + std::to_string(c.ngridmax));
    build_state(c.ordering, 5, 3000, c.shrink);
    if (c.shrink) {
      const std::vector<std::string> faults = mesh_faults();
      ASSERT_TRUE(faults.empty()) << faults.front();
    }
    output_number = number;
    dump_all();
    const std::int32_t file_levels = nlevelmax;
    const SavedMesh before = save_mesh();
    deallocate_amr();
    MPI_Barrier(MPI_COMM_WORLD);

    // The restarting run: other values in every restored variable.
    std::int32_t run_ngridmax = c.ngridmax;
    if (run_ngridmax == 0)
      MPI_Allreduce(&before.ngrid, &run_ngridmax, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    set_mesh_params(2, file_levels + c.extra_levels, run_ngridmax, c.ordering);
    t = aexp = -1.0;
    nstep_coarse = nstep_fine = nstep_coarse_prev = -1;
    energy_ref = mass_sum_initial = mean_density = omega_m = h0 = -1.0;
    boxlen = 2.0;  // the file's boxlen replaces the parameter file's
    nrestart = number;
    init_amr();
    nrestart = 0;

    EXPECT_EQ(boxlen, 1.0);
    EXPECT_EQ(t, 0.25);
    EXPECT_EQ(aexp, 1.0);
    EXPECT_EQ(aexp_prev, 0.75);
    EXPECT_EQ(trestart, 0.25);
    EXPECT_EQ(nstep_coarse, 3);
    EXPECT_EQ(nstep_coarse_prev, 3);
    EXPECT_EQ(nstep_fine, 11);
    EXPECT_EQ(energy_ref, 1.5);
    EXPECT_EQ(mass_sum_initial, 2.5);
    EXPECT_EQ(mean_density, 0.125);
    EXPECT_EQ(omega_m, 0.3);
    EXPECT_EQ(h0, 70.0);
    EXPECT_EQ(boxlen_ini, 100.0);
    EXPECT_EQ(epot_integral, -0.5);
    EXPECT_EQ(output_number, number + 1);
    for (int l = 1; l <= nlevelmax; ++l) {
      EXPECT_EQ(level_dt(l), l <= file_levels ? 0.01 * l : 0.0);
      EXPECT_EQ(level_dt_prev(l), l <= file_levels ? 0.02 * l : 0.0);
    }

    EXPECT_EQ(ngrid_in_use, before.ngrid);
    EXPECT_EQ(free_count, ngridmax - before.ngrid);
    EXPECT_EQ(free_head, before.ngrid < ngridmax ? before.ngrid + 1 : 0);
    EXPECT_EQ(free_tail, before.ngrid < ngridmax ? ngridmax : 0);
    SavedMesh after = save_mesh();
    for (std::int32_t g = 1; g <= before.ngrid; ++g) {
      EXPECT_EQ(after.father[g - 1], moved_cell(before.father[g - 1], before.ngridmax)) << g;
      for (int f = 0; f < 6; ++f)
        EXPECT_EQ(after.nbor[6 * (g - 1) + f], moved_cell(before.nbor[6 * (g - 1) + f], before.ngridmax));
    }
    after.father = before.father;
    after.nbor = before.nbor;
    EXPECT_EQ(after.son, before.son);
    EXPECT_EQ(after.flag1, before.flag1);
    EXPECT_EQ(after.cpu_map, before.cpu_map);
    EXPECT_EQ(after.next, before.next);
    EXPECT_EQ(after.prev, before.prev);
    EXPECT_EQ(after.xg, before.xg);
    EXPECT_EQ(after.bound, before.bound);
    // Lists and statistics of the file's levels; the extra levels are empty.
    const std::size_t nl = static_cast<std::size_t>(ncpu) * file_levels;
    EXPECT_EQ(std::vector<std::int32_t>(after.heads.begin(), after.heads.begin() + nl), before.heads);
    EXPECT_EQ(std::vector<std::int32_t>(after.counts.begin(), after.counts.begin() + nl), before.counts);
    EXPECT_EQ(std::vector<std::int32_t>(after.tails.begin(), after.tails.begin() + nl), before.tails);
    EXPECT_EQ(std::vector<std::int32_t>(after.stats.begin(), after.stats.begin() + 10 * file_levels),
              before.stats);
    for (std::size_t k = nl; k < after.counts.size(); ++k) EXPECT_EQ(after.counts[k], 0);
    for (int l = 1; l <= file_levels; ++l) EXPECT_EQ(after.active_grids[l - 1], before.active_grids[l - 1]);
    const std::vector<std::string> faults = mesh_faults();
    EXPECT_TRUE(faults.empty()) << faults.front();

    // With every slot in use the free list is empty, and a destroyed grid starts it again.
    if (free_count == 0) {
      // A grid of the finest level of this process: a leaf.
      int level = nlevelmax;
      while (level > 1 && level_count(myid, level) == 0) --level;
      const std::int32_t g = level_tail(myid, level);
      ASSERT_GT(g, 0);
      BatchVector<std::int32_t> cell;
      cell(1) = father(g);
      kill_grid(cell, level, 1, 0, false);
      EXPECT_EQ(free_head, g);
      EXPECT_EQ(free_tail, g);
      EXPECT_EQ(free_count, 1);
      EXPECT_EQ(grid_next(g), 0);
    }
    deallocate_amr();
    ++number;
  }
}

TEST_F(SnapshotTest, RestartFindsItsPlaceInTheSchedule) {
  struct Case {
    std::vector<double> tout, aout;
    double delta_tout;
    int index;
    double tout_next;
  };
  // t = 0.25 and aexp = 1 at the snapshot.
  const Case cases[] = {
      {{0.5, 1.0}, {}, huge_real, 1, huge_real},   // t before tout(1)
      {{0.1, 0.2, 0.3}, {}, 0.1, 3, 0.3},          // the first entry after t
      {{0.1, 0.2}, {}, huge_real, 3, huge_real},   // past the list: the first unset entry
      {{}, {0.5, 2.0}, huge_real, 2, huge_real},   // expansion factors when no time is set
  };
  int number = 1;
  for (const Case& c : cases) {
    build_state("hilbert", 3, 500);
    output_number = number;
    dump_all();
    deallocate_amr();
    MPI_Barrier(MPI_COMM_WORLD);
    set_mesh_params(2, 3, 500);
    tout.fill(huge_real);
    aout.fill(huge_real);
    for (std::size_t i = 0; i < c.tout.size(); ++i) tout(static_cast<int>(i) + 1) = c.tout[i];
    for (std::size_t i = 0; i < c.aout.size(); ++i) aout(static_cast<int>(i) + 1) = c.aout[i];
    delta_tout = c.delta_tout;
    delta_aout = huge_real;
    nrestart = number;
    init_amr();
    nrestart = 0;
    EXPECT_EQ(output_index, c.index) << number;
    EXPECT_DOUBLE_EQ(tout_next, c.tout_next) << number;
    EXPECT_EQ(aout_next, huge_real);
    deallocate_amr();
    ++number;
  }
}

}  // namespace
}  // namespace orvane::test
