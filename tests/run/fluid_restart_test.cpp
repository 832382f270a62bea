// The fluid restart end to end: the Sedov example run 4 coarse steps straight on and run 2 steps,
// stopped and restarted for 2 more, writes the same mesh and fluid files (bit for bit with
// conservative variables, to round-off with primitive ones); the merger example with gravity,
// with and without its particle galaxies, restarted after one step writes the same mesh, gravity,
// fluid and particle files bit for bit; restarts from fluid files that do not fit the run, are
// missing or short stop with the file named; the merger example runs; and a run starts from
// grafic files of two levels, or stops when the finer files do not cover its grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "support/record_file.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) { return file_bytes(p); }

// `text` with `key` followed by the given lines inserted after the first line holding `key`.
std::string insert_after(std::string text, const std::string& key, const std::string& lines) {
  const std::size_t at = text.find(key);
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const std::size_t eol = text.find('\n', at);
  return text.insert(eol + 1, lines);
}

// The example parameter file `name` with the first occurrence of each `from` replaced by its `to`.
std::string example(const std::string& name, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::string text = file_text(fs::path(ORVANE_SOURCE_DIR) / "namelist" / name);
  for (const auto& [from, to] : changes) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

std::string with_conservative_files(const std::string& text, bool conservative) {
  const std::string flag = conservative ? ".true." : ".false.";
  return insert_after(text, "&OUTPUT_PARAMS", "write_conservative=" + flag + "\nread_conservative=" + flag + "\n");
}

// The Sedov example on a 16^3 base mesh refined to level 5, stopping after 4 coarse steps with a
// snapshot at steps 0, 2 and 4.
std::string sedov(bool conservative, const std::string& extra_run) {
  std::string text = example("sedov3d.nml", {{"levelmin=5", "levelmin=4"},
                                             {"levelmax=7", "levelmax=5"},
                                             {"ngridmax=60000", "ngridmax=20000"},
                                             {"foutput=1000", "foutput=2"}});
  text = insert_after(text, "&RUN_PARAMS", "nstepmax=4\n" + extra_run);
  return with_conservative_files(text, conservative);
}

// The merger example on a 32^3 base mesh refined to level 7, one sub-step per level, stopping
// after 4 coarse steps with a snapshot at every step (snapshot n at step n-1), with conservative
// fluid files; `pic` keeps the particle galaxies.
std::string merger(bool pic, const std::string& extra_run) {
  std::string text = example("merger.nml", {{"pic=.true.", pic ? "pic=.true." : "pic=.false."},
                                            {"nsubcycle=3*2", "nsubcycle=3*1"},
                                            {"levelmin=6", "levelmin=5"},
                                            {"ngridmax=200000", "ngridmax=30000"},
                                            {"nparttot=200000", "nparttot=10000"},
                                            {"tout=4.0,8.0,12.0", "tout=50.0\nfoutput=1"}});
  text = insert_after(text, "&RUN_PARAMS", "nstepmax=4\n" + extra_run);
  return with_conservative_files(text, true);
}

// A particle disc of n particles and total mass m (10^9 solar masses) in its own frame: surface
// density exponential over 3 kpc, cut at 10 kpc, 0.3 kpc thick, on circular orbits of
// v(r) = 200 r / sqrt(r^2 + 1) km/s, the rotation curve that merger_files writes.
std::vector<Particle> particle_disc(int n, double m, unsigned seed) {
  unsigned s = seed;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return (static_cast<double>(s >> 8) + 0.5) / 16777216.0;
  };
  std::vector<Particle> out;
  while (static_cast<int>(out.size()) < n) {
    const double r = -3.0 * std::log(next() * next());
    if (r >= 10.0) continue;
    const double angle = 6.283185307179586 * next(), v = 200.0 * r / std::sqrt(r * r + 1.0);
    Particle p{{r * std::cos(angle), r * std::sin(angle), 0.3 * (2.0 * next() - 1.0)},
               {-v * std::sin(angle), v * std::cos(angle), 0.0},
               m / n};
    out.push_back(p);
  }
  return out;
}

