// The recursive level step on a fixed mesh: the calls of each level and the sub-steps that add
// up to the coarse step, for several sub-step settings.
#include <gtest/gtest.h>
#include <mpi.h>

#include <map>
#include <regex>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "run/amr_step.hpp"

namespace orvane::test {
namespace {

struct Case {
  const char* what;
  int levelmin, nlevelmax, mesh_top;  // grids exist up to mesh_top
  std::vector<int> nsubcycle;         // from levelmin on
  std::map<int, int> calls;
};

TEST(AmrStep, SubStepsOfEveryLevel) {
  const Case cases[] = {
      {"nsubcycle 2", 3, 5, 5, {2, 2}, {{3, 1}, {4, 2}, {5, 4}}},
      {"nsubcycle 1", 3, 5, 5, {1, 1}, {{3, 1}, {4, 1}, {5, 1}}},
      {"mixed", 3, 5, 5, {1, 2}, {{3, 1}, {4, 1}, {5, 2}}},
      {"levelmin = nlevelmax", 3, 3, 3, {}, {{3, 1}}},
      {"an empty finer level", 3, 5, 4, {2, 2}, {{3, 1}, {4, 2}, {5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_mesh_params(c.levelmin, c.nlevelmax, 20000);
    const int top = c.mesh_top;
    build_mesh([top](int level, double x, double y, double z) {
      return level < top && sphere_rule(0.5, 0.5, 0.5, 0.1)(level, x, y, z);
    });
    // A frozen mesh, so that the trace shows the sub-steps alone.
    static_run = true;
    restart_remap = false;
    nremap = 0;
    foutput = 0;
    ncontrol = 1;
    nsubcycle.fill(1);
    for (std::size_t k = 0; k < c.nsubcycle.size(); ++k) nsubcycle(c.levelmin + int(k)) = c.nsubcycle[k];
    t = 0.0;
    nstep_coarse = nstep_coarse_prev = nstep_fine = 0;
    level_dt.fill(0.0);
    verbose = myid == 1;
    if (myid == 1) testing::internal::CaptureStdout();
    amr_step(levelmin, 1);
    verbose = false;
    if (myid != 1) continue;
    const std::string out = testing::internal::GetCapturedStdout();
    std::map<int, int> calls;
    std::vector<double> dts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, std::regex(R"( Entering amr_step\([12]\) for level *(\d+))"))) ++calls[std::stoi(m[1])];
      if (std::regex_search(line, m, std::regex(R"(^ Fine step= *\d+ t= *\S+ dt= *(\S+))"))) dts.push_back(std::stod(m[1]));
    }
    int finest = 0;
    for (auto [level, n] : c.calls) {
      EXPECT_EQ(calls[level], n) << "level " << level;
      if (n > 0) finest = n;
    }
    // Time advances once per step of the finest non-empty level, by steps adding up to the
    // coarse step boxlen / smallc.
    EXPECT_EQ(static_cast<int>(dts.size()), finest) << out;
    double sum = 0.0;
    for (double dt : dts) sum += dt;
    EXPECT_DOUBLE_EQ(sum, 1e10);
    EXPECT_DOUBLE_EQ(t, 1e10);
  }
  static_run = false;
}

}  // namespace
}  // namespace orvane::test
