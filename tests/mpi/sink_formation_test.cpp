// processes: 1 2 4
// Sinks born at formation cells (flag2 set by the test) in uniform gas on a mesh of levels 3 to 5,
// on 1, 2 and 4 processes: slots and identities follow the old table, process 1's first, then by
// batch of grids, cell position and grid; each sink sits at its cell centre (flat density) with
// the gas velocity and 1e-10 of the cell's gas, which the cell gives up (a cell below smallr
// counts as smallr); a level without formation cells changes nothing; the table filled to
// nsinkmax exactly is allowed and one more sink stops the run; the sink step then gives the
// newborn sinks their seed masses from their zones and the old sink nothing, gas and sinks
// keeping their mass.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/mesh_fixture.hpp"
#include "common/sink_gas_mesh.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/particle_tree.hpp"
#include "sink/create_sink.hpp"
#include "sink/make_sink_from_clump.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane::test {
namespace {

constexpr double rho0 = 2.0, p0 = 0.7;
const double u0[3] = {0.3, -0.2, 0.1};

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

double cell_centre(std::int32_t igrid, int ind, int a, int level) {
  const int b = ((ind - 1) >> (a - 1)) & 1;
  return xg(igrid, a) + (b - 0.5) * std::ldexp(1.0, -level);
}

// Where a formation cell was flagged: its process, and its place in the walk of the own grids.
struct Flagged {
  double x[3];
  int owner, batch, ind, grid;
};

class SinkFormation : public testing::Test {
 protected:
  void SetUp() override {
    build_sink_gas_mesh(rho0, u0, p0);
    flag2.fill(0);
  }
  void TearDown() override { release_sink_gas_mesh(); }

  // Flags every own leaf cell of the level whose centre `pick` accepts, and returns, on every
  // process, the flagged cells of all processes.
  template <typename Pick>
  static std::vector<Flagged> flag_cells(int level, Pick pick) {
    std::vector<double> mine;
    const Communicator& own = active(level);
    for (std::int32_t k = 1; k <= own.ngrid; ++k)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t g = own.igrid(k), c = cell_index(ind, g);
        const double x[3] = {cell_centre(g, ind, 1, level), cell_centre(g, ind, 2, level),
                             cell_centre(g, ind, 3, level)};
        if (son(c) != 0 || !pick(x)) continue;
        flag2(c) = 1;
        mine.insert(mine.end(), {x[0], x[1], x[2], double(myid), double((k - 1) / nvector), double(ind), double(k)});
      }
    int n = static_cast<int>(mine.size());
    std::vector<int> sizes(ncpu), starts(ncpu, 0);
    MPI_Allgather(&n, 1, MPI_INT, sizes.data(), 1, MPI_INT, MPI_COMM_WORLD);
    for (int i = 1; i < ncpu; ++i) starts[i] = starts[i - 1] + sizes[i - 1];
    std::vector<double> all(starts[ncpu - 1] + sizes[ncpu - 1]);
    MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), sizes.data(), starts.data(), MPI_DOUBLE, MPI_COMM_WORLD);
    std::vector<Flagged> out;
    for (std::size_t i = 0; i + 7 <= all.size(); i += 7)
      out.push_back({{all[i], all[i + 1], all[i + 2]}, int(all[i + 3]), int(all[i + 4]), int(all[i + 5]), int(all[i + 6])});
    return out;
  }
};

TEST_F(SinkFormation, NewSinksInOrderWithTheirGas) {
  const int old = add_gas_sink(0.01, 0.9, 0.9, 0.9);
  sink_id_counter = 7;  // identities handed out before, some of them merged away
  // Five cells of level 3 spread over the box (own cells of different processes).
  const double picks[5][3] = {{0.0625, 0.0625, 0.0625}, {0.5625, 0.0625, 0.0625}, {0.0625, 0.8125, 0.3125},
                              {0.9375, 0.9375, 0.0625}, {0.3125, 0.5625, 0.9375}};
  auto pick = [&](const double (&x)[3]) {
    for (const auto& p : picks)
      if (x[0] == p[0] && x[1] == p[1] && x[2] == p[2]) return true;
    return false;
  };
  const std::vector<Flagged> flagged = flag_cells(3, pick);
  ASSERT_EQ(flagged.size(), 5u);
  const double vol = std::pow(0.125, 3);
  for (int l = levelmin; l <= nlevelmax; ++l) make_sink_from_clump(l);  // no flags on 4 and 5
  ASSERT_EQ(nsink, 6);
  EXPECT_EQ(sink_id_counter, 12);
  EXPECT_EQ(sink_id(old), 1);
  EXPECT_EQ(msink(old), 0.01);
  EXPECT_FALSE(sink_newborn(old));
  // Slot order: owner, then batch, cell position, grid.
  std::vector<std::tuple<int, int, int, int>> keys;
  for (int s = 2; s <= 6; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(sink_id(s), 6 + s);
    const Flagged* f = nullptr;
    for (const Flagged& g : flagged)
      if (g.x[0] == sink_pos(s, 1) && g.x[1] == sink_pos(s, 2) && g.x[2] == sink_pos(s, 3)) f = &g;
    ASSERT_NE(f, nullptr) << "a sink off its cell centre";
    keys.emplace_back(f->owner, f->batch, f->ind, f->grid);
    const double m = 1e-10 * rho0 * vol;
    EXPECT_DOUBLE_EQ(msink(s), m);
    EXPECT_EQ(mbh(s), msink(s));
    EXPECT_EQ(del_mass(s), msink(s));
    EXPECT_EQ(dmfsink(s), msink(s));
    EXPECT_TRUE(sink_newborn(s));
    EXPECT_EQ(sink_tform(s), t);
    for (int d = 1; d <= 3; ++d) {
      EXPECT_DOUBLE_EQ(vsink(s, d), u0[d - 1]);
      EXPECT_EQ(sink_lmom(s, d), 0.0);
      EXPECT_DOUBLE_EQ(sink_vel_level(s, d, 3), u0[d - 1]);
    }
  }
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << i;
  // The flagged cells gave up what the sinks hold, at the gas's velocity.
  double lost = 0.0, wrong = 0.0;
  for_level_cells(3, true, [&](std::int32_t c) {
    if (flag2(c) <= 0) return;
    lost += (rho0 - uold(c, 1)) * vol;
    for (int d = 0; d < 3; ++d) wrong += std::fabs(uold(c, 2 + d) / uold(c, 1) - u0[d]);
  });
  EXPECT_NEAR(sum_all(lost), 5e-10 * rho0 * vol, 1e-6 * 5e-10 * rho0 * vol);  // a difference of near values
  EXPECT_LT(sum_all(wrong), 1e-14);
}

