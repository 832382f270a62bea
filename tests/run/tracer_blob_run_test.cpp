// The example namelist/tracer_blob.nml (Monte-Carlo tracers made in place in a dense ball
// carried by a uniform flow on a refined mesh, load balanced) on 1, 2 and 4 processes with
// nremap 1 to 3: the tracer counts of the log add up to the gas mass over tracer_mass, every
// snapshot holds exactly those tracers once each, at the centre of a leaf cell of a level from
// levelmin to levelmax inside the box, the cell that their partp names in the mesh of the
// process whose file holds them; their mean displacement is the flow's v t; the gas has no mass
// flux across the flow and no tracer leaves its column of base cells. A restart from a middle
// snapshot writes the same particle files as the run straight on; one with MC_tracer switched
// off stops at the random states, one with a star tracer whose star is missing at its link; 1
// and 4 threads write the same particle and fluid files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int levelmin = 4, levelmax = 6;
constexpr double tracer_mass = 1e-4;

// The example with `nremap`; `small` takes a mesh of levels 3 to 5 and five times fewer tracers,
// enough for the checks that compare runs.
std::string blob_params(int nremap, const std::string& extra_run = "", bool small = false) {
  std::string text = file_bytes(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "tracer_blob.nml");
  auto edit = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  edit("nremap=2", "nremap=" + std::to_string(nremap) + "\n" + extra_run);
  if (small) {
    edit("levelmin=4", "levelmin=3");
    edit("levelmax=6", "levelmax=5");
    edit("tracer_mass=1e-4", "tracer_mass=5e-4");
  }
  // Conservative variables in the snapshots: a restart reads the gas back bit for bit.
  edit("foutput=1000", "foutput=10\nwrite_conservative=.true.\nread_conservative=.true.");
  return text;
}

// Sum of the "ntracer=" counts of the log.
long logged_tracers(const std::string& log) {
  long sum = 0;
  for (const std::string& line : lines_of(log))
    if (line.rfind("ntracer=", 0) == 0) sum += std::stol(line.substr(8, 15));
  return sum;
}

int snapshot_count(const fs::path& dir) {
  int n = 0;
  char name[32];
  for (;; ++n) {
    std::snprintf(name, sizeof name, "output_%05d", n + 1);
    if (!fs::exists(dir / name)) return n;
  }
}

// Whether x (box units) is the centre of a cell of one of the levels levelmin..levelmax.
bool on_a_centre(const double x[3]) {
  for (int l = levelmin; l <= levelmax; ++l) {
    bool centre = true;
    for (int d = 0; d < 3; ++d) {
      const double u = x[d] * std::ldexp(1.0, l) - 0.5;
      centre = centre && x[d] >= 0.0 && x[d] < 1.0 && u == std::floor(u);
    }
    if (centre) return true;
  }
  return false;
}

double short_way(double d) { return d - std::round(d); }

// The base-mesh column (index along one axis) of a position in the unit box.
int column(double x) { return static_cast<int>(std::floor(x * (1 << levelmin))); }

