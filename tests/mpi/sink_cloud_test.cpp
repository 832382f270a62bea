// processes: 1 2 4
// Sinks on a mesh of levels 3 to 5 refined in a sphere about the box centre, on 1, 2 and 4
// processes (finest sink cell 1/32, so a cloud reaches one level-3 cell from its sink):
// - the clouds of a sink in the refined sphere and of one across the periodic face x = 0 deposit
//   exactly the sinks' masses into the source density;
// - the sink step measures uniform gas in both zones over every level and process, the whole
//   cloud volume in the unrefined zone, and leaves the same table, bit for bit, on every process
//   after taking process 1's and cleaning its merged sinks (zero, negative and not-a-number
//   masses, two of them adjacent) with every per-sink array moving with its sink;
// - the eight cells of a cloud against a walk down the tree: weights of the overlaps, leaves
//   valid, refined and missing cells not; a cloud outside the guard band stops the run;
// - new clouds sorted down in one pass end in the same lists, in the same order, as sorted down
//   level by level; a process holding a particle besides them keeps every process to the level
//   sort, with nothing changed.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/gravity_fixture.hpp"
#include "common/mesh_fixture.hpp"
#include "common/sink_gas_mesh.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_list.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "pm/rho_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "sink/accretion_zone.hpp"
#include "sink/create_sink.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane::test {
namespace {

constexpr int lmin = 3, lmax = 5;
constexpr double rho_gas_value = 2.0, u_gas = 0.1, p_gas = 0.7;

double sum_all(double v) {
  double s = 0.0;
  MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

long sum_all(long v) {
  long s = 0;
  MPI_Allreduce(&v, &s, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

class SinkCloud : public testing::Test {
 protected:
  void SetUp() override { build_sink_gas_mesh(rho_gas_value, {u_gas, 0.0, 0.0}, p_gas); }
  void TearDown() override { release_sink_gas_mesh(); }

  static int add(double m, double x, double y, double z) { return add_gas_sink(m, x, y, z); }

  // Cloud particles held by the lists of this process's own grids of levelmin (where every
  // particle sits between level steps).
  static long own_clouds() {
    long n = 0;
    const Communicator& own = active(levelmin);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      std::int32_t p = grid_part_head(own.igrid(i));
      for (std::int32_t k = 1; k <= grid_part_count(own.igrid(i)); ++k, p = nextp(p)) n += is_cloud(typep(p));
    }
    return n;
  }
};

TEST_F(SinkCloud, CloudsDepositTheSinkMass) {
  add(0.3, 0.5, 0.52, 0.49);  // in the refined sphere
  add(0.2, 0.03, 0.3, 0.7);   // across the face x = 0
  init_tree();
  EXPECT_EQ(sum_all(own_clouds()), 2 * 2109);
  rho_fine(levelmin, 1);
  const double vol = std::pow(0.5, 3 * levelmin);
  double base = 0.0;
  for_level_cells(levelmin, true, [&](std::int32_t c) { base += rho(c) * vol; });
  // The gas joins the particles in the source; the particles bring exactly the sinks' masses.
  EXPECT_NEAR(sum_all(base) - rho_gas_value, 0.5, 1e-12);
}

TEST_F(SinkCloud, SinkStepMeasuresTheZonesAndLeavesOneTable) {
  const int centre = add(0.3, 0.5, 0.52, 0.49);
  add(0.0, 0.2, 0.2, 0.2);                                    // merged
  add(std::numeric_limits<double>::quiet_NaN(), 0.3, 0.2, 0.2);  // merged, not a number
  const int face = add(0.2, 0.03, 0.03, 0.03);  // across three faces, outside the refined levels
  add(-1.0, 0.8, 0.8, 0.2);                                   // merged, negative
  // What a step leaves in the slot of the face sink, read by the next steps.
  for (int l = 1; l <= nlevelmax; ++l)
    for (int d = 1; d <= 3; ++d) sink_vel_level(face, d, l) = 0.01 * l + d;
  agn_blast_ok(face) = 1;
  msink_overlap(face) = 0.45;
  sink_force_total(face, 2) = -3.5;
  init_tree();
  // Other processes hold stale tables: process 1's is taken.
  if (myid > 1) {
    msink(centre) += 1.0;
    sink_pos(face, 2) = 0.9;
  }
  create_sink();
  ASSERT_EQ(nsink, 2);
  EXPECT_EQ(sink_id(1), 1);
  EXPECT_EQ(sink_id(2), 4);
  EXPECT_EQ(msink(2), 0.2);
  EXPECT_EQ(sink_pos(2, 2), 0.03);
  for (int l = 1; l <= nlevelmax; ++l)
    for (int d = 1; d <= 3; ++d) EXPECT_EQ(sink_vel_level(2, d, l), 0.01 * l + d);
  EXPECT_EQ(agn_blast_ok(2), 1);
  EXPECT_EQ(msink_overlap(2), 0.45);
  EXPECT_EQ(sink_force_total(2, 2), -3.5);
  for (int s = 3; s <= 5; ++s) EXPECT_EQ(msink(s), 0.0) << s;
  EXPECT_EQ(sum_all(own_clouds()), 2 * 2109);

  for (int s = 1; s <= 2; ++s) {
    EXPECT_NEAR(rho_gas(s), rho_gas_value, 1e-13) << s;
    EXPECT_NEAR(sink_vgas(s, 1), u_gas, 1e-13) << s;
    EXPECT_NEAR(etherm(s), p_gas / (gamma - 1.0) / rho_gas_value, 1e-13) << s;
    EXPECT_NEAR(sink_cs2(s), p_gas / rho_gas_value, 1e-13) << s;
    EXPECT_GT(acc_rate(s), 0.0) << s;
  }
  // The zone across the face lies on level 3 only: every cloud corner counts there.
  const double half = 0.5 / 32.0;
  EXPECT_NEAR(sink_vol_gas(2) / (2109 * half * half * half), 1.0, 1e-13);
  EXPECT_LT(sink_vol_gas(1), sink_vol_gas(2));  // corners lost at the edges of the refined levels

  // The same bits everywhere.
  std::vector<double> mine;
  for (int s = 1; s <= nsinkmax; ++s) {
    mine.insert(mine.end(), {msink(s), acc_rate(s), rho_gas(s), sink_cs2(s), etherm(s), sink_vol_gas(s),
                             static_cast<double>(sink_id(s))});
    for (int d = 1; d <= 3; ++d) mine.insert(mine.end(), {sink_pos(s, d), vsink(s, d), sink_vgas(s, d)});
  }
  std::vector<double> root = mine;
  MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_EQ(std::memcmp(root.data(), mine.data(), mine.size() * sizeof(double)), 0);
}

// Every grid list this process holds, level by level and in list order: the identity and the
// position bits of each particle (slots differ between two rebuilds of the clouds).
std::vector<double> tree_lists() {
  std::vector<double> rows;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      const Communicator& list = grid_list(icpu, l);
      for (std::int32_t i = 1; i <= list.ngrid; ++i) {
        const std::int32_t g = list.igrid(i);
        rows.insert(rows.end(), {double(l), double(g), double(grid_part_count(g))});
        std::int32_t p = grid_part_head(g);
        for (std::int32_t k = 1; k <= grid_part_count(g); ++k, p = nextp(p))
          rows.insert(rows.end(), {double(idp(p)), xp(p, 1), xp(p, 2), xp(p, 3)});
      }
    }
  return rows;
}

// The start of the creation pass: every particle up to level 1, the clouds made anew there.
void remake_clouds() {
  for (int l = nlevelmax - 1; l >= 1; --l) merge_tree_fine(l);
  kill_entire_cloud(1);
  create_cloud_from_sink();
}

TEST_F(SinkCloud, OnePassSortLeavesTheListsOfTheLevelSort) {
  add(0.3, 0.5, 0.52, 0.49);  // in the refined sphere
  add(0.2, 0.03, 0.3, 0.7);   // across the face x = 0
  init_tree();
  remake_clouds();
  sort_clouds_and_measure_zones(1);
  const std::vector<double> by_level = tree_lists();
  const std::int32_t free_min = free_part_count_min;

  remake_clouds();
  free_part_count_min = -1;
  ASSERT_TRUE(sort_down_in_one_pass(cloud_attachment_grid()));
  EXPECT_EQ(free_part_count_min, free_min);
  const std::vector<double> one_pass = tree_lists();
  ASSERT_EQ(one_pass.size(), by_level.size());
  EXPECT_EQ(std::memcmp(one_pass.data(), by_level.data(), by_level.size() * sizeof(double)), 0);

  // One slot taken outside the lists, on the last process only.
  remake_clouds();
  const std::vector<double> before = tree_lists();
  BatchVector<std::int32_t> extra;
  if (myid == ncpu) remove_free(extra, 1);
  EXPECT_FALSE(sort_down_in_one_pass(cloud_attachment_grid()));
  const std::vector<double> after = tree_lists();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(double)), 0);
  if (myid == ncpu) add_free(extra, 1);
}