TEST_F(SinkFormation, CellsAndTableAtTheirLimits) {
  // A formation cell below smallr: the sink's mass from smallr, the cell raised to about smallr.
  const double at[3] = {0.0625, 0.0625, 0.0625};
  auto pick = [&](const double (&x)[3]) { return x[0] == at[0] && x[1] == at[1] && x[2] == at[2]; };
  ASSERT_EQ(flag_cells(3, pick).size(), 1u);
  double thin = 0.0;
  for_level_cells(3, true, [&](std::int32_t c) {
    if (flag2(c) <= 0) return;
    uold(c, 1) = 0.1 * smallr;
    for (int d = 0; d < 3; ++d) uold(c, 2 + d) = 0.0;
  });
  const double vol = std::pow(0.125, 3);
  deallocate_sink_arrays();
  nsinkmax = 2;  // the table: room for exactly two
  allocate_sink_arrays();
  add_gas_sink(0.01, 0.9, 0.9, 0.9);
  sink_id_counter = 1;
  make_sink_from_clump(3);
  ASSERT_EQ(nsink, 2);
  EXPECT_DOUBLE_EQ(msink(2), 1e-10 * smallr * vol);
  for_level_cells(3, true, [&](std::int32_t c) {
    if (flag2(c) > 0) thin = uold(c, 1);
  });
  EXPECT_DOUBLE_EQ(sum_all(thin), smallr * (1.0 - 1e-10));
  // A level without formation cells: nothing changes.
  flag2.fill(0);
  make_sink_from_clump(4);
  EXPECT_EQ(nsink, 2);
  EXPECT_EQ(sink_id_counter, 2);
  if (ncpu > 1) return;  // the stop of one process
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  flag_cells(3, pick);
  ORVANE_EXPECT_STOP(make_sink_from_clump(3),
                     "global list of sink particles is too long\n New sink particles 1\n Increase nsinkmax");
}

TEST_F(SinkFormation, NewbornSinksTakeTheirSeeds) {
  add_gas_sink(0.01, 0.9, 0.9, 0.9);
  init_tree();
  const double picks[2][3] = {{0.0625, 0.0625, 0.0625}, {0.5625, 0.3125, 0.0625}};
  auto pick = [&](const double (&x)[3]) {
    for (const auto& p : picks)
      if (x[0] == p[0] && x[1] == p[1] && x[2] == p[2]) return true;
    return false;
  };
  flag_cells(3, pick);
  double l, tt, d, v, nh, t2;
  units(l, tt, d, v, nh, t2);
  const double seed = 1e-4;  // code mass, well within the gas of a zone
  mass_sink_seed = seed * l * l * l * d / M_sun;
  accretion_scheme = "bondi";
  bondi_accretion = true;
  auto total = [] {
    double m = 0.0;
    for (int lev = levelmin; lev <= nlevelmax; ++lev)
      for_level_cells(lev, true, [&](std::int32_t c) {
        if (son(c) == 0) m += uold(c, 1) * std::pow(0.5, 3 * lev);
      });
    m = sum_all(m);
    for (int s = 1; s <= nsink; ++s) m += msink(s);
    return m;
  };
  const double before = total();
  make_sink_from_clump(3);
  ASSERT_EQ(nsink, 3);
  const double born = msink(2);
  create_sink();
  EXPECT_EQ(msink(1), 0.01);
  for (int s = 2; s <= 3; ++s) EXPECT_NEAR(msink(s) - born, seed, 1e-12 * seed) << s;
  EXPECT_NEAR(total(), before, 1e-12 * before);
}

}  // namespace
}  // namespace orvane::test