// Centres (user units) of the leaf cells of the grids of process p in snapshot `number`, by cell
// index, from its mesh file (a base mesh of one cell, so the index of cell ind of grid slot g
// is 1 + (ind - 1) ngridmax + g).
std::map<int, std::array<double, 3>> cell_centres(const fs::path& dir, int number, int p,
                                                      int nproc) {
  char name[64];
  std::snprintf(name, sizeof name, "output_%05d/amr_%05d.out%05d", number, number, p);
  RecordReader amr((dir / name).string());
  for (int r = 1; r <= 4; ++r) amr.skip();
  const int ngridmax = amr.read<std::int32_t>();
  for (int r = 6; r <= 21; ++r) amr.skip();
  std::vector<std::int32_t> count(static_cast<std::size_t>(nproc) * levelmax);
  amr.read_array(count.data(), count.size());
  for (int r = 23; r <= 29; ++r) amr.skip();
  std::map<int, std::array<double, 3>> centres;
  for (int l = 1; l <= levelmax; ++l)
    for (int b = 1; b <= nproc; ++b) {
      const std::size_t n = count[static_cast<std::size_t>(b - 1) + nproc * (l - 1)];
      if (n == 0) continue;
      std::vector<std::int32_t> slot(n);
      std::vector<double> xg[3];
      amr.read_array(slot.data(), n);
      amr.skip();
      amr.skip();
      for (auto& x : xg) {
        x.resize(n);
        amr.read_array(x.data(), n);
      }
      for (int r = 0; r < 7; ++r) amr.skip();
      std::vector<std::int32_t> son[8];
      for (auto& s : son) {
        s.resize(n);
        amr.read_array(s.data(), n);
      }
      for (int r = 0; r < 16; ++r) amr.skip();
      for (std::size_t i = 0; i < n; ++i)
        for (int ind = 0; ind < 8; ++ind) {
          if (son[ind][i] != 0) continue;
          std::array<double, 3> x;
          for (int d = 0; d < 3; ++d)
            x[d] = xg[d][i] + (((ind >> d) & 1) - 0.5) * std::ldexp(1.0, -l);
          centres[1 + ind * ngridmax + slot[i]] = x;
        }
    }
  return centres;
}

// Tracers of snapshot `number` whose partp does not name the leaf cell at their position in the
// mesh of the process whose file holds them.
long misnamed_cells(const fs::path& dir, int number, int nproc) {
  const auto records = read_snapshot_records(dir, number, nproc);
  long wrong = 0;
  std::size_t next = 0;
  for (int p = 1; p <= nproc; ++p) {
    char name[64];
    std::snprintf(name, sizeof name, "output_%05d/part_%05d.out%05d", number, number, p);
    RecordReader part((dir / name).string());
    part.skip();
    part.skip();
    const std::size_t n = part.read<std::int32_t>();
    const auto centres = cell_centres(dir, number, p, nproc);
    for (std::size_t k = next; k < next + n && k < records.size(); ++k) {
      const Record& rec = records[k].second;
      const auto at = centres.find(rec.partp);
      wrong += at == centres.end() || at->second[0] != rec.p.x[0] ||
                       at->second[1] != rec.p.x[1] || at->second[2] != rec.p.x[2]
                   ? 1
                   : 0;
    }
    next += n;
  }
  return wrong;
}

struct BlobCase {
  const char* program;
  int nproc, nthreads, nremap;
};

class TracerBlob : public testing::TestWithParam<BlobCase> {};

