// processes: 1 2
// The fluid refinement criteria on small meshes: the cells beside a density step (also across
// the periodic wrap), confined to a refinement region, the strict threshold, flags already set,
// the finest level, and cells whose neighbour grid is missing, which compare with the coarser
// cell on that side.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/flag_utils.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"

namespace orvane::test {
namespace {

using Density = std::function<double(int level, const double x[3])>;

// Gas at rest with unit pressure and the given density in every cell this process holds.
void fill_gas(const Density& density) {
  auto set = [&](std::int32_t c) {
    int level;
    double x[3];
    cell_geometry(c, level, x);
    uold(c, 1) = density(level, x);
    uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
    uold(c, 5) = 1.0 / (gamma - 1.0);
  };
  for (std::int32_t c = 1; c <= ncoarse; ++c) set(c);
  for (int l = 1; l <= nlevelmax; ++l)
    for (int p = 1; p <= ncpu; ++p) {
      const Communicator& list = p == myid ? active(l) : reception(p, l);
      for (std::int32_t i = 1; i <= list.ngrid; ++i)
        for (int ind = 1; ind <= 8; ++ind) set(cell_index(ind, list.igrid(i)));
    }
}

// Sum over processes.
long total(long mine) {
  long sum = 0;
  MPI_Allreduce(&mine, &sum, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return sum;
}

// Runs hydro_flag on `ilevel` with every flag cleared (or set where `preset` says) and checks
// every own cell of the level against `expected`; returns the new flags counted over processes.
long check_flags(int ilevel, const std::function<bool(const double x[3])>& expected,
                 const std::function<bool(const double x[3])>& preset = nullptr) {
  flag1.fill(0);
  for_own_cell_centres(ilevel, [&](std::int32_t c, const double* x) {
    if (preset && preset(x)) flag1(c) = 1;
  });
  nflag = 0;
  hydro_flag(ilevel);
  long wrong = 0;
  for_own_cell_centres(ilevel, [&](std::int32_t c, const double* x) {
    const bool want = expected(x) || (preset && preset(x));
    if ((flag1(c) == 1) != want) ++wrong;
  });
  EXPECT_EQ(total(wrong), 0) << "cells of level " << ilevel << " flagged against the expectation";
  return total(nflag);
}

class HydroFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    set_mesh_params(3, 5, 4000);
    build_mesh(slab_rule(0.25, 0.05));
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    hydro = true;
    poisson = false;
    hydro_params_defaults();
    refine_params_defaults();
    init_hydro();
  }
  void TearDown() override { deallocate_amr(); }
};

bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }
// The level-3 cells (size 1/8) beside the step at x = 0.5 and beside the wrap at x = 0.
bool beside_step(const double x[3]) {
  return near(x[0], 0.4375) || near(x[0], 0.5625) || near(x[0], 0.0625) || near(x[0], 0.9375);
}

TEST_F(HydroFlag, CellsBesideADensityStep) {
  fill_gas([](int, const double x[3]) { return x[0] < 0.5 ? 1.0 : 3.0; });
  // The jump 2 (3 - 1) / (1 + 3) = 1 flags above a threshold of 0.5 ...
  err_grad_d = 0.5;
  EXPECT_EQ(check_flags(3, beside_step), 4 * 64);
  // ... and not at 1, which it equals but for the floor.
  err_grad_d = 1.0;
  EXPECT_EQ(check_flags(3, [](const double*) { return false; }), 0);
  // Cells flagged before stay flagged and are not counted again.
  err_grad_d = 0.5;
  auto left = [](const double x[3]) { return near(x[0], 0.4375); };
  EXPECT_EQ(check_flags(3, beside_step, left), 3 * 64);
  // Only inside the refinement region of the level: a box of half-width 0.15 about the centre.
  x_refine(3) = y_refine(3) = z_refine(3) = 0.5;
  r_refine(3) = 0.3;
  exp_refine(3) = 10.0;
  auto in_box = [](const double x[3]) {
    return std::fabs(x[0] - 0.5) < 0.15 && std::fabs(x[1] - 0.5) < 0.15 && std::fabs(x[2] - 0.5) < 0.15;
  };
  EXPECT_EQ(check_flags(3, [&](const double x[3]) { return beside_step(x) && in_box(x); }), 8);
  r_refine(3) = -1.0;
  // A pressure criterion sees no pressure jump; the finest level is never flagged.
  err_grad_d = -1.0;
  err_grad_p = 0.1;
  EXPECT_EQ(check_flags(3, [](const double*) { return false; }), 0);
  err_grad_d = 0.5;
  fill_gas([](int, const double x[3]) { return x[1] < 0.5 ? 1.0 : 3.0; });
  EXPECT_EQ(check_flags(5, [](const double*) { return false; }), 0);
}

TEST_F(HydroFlag, MissingNeighbourGridsCompareWithTheCoarserCell) {
  // Density 1 on levels 4 and 5, 3 on the coarser levels: a level-4 cell is flagged exactly when
  // one of its face neighbours has no level-4 grid, so that the coarser cell stands in for it.
  fill_gas([](int level, const double*) { return level >= 4 ? 1.0 : 3.0; });
  err_grad_d = 0.5;
  std::vector<double> mine;
  const Communicator& own = active(4);
  for (std::int32_t i = 1; i <= own.ngrid; ++i)
    for (int d = 1; d <= 3; ++d) mine.push_back(xg(own.igrid(i), d));
  const std::vector<double> all = gather_all(mine);
  std::set<std::tuple<long, long, long>> grids;  // level-4 grids by their index on the 8^3 lattice
  for (std::size_t k = 0; k < all.size(); k += 3)
    grids.insert({std::lround(all[k] * 8 - 0.5), std::lround(all[k + 1] * 8 - 0.5), std::lround(all[k + 2] * 8 - 0.5)});
  auto has_grid = [&](double x, double y, double z) {
    auto index = [](double v) { return (static_cast<long>(std::floor(v * 8)) % 8 + 8) % 8; };
    return grids.count({index(x), index(y), index(z)}) > 0;
  };
  const double h = 1.0 / 16.0;
  auto edge = [&](const double x[3]) {
    for (int d = 0; d < 3; ++d)
      for (double s : {-h, h}) {
        double y[3] = {x[0], x[1], x[2]};
        y[d] = std::fmod(y[d] + s + 1.0, 1.0);
        if (!has_grid(y[0], y[1], y[2])) return true;
      }
    return false;
  };
  const long flagged = check_flags(4, edge);
  EXPECT_GT(flagged, 0);
  EXPECT_LT(flagged, 8 * total(active(4).ngrid));
}

}  // namespace
}  // namespace orvane::test