// The cell of `level` that holds point x, found from the base cell down; 0 when the tree stops
// above that level (then `coarser` is the deepest cell found).
std::int32_t cell_at(const double x[3], int level, std::int32_t& coarser) {
  const double wrapped[3] = {x[0] - std::floor(x[0]), x[1] - std::floor(x[1]), x[2] - std::floor(x[2])};
  std::int32_t cell = 1;  // the one base cell of the box
  for (int l = 1; l <= level; ++l) {
    const std::int32_t g = son(cell);
    if (g == 0) {
      coarser = cell;
      return 0;
    }
    int ind = 1;
    for (int d = 0; d < 3; ++d) ind += (wrapped[d] >= xg(g, d + 1) ? 1 : 0) << d;
    cell = cell_index(ind, g);
  }
  return cell;
}

TEST_F(SinkCloud, CloudCellsAgainstTheTree) {
  std::mt19937_64 rng(11 + static_cast<unsigned>(myid));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  long checked = 0, refined = 0, missing = 0, wrong = 0;
  for (int l = lmin; l <= lmax; ++l) {
    const double h = std::ldexp(1.0, -l);
    const Communicator& own = active(l);
    for (std::int32_t i = 1; i <= own.ngrid; i += 3) {
      BatchVector<std::int32_t> grids, place;
      BatchArray<double, 3, 1> x;
      grids(1) = own.igrid(i);
      const int np = 6;
      for (int j = 1; j <= np; ++j) {
        place(j) = 1;
        // Up to 1.5 cells of the level beyond the grid, the edge of the guard band; the first
        // particle at a cell centre, the second at the grid centre (a corner of eight cells).
        for (int d = 1; d <= 3; ++d)
          x(j, d) = xg(grids(1), d) + (j == 1 ? -0.5 * h : j == 2 ? 0.0 : 2.5 * h * u(rng));
      }
      CicCells cells;
      cic_get_cells(cells, grids, x, place, 1, np, l);
      for (int j = 1; j <= np; ++j) {
        double total = 0.0;
        for (int c = 1; c <= 8; ++c) {
          const int b[3] = {(c - 1) & 1, ((c - 1) >> 1) & 1, (c - 1) >> 2};
          // The corner's cell: the centre of the lower or upper cell the cloud overlaps, and
          // the overlap of the unit cloud with it.
          double centre[3], w = 1.0;
          for (int d = 0; d < 3; ++d) {
            const double lower = std::floor(x(j, d + 1) / h - 0.5);
            centre[d] = (lower + b[d] + 0.5) * h;
            const double overlap = 1.0 - std::fabs(x(j, d + 1) - centre[d]) / h;
            w *= overlap;
          }
          total += cells.weight(j, c);
          wrong += std::fabs(cells.weight(j, c) - w) > 1e-13;
          std::int32_t coarser = 0;
          const std::int32_t want = cell_at(centre, l, coarser);
          if (want == 0) {
            ++missing;
            wrong += cells.valid(j, c) || cells.cell(j, c) != coarser;
          } else if (son(want) != 0) {
            ++refined;
            wrong += cells.valid(j, c) || cells.cell(j, c) != want;
          } else {
            ++checked;
            wrong += !cells.valid(j, c) || cells.cell(j, c) != want;
            for (int d = 0; d < 3; ++d) {
              double dd = cells.centre[c - 1](j, d + 1) - centre[d];
              wrong += std::fabs(dd - std::round(dd)) > 1e-13;  // the same point, folded
            }
          }
        }
        wrong += std::fabs(total - 1.0) > 1e-13;
        if (j == 1) wrong += std::fabs(cells.weight(1, 1) - 1.0) > 1e-13;
        if (j == 2)
          for (int c = 1; c <= 8; ++c) wrong += std::fabs(cells.weight(2, c) - 0.125) > 1e-13;
      }
    }
  }
  EXPECT_EQ(sum_all(wrong), 0);
  EXPECT_GT(sum_all(checked), 0);
  EXPECT_GT(sum_all(refined), 0);
  EXPECT_GT(sum_all(missing), 0);
}

TEST_F(SinkCloud, CloudOutsideTheGuardBandStops) {
  if (ncpu > 1) GTEST_SKIP() << "a stop of one process";
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::int32_t g = active(lmin).igrid(1);
  const double h = std::ldexp(1.0, -lmin);
  struct Case {
    const char* what;
    double dx;
    const char* message;
  };
  const Case cases[] = {
      {"beyond the guard band", 1.6 * h, "particle outside allowed boundary for cic_get_cell\n [^\n]+\n"},
      {"beyond the block", 2.1 * h,
       "particle outside allowed boundary for cic_get_cell\n [^\n]+\n particle outside allowed 3by3by3 grid cube"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "particle outside allowed boundary for cic_get_cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchVector<std::int32_t> grids, place;
    BatchArray<double, 3, 1> x;
    grids(1) = g;
    place(1) = 1;
    for (int d = 1; d <= 3; ++d) x(1, d) = xg(g, d);
    x(1, 2) += h + c.dx;  // h: from the grid centre to its face
    CicCells cells;
    ORVANE_EXPECT_STOP(cic_get_cells(cells, grids, x, place, 1, 1, lmin), c.message);
  }
}

}  // namespace
}  // namespace orvane::test