TEST_P(TracerBlob, TracersFollowTheGasOnCellCentres) {
  const BlobCase c = GetParam();
  ScratchDirectory dir("tracer_blob");
  dir.write("tracer_blob.nml", blob_params(c.nremap));
  const auto r = run_orvane(c.program, c.nproc, {"tracer_blob.nml"}, dir.path(), c.nthreads);
  ASSERT_EQ(r.status, 0) << r.output;

  // Gas mass: the box at density 1 and the ball of radius 0.15 ten times denser; the mesh
  // samples the ball's edge, within 2 % of it.
  const double gas = 1.0 + 9.0 * 4.0 / 3.0 * M_PI * std::pow(0.15, 3);
  const long made = logged_tracers(r.output);
  EXPECT_NEAR(made * tracer_mass / gas, 1.0, 0.02) << made;

  const int nsnap = snapshot_count(dir.path());
  ASSERT_GE(nsnap, 4);
  int repeats = 0;
  std::map<int, Record> previous = read_snapshot(dir.path(), 1, c.nproc, repeats), first = previous;
  std::map<int, double> along;  // displacement along the flow, summed snapshot by snapshot
  for (int number = 1; number <= nsnap; ++number) {
    SCOPED_TRACE("snapshot " + std::to_string(number));
    const auto now = read_snapshot(dir.path(), number, c.nproc, repeats);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(static_cast<long>(now.size()), made);
    long off_centre = 0, left_column = 0;
    double widest = 0.0, square = 0.0, sum[2] = {0.0, 0.0};
    for (const auto& [id, rec] : now) {
      ASSERT_EQ(rec.family, 0) << id;
      ASSERT_EQ(previous.count(id), 1u) << id;
      if (!on_a_centre(rec.p.x)) ++off_centre;
      along[id] += short_way(rec.p.x[0] - previous.at(id).p.x[0]);
      bool moved_column = false;
      for (int d = 1; d < 3; ++d) {
        const double drift = short_way(rec.p.x[d] - first.at(id).p.x[d]);
        widest = std::max(widest, std::fabs(drift));
        square += drift * drift;
        sum[d - 1] += drift;
        moved_column = moved_column || column(rec.p.x[d]) != column(first.at(id).p.x[d]);
      }
      left_column += moved_column ? 1 : 0;
    }
    EXPECT_EQ(off_centre, 0);
    EXPECT_EQ(misnamed_cells(dir.path(), number, c.nproc), 0);
    // The gas's own mass flux across the flow, in every leaf cell (the files hold rho v).
    double gas_flux = 0.0;
    const Layout layout{c.nproc, levelmax, 0, {0, 0, 0}, 1.0};
    for (const Cell& cell : read_cells(dir.path(), number, layout))
      gas_flux = std::max({gas_flux, std::fabs(cell.v), std::fabs(cell.w)});
    const double t = snapshot_time(dir.path(), number);
    const double rms = std::sqrt(square / (2.0 * made)), mean_y = sum[0] / made,
                 mean_z = sum[1] / made;
    std::printf("snapshot %d, t = %.4f: gas |rho v_y|, |rho v_z| <= %.2e; tracers across the "
                "flow: mean %.2e, %.2e, rms %.3e, largest %.4f (%.3f base cells), %ld left "
                "their base column\n",
                number, t, gas_flux, mean_y, mean_z, rms, widest, widest * (1 << levelmin),
                left_column);
    // The uniform flow carries the ball without any transverse gas flux (round-off only), so no
    // tracer may jump across it: each stays in its column of base cells. Inside that column the
    // refinement hook deals it among the children and the destruction hook gathers it at the
    // parent's centre, which moves it across by up to 3/4 of a base cell, with no mean drift
    // (to 5 standard errors), like the gas.
    EXPECT_LT(gas_flux, 1e-12);
    EXPECT_EQ(left_column, 0);
    EXPECT_LE(std::fabs(mean_y), 5.0 * rms / std::sqrt(made));
    EXPECT_LE(std::fabs(mean_z), 5.0 * rms / std::sqrt(made));
    previous = now;
  }
  double mean = 0.0;
  for (const auto& [id, x] : along) mean += x;
  mean /= static_cast<double>(along.size());
  const double vt = snapshot_time(dir.path(), nsnap) - snapshot_time(dir.path(), 1);
  EXPECT_NEAR(mean / vt, 1.0, 0.01) << mean << " " << vt;
}

INSTANTIATE_TEST_SUITE_P(ProcessCounts, TracerBlob,
                         testing::Values(BlobCase{ORVANE_THREADED_EXE, 1, 1, 1},
                                         BlobCase{ORVANE_THREADED_EXE, 2, 2, 2},
                                         BlobCase{ORVANE_FLAT_EXE, 4, 1, 3}));

// Files of snapshot `number` of every process, by name.
std::map<std::string, std::string> part_files(const fs::path& dir, int number, int nproc) {
  std::map<std::string, std::string> out;
  for (int p = 1; p <= nproc; ++p) {
    char name[64];
    std::snprintf(name, sizeof name, "output_%05d/part_%05d.out%05d", number, number, p);
    out[name] = file_bytes(dir / name);
    EXPECT_FALSE(out[name].empty()) << name;
  }
  return out;
}