// The rotation curves and the particle galaxies (n particles each) the merger example reads.
void merger_files(const ScratchDirectory& dir, int n) {
  std::ostringstream curve;
  curve.precision(17);
  for (int i = 0; i <= 160; ++i) {
    const double r = 0.5 * i;
    curve << r << " " << 200.0 * r / std::sqrt(r * r + 1.0) << "\n";
  }
  dir.write("Vcirc1.dat", curve.str());
  dir.write("Vcirc2.dat", curve.str());
  fs::create_directories(dir.path() / "ics");
  write_galaxy(dir.path() / "ics/ic_part1", particle_disc(n, 50.0, 1));
  write_galaxy(dir.path() / "ics/ic_part2", particle_disc(n, 25.0, 2));
}

// Every record of a fluid file as raw bytes.
std::vector<std::string> records(const fs::path& p) {
  RecordReader in(p.string());
  std::vector<std::string> out;
  const auto size = fs::file_size(p);
  std::uintmax_t done = 0;
  while (done < size) {
    std::string r(in.peek_size(), '\0');
    in.read_bytes(r.data(), r.size());
    done += r.size() + 8;
    out.push_back(std::move(r));
  }
  return out;
}

// The largest difference between the reals of two files of the same record layout, relative to
// the largest magnitude in their record (4-byte records must agree); -1 when the layouts differ.
double largest_difference(const fs::path& a, const fs::path& b) {
  const auto ra = records(a), rb = records(b);
  if (ra.size() != rb.size()) return -1.0;
  double worst = 0.0;
  for (std::size_t k = 0; k < ra.size(); ++k) {
    if (ra[k].size() != rb[k].size()) return -1.0;
    if (ra[k].size() == 4) {
      if (ra[k] != rb[k]) return -1.0;
      continue;
    }
    const std::size_t n = ra[k].size() / 8;
    std::vector<double> va(n), vb(n);
    std::memcpy(va.data(), ra[k].data(), 8 * n);
    std::memcpy(vb.data(), rb[k].data(), 8 * n);
    double scale = 1e-300;
    for (std::size_t i = 0; i < n; ++i) scale = std::max({scale, std::fabs(va[i]), std::fabs(vb[i])});
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(va[i] - vb[i]) / scale);
  }
  return worst;
}

// Runs the parameter file `name` on one thread: with the text `first` in `straight`, which must
// write snapshot `last`; then with the text `again` in `restarted` from a copy of the straight
// run's snapshot 2.
void run_and_restart(const ScratchDirectory& straight, const ScratchDirectory& restarted, const std::string& name,
                     const std::string& first, const std::string& again, int nproc, int last) {
  straight.write(name, first);
  auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {name}, straight.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(straight.path() / ("output_0000" + std::to_string(last))));
  fs::copy(straight.path() / "output_00002", restarted.path() / "output_00002", fs::copy_options::recursive);
  restarted.write(name, again);
  r = run_orvane(ORVANE_THREADED_EXE, nproc, {name}, restarted.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(FluidRestart, SedovRestartedAfterTwoStepsWritesTheSameFiles) {
  struct Case {
    bool conservative;
    int nproc;
  };
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(std::string(c.conservative ? "conservative" : "primitive") + " on " + std::to_string(c.nproc));
    ScratchDirectory straight("fluid_restart_straight"), restarted("fluid_restart_again");
    ASSERT_NO_FATAL_FAILURE(run_and_restart(straight, restarted, "sedov.nml", sedov(c.conservative, ""),
                                            sedov(c.conservative, "nrestart=2\n"), c.nproc, 3));
    for (int p = 1; p <= c.nproc; ++p) {
      const std::string cpu = "0000" + std::to_string(p);
      const fs::path a = straight.path() / "output_00003", b = restarted.path() / "output_00003";
      for (const std::string& name : {"amr_00003.out" + cpu, "hydro_00003.out" + cpu}) {
        SCOPED_TRACE(name);
        if (c.conservative) {
          EXPECT_TRUE(file_text(a / name) == file_text(b / name));
        } else {
          // Velocities and pressures rebuilt into momenta and energies round off.
          const double diff = largest_difference(a / name, b / name);
          EXPECT_GE(diff, 0.0) << "layouts differ";
          EXPECT_LE(diff, 1e-12);
        }
      }
    }
    if (c.conservative) {
      EXPECT_EQ(file_text(straight.path() / "output_00003/info_00003.txt"),
                file_text(restarted.path() / "output_00003/info_00003.txt"));
    }
  }
}

