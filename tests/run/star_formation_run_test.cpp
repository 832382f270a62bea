// The cold dense box of namelist/star_formation.nml (16^3 cells at nH = 10 cm^-3 and 100 K,
// n_star = 1, eps_star = 0.01, eta_sn = 0.1, t_sne = 1 Myr, star log on), 40 coarse steps on
// 1, 2 and 4 processes: the " Level=" lines with their running total, star identities
// 1..nstar_tot over all particle files, star masses in whole units and reduced by eta_sn
// exactly for the stars whose age passed t_sne (tagged 1), one star record per star and one
// supernova record per exploded star in the logs, and gas plus stars conserving mass,
// momentum and the energy that formation takes and the supernovae give. A restart from the
// middle snapshot writes the same fluid, particle and log files bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "common/snapshot_cells.hpp"
#include "common/star_box.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double eta_sn = 0.1, gamma_gas = star_box_gamma;

void check_box(const fs::path& dir, const std::string& output, int nproc, int nlevelmax = 4) {
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double m_unit = 1.0 / snh * std::pow(std::ldexp(1.0, -nlevelmax), 3);
  const double delay = 3.15576e13 / st, e_sn = 5.02739932632849e16 / (sv * sv);
  const int nstar_tot = check_level_lines(output);
  ASSERT_GT(nstar_tot, 100);

  int repeats = 0;
  const std::map<int, Record> parts = read_snapshot(dir, 3, nproc, repeats);
  EXPECT_EQ(repeats, 0);
  ASSERT_EQ(static_cast<int>(parts.size()), nstar_tot);
  EXPECT_EQ(parts.begin()->first, 1);
  EXPECT_EQ(parts.rbegin()->first, nstar_tot);
  const double t_end = snapshot_time(dir, 3);
  std::set<int> exploded;
  double star_mass = 0, star_momentum[3] = {0, 0, 0}, ejecta_energy = 0;
  int n_exploded = 0;
  for (const auto& [id, r] : parts) {
    EXPECT_EQ(r.family, 2);
    EXPECT_EQ(r.tag == 1, t_end - r.tp > delay) << "star " << id << " born at " << r.tp;
    const double units = r.p.m / (m_unit * (r.tag == 1 ? 1.0 - eta_sn : 1.0));
    EXPECT_NEAR(units, std::round(units), 1e-12 * units) << "star " << id;
    EXPECT_GE(std::round(units), 1.0);
    star_mass += r.p.m;
    for (int d = 0; d < 3; ++d) star_momentum[d] += r.p.m * r.p.v[d];
    if (r.tag == 1) {
      exploded.insert(id);
      const double m_ej = std::round(units) * m_unit * eta_sn;
      const double v2 = r.p.v[0] * r.p.v[0] + r.p.v[1] * r.p.v[1] + r.p.v[2] * r.p.v[2];
      ejecta_energy += m_ej * (e_sn + 0.5 * v2);
      ++n_exploded;
    }
  }
  EXPECT_GT(n_exploded, 0);
  EXPECT_LT(n_exploded, nstar_tot);

  // One formation record per star, one supernova record per exploded star.
  std::map<int, int> formed, supernovae;
  double formation_energy = 0;
  for (const LogRecord& r : read_logs(dir, nproc)) {
    EXPECT_TRUE(r.level >= 4 && r.level <= nlevelmax) << r.level;
    if (r.event == 0) {
      ++formed[r.id];
      EXPECT_EQ(r.tag, 0);
      const double e = r.gas[4] / ((gamma_gas - 1.0) * st2);
      formation_energy += r.mass * (e + 0.5 * (r.gas[1] * r.gas[1] + r.gas[2] * r.gas[2] + r.gas[3] * r.gas[3]));
    } else {
      EXPECT_EQ(r.event, 1);
      EXPECT_EQ(r.tag, 1);
      ++supernovae[r.id];
    }
  }
  EXPECT_EQ(static_cast<int>(formed.size()), nstar_tot);
  for (const auto& [id, count] : formed) EXPECT_EQ(count, 1) << "star " << id;
  EXPECT_EQ(static_cast<int>(supernovae.size()), n_exploded);
  for (const auto& [id, count] : supernovae) {
    EXPECT_EQ(count, 1) << "star " << id;
    EXPECT_EQ(exploded.count(id), 1u) << "star " << id;
  }

  const GasTotals g0 = gas_totals(dir, 1, nproc, nlevelmax), g = gas_totals(dir, 3, nproc, nlevelmax);
  EXPECT_NEAR((g.mass + star_mass) / g0.mass, 1.0, 1e-11);
  double scale = g.momentum_size;
  for (const auto& [id, r] : parts)
    scale += r.p.m * std::sqrt(r.p.v[0] * r.p.v[0] + r.p.v[1] * r.p.v[1] + r.p.v[2] * r.p.v[2]);
  ASSERT_GT(scale, 0.0);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(g.momentum[d] + star_momentum[d], 0.0, 1e-13 * scale) << d;
  EXPECT_NEAR(g.energy / (g0.energy - formation_energy + ejecta_energy), 1.0, 1e-8);
  EXPECT_GT(ejecta_energy, g0.energy);  // the supernovae matter
}

