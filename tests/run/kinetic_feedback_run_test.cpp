// The cold dense box of namelist/star_formation.nml with kinetic feedback (f_w = 1, f_ek = 0.5)
// for four coarse steps on 2 and 4 processes: the GMC lines between their dashes, one debris particle per star,
// the debris waiting in the middle snapshot with identity -n and mass n m_unit (eta_sn + f_w), the stars with
// n m_unit (1 - eta_sn) and never exploded themselves; gas, stars and debris conserving mass
// and momentum, and the gas energy following formation (the removed gas with its energy) and
// explosions (eta_sn E_SN n m_unit + m_d v^2/2 each). momentum_feedback = 1 writes the same
// files bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "common/star_box.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double eta_sn = 0.1, f_w = 1.0;

// Four coarse steps, snapshots at steps 0, 2 and 4: the stars of the first two steps explode
// from the third on.
std::string kinetic_params(bool momenta) {
  const std::string box = replaced(replaced(box_params(), "nstepmax=40", "nstepmax=4"), "foutput=20", "foutput=2");
  return replaced(box, "t_sne=1.0",
                  std::string("t_sne=1.0\nf_w=1.0\nf_ek=0.5") + (momenta ? "\nmomentum_feedback=1" : ""));
}

// The counts of the GMC lines, each between two lines of 47 dashes.
std::vector<int> gmc_counts(const std::string& output) {
  const std::vector<std::string> lines = lines_of(output);
  const std::string dashes = " -----------------------------------------------";
  std::vector<int> counts;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind(" Number of GMC to explode=", 0) != 0) continue;
    EXPECT_TRUE(k > 0 && lines[k - 1] == dashes) << lines[k];
    EXPECT_TRUE(k + 1 < lines.size() && lines[k + 1] == dashes) << lines[k];
    counts.push_back(std::stoi(lines[k].substr(26)));
  }
  return counts;
}

void check_kinetic_box(const fs::path& dir, const std::string& output, int nproc) {
  double sl, st, sd, sv, snh, st2;
  units(sl, st, sd, sv, snh, st2);
  const double m_unit = 1.0 / snh * std::pow(1.0 / 16, 3);
  const double e_sn = 5.02739932632849e16 / (sv * sv);
  const int nstar_tot = check_level_lines(output);
  ASSERT_GT(nstar_tot, 100);

  // Formation: the star records give the units and the gas velocity of each star and of its
  // debris; the gas loses (1 + f_w) n m_unit with its specific energy.
  double formation_energy = 0, debris_energy_all = 0;
  int formed = 0;
  for (const LogRecord& r : read_logs(dir, nproc)) {
    EXPECT_EQ(r.event, 0);  // no thermal supernova with f_w > 0
    if (r.event != 0) continue;
    ++formed;
    const double n = std::round(r.mass / (m_unit * (1.0 - eta_sn)));
    EXPECT_NEAR(r.mass, n * m_unit * (1.0 - eta_sn), 1e-11 * r.mass);  // E24.12
    const double v2 = r.gas[1] * r.gas[1] + r.gas[2] * r.gas[2] + r.gas[3] * r.gas[3];
    const double e = r.gas[4] / ((star_box_gamma - 1.0) * st2);
    formation_energy += (1.0 + f_w) * n * m_unit * (e + 0.5 * v2);
    debris_energy_all += eta_sn * e_sn * n * m_unit + 0.5 * n * m_unit * (eta_sn + f_w) * v2;
  }
  EXPECT_EQ(formed, nstar_tot);

  int stars = 0, debris = 0;
  double particle_mass = 0, particle_momentum[3] = {0, 0, 0}, scale = 0, debris_energy_left = 0;
  for (const auto& [id, r] : read_snapshot_records(dir, 3, nproc)) {
    const double v2 = r.p.v[0] * r.p.v[0] + r.p.v[1] * r.p.v[1] + r.p.v[2] * r.p.v[2];
    particle_mass += r.p.m;
    for (int d = 0; d < 3; ++d) particle_momentum[d] += r.p.m * r.p.v[d];
    scale += r.p.m * std::sqrt(v2);
    if (r.family == 2) {
      ++stars;
      EXPECT_EQ(r.tag, 0);
      const double n = std::round(r.p.m / (m_unit * (1.0 - eta_sn)));
      EXPECT_NEAR(r.p.m, n * m_unit * (1.0 - eta_sn), 1e-12 * r.p.m) << "star " << id;
      continue;
    }
    ASSERT_EQ(r.family, 4) << id;
    ++debris;
    debris_energy_left += eta_sn * e_sn * -id * m_unit + 0.5 * r.p.m * v2;
  }
  EXPECT_EQ(stars, nstar_tot);
  // The debris still waiting in the middle snapshot.
  int waiting = 0;
  for (const auto& [id, r] : read_snapshot_records(dir, 2, nproc)) {
    if (r.family != 4) continue;
    ++waiting;
    ASSERT_LT(id, 0);
    EXPECT_NEAR(r.p.m, -id * m_unit * (eta_sn + f_w), 1e-12 * r.p.m) << "debris " << id;
  }
  EXPECT_GT(waiting, 0);
  const std::vector<int> counts = gmc_counts(output);
  int exploded = 0;
  for (int c : counts) exploded += c;
  EXPECT_GT(exploded, 0);
  EXPECT_EQ(exploded + debris, nstar_tot);

  const GasTotals g0 = gas_totals(dir, 1, nproc, 4), g = gas_totals(dir, 3, nproc, 4);
  EXPECT_NEAR((g.mass + particle_mass) / g0.mass, 1.0, 1e-11);
  scale += g.momentum_size;
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(g.momentum[d] + particle_momentum[d], 0.0, 1e-13 * scale) << d;
  const double explosions = debris_energy_all - debris_energy_left;
  EXPECT_NEAR(g.energy / (g0.energy - formation_energy + explosions), 1.0, 1e-8);
  EXPECT_GT(explosions, g0.energy);  // the supernovae matter
}

TEST(KineticFeedbackRun, ColdDenseBoxOnTwoAndFourProcessesAndFeedbackMomenta) {
  std::string two;
  for (int nproc : {2, 4}) {
    SCOPED_TRACE(std::to_string(nproc) + " processes");
    ScratchDirectory dir("kinetic_box_" + std::to_string(nproc));
    dir.write("box.nml", kinetic_params(false));
    const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, nproc, {"box.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    check_kinetic_box(dir.path(), r.output, nproc);
    if (nproc != 2) continue;
    ScratchDirectory momenta("kinetic_box_momenta");
    momenta.write("box.nml", kinetic_params(true));
    ASSERT_EQ(run_orvane(ORVANE_THREADED_EXE, 2, {"box.nml"}, momenta.path(), 1).status, 0);
    for (const char* name : {"output_00003/hydro_00003.out0000", "output_00003/part_00003.out0000"})
      for (int p = 1; p <= 2; ++p) {
        const std::string file = std::string(name) + std::to_string(p);
        EXPECT_TRUE(file_bytes(dir.path() / file) == file_bytes(momenta.path() / file)) << file;
      }
  }
}

}  // namespace
}  // namespace orvane::test