// Gravity above levelmin is solved by multigrid on levels 6 and 7 in every step; no load balance
// runs in these 4 steps, so nothing but the restart itself renews the mesh's scratch flags.
TEST(FluidRestart, MergerRestartedAfterOneStepWritesTheSameFiles) {
  struct Case {
    bool pic;
    int nproc;
  };
  for (const Case c : {Case{false, 1}, Case{false, 2}, Case{true, 1}, Case{true, 2}}) {
    SCOPED_TRACE(std::string(c.pic ? "gas and particles" : "gas") + " on " + std::to_string(c.nproc));
    ScratchDirectory straight("merger_restart_straight"), restarted("merger_restart_again");
    merger_files(straight, 1000);
    merger_files(restarted, 1000);
    ASSERT_NO_FATAL_FAILURE(run_and_restart(straight, restarted, "merger.nml", merger(c.pic, ""),
                                            merger(c.pic, "nrestart=2\n"), c.nproc, 5));
    for (int n = 3; n <= 5; ++n) {
      const std::string out = "output_0000" + std::to_string(n), num = "0000" + std::to_string(n);
      std::vector<std::string> names = {"info_" + num + ".txt", "safe_mode_" + num + ".txt"};
      for (int p = 1; p <= c.nproc; ++p)
        for (const std::string kind : {"amr", "grav", "hydro", "part"})
          if (kind != "part" || c.pic) names.push_back(kind + "_" + num + ".out0000" + std::to_string(p));
      for (const std::string& name : names) {
        SCOPED_TRACE(out + "/" + name);
        const std::string bytes = file_text(straight.path() / out / name);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == file_text(restarted.path() / out / name));
      }
    }
  }
}

TEST(FluidRestart, RefusesFluidFilesThatDoNotFit) {
  ScratchDirectory dir("fluid_restart_refusals");
  dir.write("sedov.nml", sedov(true, ""));
  const auto w = run_orvane(ORVANE_THREADED_EXE, 2, {"sedov.nml"}, dir.path(), 1);
  ASSERT_EQ(w.status, 0) << w.output;
  const fs::path file = dir.path() / "output_00002/hydro_00002.out00002";
  const std::string whole = file_text(file);

  // Written without the equilibrium arrays, read with them: 5 - 2 variables.
  std::string text = insert_after(sedov(true, "nrestart=2\n"), "&HYDRO_PARAMS", "strict_equilibrium=1\n");
  dir.write("restart.nml", text);
  auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"restart.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find(" File hydro.tmp is not compatible\n Found   = 3\n Expected= 5\n"), std::string::npos)
      << r.output;

  // A file cut inside its records, and no file at all: the file is named.
  dir.write("restart.nml", sedov(true, "nrestart=2\n"));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  r = run_orvane(ORVANE_THREADED_EXE, 2, {"restart.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("output_00002/hydro_00002.out00002, record"), std::string::npos) << r.output;
  fs::remove(file);
  r = run_orvane(ORVANE_THREADED_EXE, 2, {"restart.nml"}, dir.path(), 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("output_00002/hydro_00002.out00002"), std::string::npos) << r.output;
}

// The merger example on its 64^3 base mesh without refinement, one coarse step; and without its
// rotation curves it stops naming them.
TEST(FluidRestart, MergerExampleRuns) {
  ScratchDirectory dir("merger_example");
  std::string text = file_text(fs::path(ORVANE_SOURCE_DIR) / "namelist" / "merger.nml");
  const std::size_t at = text.find("levelmax=7");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10, "levelmax=6");
  text = insert_after(text, "&RUN_PARAMS", "nstepmax=1\n");
  dir.write("merger.nml", text);
  fs::create_directories(dir.path() / "ics");
  dir.write("ics/ic_part1", "\n");
  dir.write("ics/ic_part2", "\n");
  auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"merger.nml"}, dir.path(), 2);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find(" Error: Vcirc_dat_file1 'Vcirc1.dat' doesn't exist \n"
                          " Error: Vcirc_dat_file2 'Vcirc2.dat' doesn't exist \n"
                          " Too many errors in the namelist\n Aborting..."),
            std::string::npos)
      << r.output;

  dir.write("Vcirc1.dat", "0 0\n1 150\n2 200\n80 220\n");
  dir.write("Vcirc2.dat", "0 0\n1 120\n2 160\n80 170\n");
  r = run_orvane(ORVANE_THREADED_EXE, 1, {"merger.nml"}, dir.path(), 2);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" Chosen hydro radial density profile :'exponential'\n"
                          " Chosen hydro vertical density profile :'gaussian'\n"),
            std::string::npos);
  EXPECT_NE(r.output.find(" Main step=      1"), std::string::npos) << r.output;
}