TEST(StarFormationRun, ColdDenseBoxOnOneTwoAndFourProcesses) {
  for (const RunCase& c : process_thread_program_cases) {
    SCOPED_TRACE(std::string(c.program) + " on " + std::to_string(c.nproc) + " processes");
    ScratchDirectory dir("star_box_" + std::to_string(c.nproc));
    dir.write("box.nml", box_params());
    const ProgramResult r = run_orvane(c.program, c.nproc, {"box.nml"}, dir.path(), c.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    check_box(dir.path(), r.output, c.nproc);
  }
}

// Level 5 sub-cycled inside a sphere: the walks of both levels meet the stars there, and each
// still explodes once, when its age has passed t_sne.
TEST(StarFormationRun, SubCycledLevelsExplodeEachStarOnce) {
  ScratchDirectory dir("star_box_refined");
  dir.write("box.nml", refined_box_params());
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 2, {"box.nml"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" Level=     5 New star="), std::string::npos) << r.output;
  check_box(dir.path(), r.output, 2, 5);
}

// A store that cannot take the stars of a call stops the run before any slot is taken.
TEST(StarFormationRun, FullStoreStops) {
  ScratchDirectory dir("star_box_full");
  dir.write("box.nml", replaced(box_params(), "nparttot=100000", "nparttot=100"));
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 1, {"box.nml"}, dir.path());
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = lines_of(r.output);
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != " No more free memory for particles") ++at;
  ASSERT_LT(at + 1, lines.size()) << r.output;
  EXPECT_EQ(lines[at + 1], " Increase npartmax");
  EXPECT_EQ(r.output.find(" Level="), std::string::npos);
}

// A unit mass so small that a cell's draw, after the cap, exceeds the 32-bit range of a count:
// the run stops naming it instead of wrapping round.
TEST(StarFormationRun, CountBeyondThirtyTwoBitsStops) {
  ScratchDirectory dir("star_box_huge_count");
  dir.write("box.nml", replaced(replaced(refined_box_params(), "mass_sph=1e-9", "mass_sph=1e-20"),
                                "n_star=1.0", "n_star=1.0\nm_star=1.0"));
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 1, {"box.nml"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find(" Error in star_formation: a cell of level "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("star units, more than 2147483647; raise the unit mass (m_star or n_star)"),
            std::string::npos)
      << r.output;
}

TEST(StarFormationRun, RestartFromTheMiddleSnapshotBitForBit) {
  ScratchDirectory straight("star_box_straight"), restarted("star_box_restart");
  for (const ScratchDirectory* d : {&straight, &restarted}) d->write("box.nml", box_params());
  ASSERT_EQ(run_orvane(ORVANE_THREADED_EXE, 2, {"box.nml"}, straight.path()).status, 0);
  ASSERT_EQ(run_orvane(ORVANE_THREADED_EXE, 2, {"box.nml"}, restarted.path()).status, 0);
  // What the restart must write again: the last snapshot, and the logs of the interval it
  // continues (cut short, so that an append instead of a fresh start shows).
  fs::remove_all(restarted.path() / "output_00003");
  for (int p = 1; p <= 2; ++p) {
    const fs::path log = restarted.path() / "output_00002" / ("stars_00002.out" + title(p));
    fs::resize_file(log, fs::file_size(log) / 2);
  }
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 2, {"box.nml", "2"}, restarted.path());
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* name :
       {"output_00003/hydro_00003.out0000", "output_00003/part_00003.out0000",
        "output_00002/stars_00002.out0000"})
    for (int p = 1; p <= 2; ++p) {
      const std::string file = std::string(name) + std::to_string(p);
      const std::string a = file_bytes(straight.path() / file), b = file_bytes(restarted.path() / file);
      EXPECT_FALSE(a.empty()) << file;
      EXPECT_TRUE(a == b) << file << " differs after the restart";
    }
}

}  // namespace
}  // namespace orvane::test