TEST(TracerBlobRestart, RestartFromAMiddleSnapshotKeepsTheTracersBitForBit) {
  constexpr int nproc = 2;
  ScratchDirectory straight("tracer_blob_straight"), again("tracer_blob_again");
  straight.write("tracer_blob.nml", blob_params(1, "", true));
  auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml"}, straight.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  const int nsnap = snapshot_count(straight.path());
  ASSERT_GE(nsnap, 4);
  const int middle = nsnap / 2;
  again.write("tracer_blob.nml", blob_params(1, "", true));
  char name[32];
  std::snprintf(name, sizeof name, "output_%05d", middle);
  fs::copy(straight.path() / name, again.path() / name, fs::copy_options::recursive);
  r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml", std::to_string(middle)},
                 again.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  // Positions, identities, partp and each process's tracer_seed (record 4) are all in the files.
  for (int number = middle + 1; number <= nsnap; ++number)
    EXPECT_TRUE(part_files(straight.path(), number, nproc) ==
                part_files(again.path(), number, nproc))
        << "snapshot " << number;

  // A restart whose MC_tracer differs from the writer's stops at record 4 (the random states).
  ScratchDirectory other("tracer_blob_other");
  std::string params = blob_params(1, "", true);
  params.replace(params.find("MC_tracer=.true."), 16, "MC_tracer=.false.");
  other.write("tracer_blob.nml", params);
  fs::copy(straight.path() / name, other.path() / name, fs::copy_options::recursive);
  r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml", std::to_string(middle)},
                 other.path(), 1);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(std::string("Error reading file ") + name + "/part_"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(", record 4: expected 16 bytes, found 32"), std::string::npos)
      << r.output;

  // A star tracer whose star is not among the particles stops the restart: the first particle
  // of process 1's file made a star tracer (family -2, the first byte of record 18).
  ScratchDirectory orphan("tracer_blob_orphan");
  orphan.write("tracer_blob.nml", blob_params(1, "", true));
  fs::copy(straight.path() / name, orphan.path() / name, fs::copy_options::recursive);
  char part[64];
  std::snprintf(part, sizeof part, "%s/part_%05d.out00001", name, middle);
  std::string bytes = file_bytes(orphan.path() / part);
  std::size_t at = 0;
  for (int record = 1; record < 18 && at + 4 <= bytes.size(); ++record) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at, 4);
    if (record == 3) {  // the particle count
      std::int32_t count = 0;
      std::memcpy(&count, bytes.data() + at + 4, 4);
      ASSERT_GT(count, 0);
    }
    at += 8 + size;
  }
  ASSERT_LT(at + 4, bytes.size());
  ASSERT_EQ(bytes[at + 4], 0);  // a gas tracer
  bytes[at + 4] = static_cast<char>(-2);
  std::ofstream(orphan.path() / part, std::ios::binary) << bytes;
  r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml", std::to_string(middle)},
                 orphan.path(), 1);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("An error occured while loading star tracers. Aborting."),
            std::string::npos)
      << r.output;
}

// Own leaf cells of `level` of each process in snapshot `number` of the small blob.
std::vector<long> leaf_cells_per_process(const fs::path& dir, int number, int nproc, int level) {
  std::vector<long> count(nproc, 0);
  const Layout layout{nproc, levelmax - 1, 0, {0, 0, 0}, 1.0};
  const auto header = [&](RecordReader& hydro) {
    for (int r = 0; r < 6; ++r) hydro.skip();
  };
  for (int p = 1; p <= nproc; ++p)
    walk_leaf_cells(dir, number, p, layout, "hydro", 5, header,
                    [&](int l, const double*, const auto&, std::int32_t) {
                      if (l == level) ++count[p - 1];
                    });
  return count;
}