// A density step at x = 1/2 refines level 4 into level 5 along the whole plane. With level-5 files
// over the whole box the gas of the first snapshot is the field of the files; with files over the
// middle half only, the run stops.
TEST(FluidRestart, GraficStartOfTwoLevels) {
  const GraficField step = [](int v, int i1, int, int) -> float {
    return v == 1 ? (i1 * 2 > 16 ? 2.0f : 1.0f) : v == 5 ? 0.5f : 0.0f;
  };
  const GraficField step32 = [&](int v, int i1, int i2, int i3) { return step(v, (i1 + 1) / 2, i2, i3); };
  const std::string params =
      "&RUN_PARAMS hydro=.true. nstepmax=1 /\n&AMR_PARAMS levelmin=4 levelmax=5 ngridmax=8000 boxlen=1.0 /\n"
      "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS filetype='grafic' initfile(1)='L4' initfile(2)='L5' /\n"
      "&REFINE_PARAMS err_grad_d=0.1 /\n&HYDRO_PARAMS gamma=1.4 /\n";
  const char* names[] = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};
  const float zero[3] = {0, 0, 0}, quarter[3] = {2.0f, 2.0f, 2.0f};
  const int n16[3] = {16, 16, 16}, n32[3] = {32, 32, 32};
  for (const int nproc : {1, 3}) {
    SCOPED_TRACE(nproc);
    ScratchDirectory dir("fluid_grafic_start");
    for (int v = 1; v <= 5; ++v) {
      write_grafic_field(dir.path() / "L4" / names[v - 1], v, n16, 0.5f, zero, step);
      write_grafic_field(dir.path() / "L5" / names[v - 1], v, n32, 0.25f, zero, step32);
    }
    dir.write("run.nml", params);
    auto r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" Reading file L5/ic_p"), std::string::npos);
    // Every fluid record of the first snapshot: densities 1 or 2, velocities 0, pressures 0.5.
    int bad = 0, values = 0;
    for (int p = 1; p <= nproc; ++p) {
      const auto recs = records(dir.path() / "output_00001" / ("hydro_00001.out0000" + std::to_string(p)));
      std::size_t k = 6, var = 0;
      while (k < recs.size()) {
        const bool data = recs[k].size() != 4;
        if (!data) {
          ++k;
          var = 0;
          continue;
        }
        const std::size_t n = recs[k].size() / 8;
        std::vector<double> v(n);
        std::memcpy(v.data(), recs[k].data(), 8 * n);
        for (double x : v) {
          ++values;
          const std::size_t which = var % 5;
          if (which == 0 ? !(x == 1.0 || x == 2.0) : which == 4 ? x != 0.5 : x != 0.0) ++bad;
        }
        ++var;
        ++k;
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GE(values, 5 * 8 * (585 + 512));  // levels 1 to 4 and two layers of level-5 grids

    // Level-5 files over the middle half of the box (offset 8 cells of 0.25).
    for (int v = 1; v <= 5; ++v)
      write_grafic_field(dir.path() / "L5" / names[v - 1], v, n16, 0.25f, quarter, step);
    fs::remove_all(dir.path() / "output_00001");
    r = run_orvane(ORVANE_THREADED_EXE, nproc, {"run.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(" Some grid are outside initial conditions sub-volume\n for ilevel= 5\n"),
              std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace orvane::test
