// processes: 1 2 4
// kinetic_feedback on a level-3 mesh with a refined sphere (levels 4 and 5), debris particles
// placed by the test on the processes that own their grids: the bubble of 27 finest cells
// (q = 0, K = 1/4, the cells at exactly rmax left out) with the radial field of f_ek 0, 0.5 and
// 1 cell by cell; a bubble of one coarse cell (K = 0, all heat); an empty bubble into its host
// cell; a debris particle outside the box into the nearest leaf cell; the GMC lines, the list
// of every process, the freed slots and the young debris left; conservation of mass, momentum
// and energy over the mesh; and nothing at all when no debris is old enough.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "common/star_gas_mesh.hpp"
#include "hydro/hydro_commons.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "starformation/kinetic_feedback.hpp"
#include "starformation/sf_parameters.hpp"
#include "starformation/star_formation.hpp"

namespace orvane::test {
namespace {

// A debris particle: position, velocity, mass, number of star quanta, age past the delay.
struct Debris {
  double x[3];
  double v[3];
  double m;
  std::int32_t quanta;
  bool old;
};

// Mass, momentum and total energy of the gas in the own leaf cells, summed over processes.
std::vector<double> gas_totals() {
  std::vector<double> s(5, 0.0);
  for (int l = levelmin; l <= nlevelmax; ++l)
    for_own_cell_centres(l, [&](std::int32_t c, const double*) {
      if (son(c) != 0) return;
      const double v = std::pow(std::ldexp(1.0, -l), 3);
      for (int k = 1; k <= 5; ++k) s[k - 1] += uold(c, k) * v;
    });
  MPI_Allreduce(MPI_IN_PLACE, s.data(), 5, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return s;
}

class KineticFeedback : public testing::Test {
 protected:
  void SetUp() override {
    build_star_gas_mesh(3, 5, 3000, sphere_rule(0.5, 0.5, 0.5, 0.15), 200);
    eta_sn = 0.1;
    f_w = 1.0;
    f_ek = 0.5;
    t_sne = 1.0;
    t = 10.0;
    double l, tt, d, v, nH, T2;
    units(l, tt, d, v, nH, T2);
    t0 = t - 3.15576e13 / tt;
    e_sn = 5.02739932632849e16 / (v * v);
    for (int lev = 1; lev <= nlevelmax; ++lev)
      for_level_cells(lev, false, [&](std::int32_t c) {
        const double u[5] = {1.0, 0.01, -0.02, 0.0, 1e-3};
        for (int k = 1; k <= 5; ++k) uold(c, k) = u[k - 1];
      });
  }
  void TearDown() override { release_star_gas_mesh(); }

  // Places the debris particle in the levelmin grid that holds min(x, 1 - 1e-9) when this
  // process owns it; its slot, or 0.
  std::int32_t place(const Debris& b) const {
    const Communicator& own = active(levelmin);
    const double half = std::ldexp(1.0, -levelmin);
    for (std::int32_t i = 1; i <= own.ngrid; ++i) {
      const std::int32_t g = own.igrid(i);
      bool inside = true;
      for (int d = 0; d < 3; ++d) inside = inside && std::fabs(std::min(b.x[d], 1.0 - 1e-9) - xg(g, d + 1)) < half;
      if (!inside) continue;
      BatchVector<std::int32_t> slot;
      remove_free(slot, 1);
      const std::int32_t p = slot(1);
      for (int d = 1; d <= 3; ++d) {
        xp(p, d) = b.x[d - 1];
        vp(p, d) = b.v[d - 1];
      }
      mp(p) = b.m;
      tp(p) = b.old ? t0 - 1e-3 : t0;
      idp(p) = -b.quanta;
      levelp(p) = levelmin;
      typep(p) = part_t{FAM_DEBRIS, 0};
      add_list_one(p, g);
      return p;
    }
    return 0;
  }
  // The supernova energy of a debris particle.
  double energy(const Debris& b) const { return eta_sn * e_sn * b.quanta * star_mass_unit(); }

  double t0 = 0.0, e_sn = 0.0;
};

// The measures of average_sn for one supernova, summed over processes where they are sums.
struct Measures {
  double vol, q[3], k;
  long hosts;  // processes that hold the host cell
};

Measures measure(const double x[3]) {
  FArray<double, 2> xsn, q;
  FArray<double, 1> vol, k;
  FArray<std::int32_t, 1> host;
  xsn.allocate1({1, 3});
  q.allocate1({1, 3});
  vol.allocate1({1});
  k.allocate1({1});
  host.allocate1({1});
  for (int d = 1; d <= 3; ++d) xsn(1, d) = x[d - 1];
  average_sn(xsn, vol, q, k, host, 1);
  Measures m{vol(1), {q(1, 1), q(1, 2), q(1, 3)}, k(1), host(1) > 0 ? 1L : 0L};
  MPI_Allreduce(MPI_IN_PLACE, &m.hosts, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return m;
}

// Finest cells (1/32) round the centre of a finest cell, a coarse level-3 cell (1/8) at its
// centre, off its centre by more than rmax, and a point outside the box.
const double fine_centre[3] = {16.5 / 32, 16.5 / 32, 16.5 / 32};
const double coarse_centre[3] = {0.0625, 0.0625, 0.0625};
const double coarse_corner[3] = {0.1125, 0.1125, 0.0625};
const double outside[3] = {1.03, 0.0625, 0.0625};

TEST_F(KineticFeedback, BubbleMeasures) {
  EXPECT_EQ(bubble_radius(), 2.0 / 32);  // rbubble 0: two finest cells
  const double fine = std::pow(1.0 / 32, 3), coarse = std::pow(1.0 / 8, 3);
  struct Case {
    const char* name;
    const double* x;
    double vol, k;
  };
  const Case cases[] = {
      {"27 finest cells", fine_centre, 27 * fine, 0.25},
      {"one coarse cell", coarse_centre, coarse, 0.0},
      {"no centre: the host cell", coarse_corner, 0.0, coarse},
      {"outside the box: the nearest cell", outside, 0.0, coarse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measures m = measure(c.x);
    EXPECT_NEAR(m.vol, c.vol, 1e-15);
    EXPECT_NEAR(m.k, c.k, 1e-14);
    for (double qd : m.q) EXPECT_NEAR(qd, 0.0, 1e-15);
    EXPECT_EQ(m.hosts, 1);
  }
  // A larger bubble, rbubble = 100 pc (0.1 box): the sphere of finest cells, still centred.
  rbubble = 100.0;
  EXPECT_NEAR(bubble_radius(), 0.1, 1e-15);
  const Measures m = measure(fine_centre);
  long cells = 0;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j)
      for (int k = -3; k <= 3; ++k) cells += (i * i + j * j + k * k) / 1024.0 < 0.01;
  EXPECT_NEAR(m.vol, cells * fine, 1e-15);
}

// The 27-cell bubble cell by cell: density m/V, velocity v + p d/rmax with p^2 = f_ek E/(m K),
// heat (1 - f_ek) E/V; every other leaf cell unchanged.
TEST_F(KineticFeedback, RadialFieldCellByCell) {
  for (double fe : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(fe);
    TearDown();
    SetUp();
    f_ek = fe;
    const Debris b{{fine_centre[0], fine_centre[1], fine_centre[2]}, {0.5, -0.25, 0.125}, 2e-6, 3, true};
    place(b);
    kinetic_feedback();
    const double rmax = 2.0 / 32, vol = 27 * std::pow(1.0 / 32, 3);
    const double rho = b.m / vol, amp = std::sqrt(fe * energy(b) / b.m / 0.25);
    long changed = 0;
    for (int l = levelmin; l <= nlevelmax; ++l)
      for_own_cell_centres(l, [&](std::int32_t c, const double* x) {
        if (son(c) != 0) return;
        double d2 = 0.0;
        for (int d = 0; d < 3; ++d) d2 += (x[d] - fine_centre[d]) * (x[d] - fine_centre[d]);
        if (d2 > 3.5 / 1024) {
          for (int k = 1; k <= 5; ++k) EXPECT_EQ(uold(c, k), (k == 1 ? 1.0 : k == 2 ? 0.01 : k == 3 ? -0.02 : k == 4 ? 0.0 : 1e-3));
          return;
        }
        ++changed;
        ASSERT_EQ(l, 5);
        double u[3], u2 = 0.0;
        for (int d = 0; d < 3; ++d) {
          u[d] = b.v[d] + amp * (x[d] - fine_centre[d]) / rmax;
          u2 += u[d] * u[d];
        }
        const double base[3] = {0.01, -0.02, 0.0};
        EXPECT_NEAR(uold(c, 1) - 1.0, rho, 1e-12 * rho);
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(uold(c, d + 2) - base[d], rho * u[d], 1e-12 * rho * (1 + amp));
        const double de = (1.0 - fe) * energy(b) / vol + 0.5 * rho * u2;
        EXPECT_NEAR(uold(c, 5) - 1e-3, de, 1e-12 * de);
      });
    MPI_Allreduce(MPI_IN_PLACE, &changed, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(changed, 27);
  }
}

// The driver with debris on every process: the lines of process 1, the old debris gone and
// their slots free, the young one kept, and the mass, momentum and energy of the gas raised by
// exactly what the old ones carried (E + m v^2/2 each, whatever the bubble).
TEST_F(KineticFeedback, DriverConservesAndFreesTheDebris) {
  const Debris all[] = {
      {{fine_centre[0], fine_centre[1], fine_centre[2]}, {0.5, -0.25, 0.125}, 2e-6, 3, true},
      {{coarse_centre[0], coarse_centre[1], coarse_centre[2]}, {0.1, 0.2, 0.3}, 1e-6, 1, true},
      {{coarse_corner[0], coarse_corner[1], coarse_corner[2]}, {-0.3, 0.0, 0.2}, 4e-6, 2, true},
      {{outside[0], outside[1], outside[2]}, {0.0, 0.1, 0.0}, 3e-6, 5, true},
      {{0.8125, 0.1875, 0.6875}, {0.2, 0.2, -0.1}, 1e-6, 1, true},
      {{0.3, 0.7, 0.4}, {0.0, 0.0, 0.0}, 5e-6, 4, false},
  };
  const std::vector<double> before = gas_totals();
  std::vector<std::int32_t> slots;
  for (const Debris& b : all) slots.push_back(place(b));
  const std::int32_t free_before = free_part_count;
  testing::internal::CaptureStdout();
  kinetic_feedback();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string dashes = " -----------------------------------------------\n";
  EXPECT_EQ(out, myid == 1 ? dashes + " Number of GMC to explode=           5\n" + dashes : "");

  std::int32_t freed = 0;
  for (std::size_t j = 0; j < slots.size(); ++j) {
    if (slots[j] == 0) continue;
    if (all[j].old) {
      ++freed;
      EXPECT_EQ(levelp(slots[j]), 0);
      EXPECT_EQ(typep(slots[j]).family, FAM_UNDEF);
    } else {
      EXPECT_TRUE(is_debris(typep(slots[j])));
      EXPECT_EQ(mp(slots[j]), all[j].m);
    }
  }
  EXPECT_EQ(free_part_count, free_before + freed);

  std::vector<double> expected = before;
  for (const Debris& b : all) {
    if (!b.old) continue;
    expected[0] += b.m;
    for (int d = 0; d < 3; ++d) expected[d + 1] += b.m * b.v[d];
    expected[4] += energy(b) + 0.5 * b.m * (b.v[0] * b.v[0] + b.v[1] * b.v[1] + b.v[2] * b.v[2]);
  }
  const std::vector<double> after = gas_totals();
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(after[k], expected[k], 1e-13 * std::fabs(expected[k]) + 1e-17) << k;
  // Refined cells are the mean of their children, ghost cells their owners' values.
  std::int32_t root = 0;
  for (std::int32_t i = 1; i <= active(levelmin).ngrid && root == 0; ++i)
    for (int ind = 1; ind <= 8 && root == 0; ++ind)
      if (son(cell_index(ind, active(levelmin).igrid(i))) != 0) root = cell_index(ind, active(levelmin).igrid(i));
  if (root != 0) {
    double mean = 0.0;
    for (int ind = 1; ind <= 8; ++ind) mean += uold(cell_index(ind, son(root)), 1) / 8;
    EXPECT_NEAR(uold(root, 1), mean, 1e-14);
  }
}

// No debris old enough: nothing printed, nothing changed, the young debris kept.
TEST_F(KineticFeedback, NothingOldEnough) {
  const Debris young{{0.3, 0.7, 0.4}, {0.0, 0.0, 0.0}, 5e-6, 4, false};
  const std::int32_t p = place(young);
  const std::vector<double> before = gas_totals();
  testing::internal::CaptureStdout();
  kinetic_feedback();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gas_totals(), before);
  if (p != 0) {
    EXPECT_TRUE(is_debris(typep(p)));
  }
}

}  // namespace
}  // namespace orvane::test