// The tracer term of the load-balance cost (tracer_first_balance_part_per_cell added to every
// leaf cell from tracer_first_balance_levelmin on): a fresh start turns it off whatever the
// parameter file says (the files are those of a run without it); a restart keeps the file's
// setting, so the balancer then shares out the cells of the finest level, which the term makes
// by far the dearest, evenly between the processes.
TEST(TracerBlobBalance, TheTracerTermOfTheCostCountsOnlyAfterARestart) {
  constexpr int nproc = 2;
  const std::string term =
      "tracer_first_balance_part_per_cell=100000\ntracer_first_balance_levelmin=5\n";
  auto with_term = [&term](std::string text) {
    text.insert(text.find("MC_tracer=.true.\n"), term);
    return text;
  };
  ScratchDirectory plain("tracer_balance_plain"), fresh("tracer_balance_fresh"),
      again("tracer_balance_again");
  plain.write("tracer_blob.nml", blob_params(1, "", true));
  fresh.write("tracer_blob.nml", with_term(blob_params(1, "", true)));
  for (const ScratchDirectory* dir : {&plain, &fresh}) {
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml"}, dir->path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const int nsnap = snapshot_count(plain.path());
  ASSERT_GE(nsnap, 4);
  for (int number = 1; number <= nsnap; ++number)
    EXPECT_TRUE(part_files(plain.path(), number, nproc) == part_files(fresh.path(), number, nproc))
        << "snapshot " << number;

  const int middle = nsnap / 2;
  char name[32];
  std::snprintf(name, sizeof name, "output_%05d", middle);
  fs::copy(plain.path() / name, again.path() / name, fs::copy_options::recursive);
  again.write("tracer_blob.nml", with_term(blob_params(1, "", true)));
  const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml", std::to_string(middle)},
                            again.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  long widest_without = 0;
  for (int number = middle + 1; number <= nsnap; ++number) {
    const auto without = leaf_cells_per_process(plain.path(), number, nproc, levelmax - 1);
    const auto with = leaf_cells_per_process(again.path(), number, nproc, levelmax - 1);
    std::printf("snapshot %d: level-%d leaf cells per process %ld, %ld without the term, %ld, %ld "
                "with it\n",
                number, levelmax - 1, without[0], without[1], with[0], with[1]);
    // Even to one grid's eight cells with the term.
    EXPECT_LE(std::labs(with[0] - with[1]), 8) << "snapshot " << number;
    widest_without = std::max(widest_without, std::labs(without[0] - without[1]));
  }
  // Without it the balancer weighs every cell alike and the finest level's share is uneven.
  EXPECT_GT(widest_without, 8);
}

// On the refined, load-balanced mesh of the small blob, 1 and 4 threads write the same particle
// and fluid files.
TEST(TracerBlobThreads, OneAndFourThreadsWriteTheSameTracers) {
  constexpr int nproc = 2;
  const std::string params = blob_params(2, "", true);
  std::map<std::string, std::string> first;
  for (const int threads : {1, 4}) {
    ScratchDirectory dir("tracer_blob_threads");
    dir.write("tracer_blob.nml", params);
    const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"tracer_blob.nml"}, dir.path(), threads);
    ASSERT_EQ(r.status, 0) << r.output;
    const int nsnap = snapshot_count(dir.path());
    ASSERT_GE(nsnap, 3);
    std::map<std::string, std::string> files;
    for (int number = 1; number <= nsnap; ++number) {
      const auto f = part_files(dir.path(), number, nproc);
      files.insert(f.begin(), f.end());
      for (int p = 1; p <= nproc; ++p) {
        char name[64];
        std::snprintf(name, sizeof name, "output_%05d/hydro_%05d.out%05d", number, number, p);
        files[name] = file_bytes(dir.path() / name);
      }
    }
    if (first.empty()) {
      first = files;
    } else {
      for (const auto& [name, bytes] : files) EXPECT_TRUE(bytes == first[name]) << name;
    }
  }
}

// A uniform flow along x through a static cube refined from level 4 to 5 (m_refine 0 inside the
// refinement region): every cell starts with exactly gas mass / tracer_mass tracers (16 in a
// coarse cell, 2 in a fine one), and as the flow carries them through the cube the fine cells,
// those beside coarser cells too, keep their share of the tracers (chi-square at 1 %).
TEST(TracerPatch, TracersPerCellFollowTheGasThroughARefinedPatch) {
  const std::string params =
      "&RUN_PARAMS\nhydro=.true.\npic=.true.\ntracer=.true.\nnremap=0\nnsubcycle=2*2\n/\n"
      "&AMR_PARAMS\nlevelmin=4\nlevelmax=5\nngridmax=20000\nnpartmax=80000\n/\n"
      "&TRACER_PARAMS\nMC_tracer=.true.\ntracer_feed_fmt='inplace'\ntracer_mass=1.52587890625e-"
      "05\n/\n"
      "&OUTPUT_PARAMS\nfoutput=1000\ntout=0.25,0.5\n/\n"
      "&INIT_PARAMS\nnregion=1\nregion_type='square'\nx_center=0.5\ny_center=0.5\nz_center=0.5\n"
      "length_x=10.0\nlength_y=10.0\nlength_z=10.0\nd_region=1.0\nu_region=1.0\np_region=1.0\n/\n"
      "&REFINE_PARAMS\nx_refine=0.5\ny_refine=0.5\nz_refine=0.5\nr_refine=0.2\nexp_refine=10.0\n"
      "m_refine=0.0\n/\n&HYDRO_PARAMS\ngamma=1.4\n/\n";
  constexpr int nproc = 2;
  ScratchDirectory dir("tracer_patch");
  dir.write("patch.nml", params);
  const auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"patch.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  using Cell = std::array<int, 3>;
  auto level_of = [](const double x[3]) {
    for (int l = 4; l <= 5; ++l) {
      bool centre = true;
      for (int d = 0; d < 3; ++d) {
        const double u = x[d] * (1 << l) - 0.5;
        centre = centre && u == std::floor(u);
      }
      if (centre) return l;
    }
    return 0;
  };
  auto cell_of = [](const double x[3], int l) {
    return Cell{static_cast<int>(x[0] * (1 << l)), static_cast<int>(x[1] * (1 << l)),
                static_cast<int>(x[2] * (1 << l))};
  };
  // The cells of the patch from the start, where each holds exactly its share.
  int repeats = 0;
  std::map<Cell, int> fine;
  long coarse_tracers = 0;
  for (const auto& [id, rec] : read_snapshot(dir.path(), 1, nproc, repeats)) {
    const int l = level_of(rec.p.x);
    ASSERT_GT(l, 0) << id;
    if (l == 5)
      ++fine[cell_of(rec.p.x, 5)];
    else
      ++coarse_tracers;
  }
  for (const auto& [cell, n] : fine) ASSERT_EQ(n, 2);
  ASSERT_GT(fine.size(), 1000u);
  // Fine cells beside a coarser one.
  std::map<Cell, bool> border;
  for (const auto& [cell, n] : fine)
    for (int a = 0; a < 3; ++a)
      for (int side : {-1, 1}) {
        Cell q = cell;
        q[a] = (q[a] + side + 32) % 32;
        if (!fine.count(q)) border[cell] = true;
      }
  const double total = 2.0 * fine.size() + coarse_tracers;
  for (int number = 2; number <= 3; ++number) {
    long in_fine = 0, in_border = 0, elsewhere = 0;
    for (const auto& [id, rec] : read_snapshot(dir.path(), number, nproc, repeats)) {
      const int l = level_of(rec.p.x);
      ASSERT_GT(l, 0) << id;
      if (l == 4) {
        ++elsewhere;
        continue;
      }
      const Cell c = cell_of(rec.p.x, 5);
      ASSERT_TRUE(fine.count(c)) << id;
      ++in_fine;
      in_border += border.count(c) ? 1 : 0;
    }
    // Two categories each time: (fine, coarse) and (fine beside coarse, the rest).
    auto chi = [total](double observed, double expected) {
      const double rest = total - expected;
      return (observed - expected) * (observed - expected) / expected +
             (observed - expected) * (observed - expected) / rest;
    };
    const double ef = 2.0 * fine.size(), eb = 2.0 * border.size();
    std::printf(
        "snapshot %d: tracers / gas %.4f in fine cells, %.4f in those beside coarser cells, "
        "%.4f in coarse cells\n",
        number, in_fine / ef, in_border / eb, elsewhere / (total - ef));
    EXPECT_LT(chi(in_fine, ef), 6.635) << in_fine << " / " << ef;
    EXPECT_LT(chi(in_border, eb), 6.635) << in_border << " / " << eb;
  }
}

}  // namespace
}  // namespace orvane::test
