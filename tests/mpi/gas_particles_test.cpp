// processes: 1 2 4
// Gas carried as particles, placed by the test (gas particles of identity 1 and stars with their
// identities raised by one) on other processes than their owners, so that they travel to them
// with their internal energies: deposited on a level by nearest grid point and by cloud in cell,
// every cell holds the density, momentum and energy of an independent deposit, the gas on the
// mesh weighs and carries the momentum of the gas particles to round-off, cells without gas hold
// the intergalactic state; the Poisson source from the particles holds their masses and moments;
// then the gas particles are deleted with their report lines and the stars keep their own
// identities.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/quist_parameters.hpp"
#include "pm/gas_particles.hpp"
#include "pm/init_part.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "run/init_refine.hpp"

namespace orvane::test {
namespace {

constexpr int ngas = 3000, nstars = 500;

struct DepositCase {
  const char* name;
  bool ngp;
};

class GasParticles : public testing::TestWithParam<DepositCase> {
 protected:
  void TearDown() override {
    deallocate_pm();
    deallocate_amr();
    gas_part_mode = false;
    gas_part_marker.deallocate();
    gas_part_extra.deallocate();
  }
};

TEST_P(GasParticles, MeshHoldsTheGasOfTheParticlesThenTheyGo) {
  set_mesh_params(3, 3, 3000);
  build_mesh([](int, double, double, double) { return false; });
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  hydro = true;
  init_hydro();
  filetype = "quist";
  amr_struct = GetParam().ngp;
  ig_rho = 1e-30;
  ig_t2 = 1e4;
  smallr = 1e-30;
  ic_mask_ptype = -1;
  ic_mask_ivar = 0;

  pic = true;
  npartmax = ngas + nstars;
  allocate_particle_store();
  gas_part_mode = true;
  gas_part_marker.allocate1({npartmax}, "gas_part_marker", 0.0);
  gas_part_extra.allocate1({npartmax}, "gas_part_extra", 0.0);
  // The same particles on every process: gas in the half x < 0.5, stars anywhere.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double gas_mass = 0, gas_momentum[3] = {0, 0, 0};
  std::set<int> star_ids;
  struct Gas {
    double x[3], v[3], m, e;
  };
  std::vector<Gas> gas_list;
  npart = 0;
  for (int k = 1; k <= ngas + nstars; ++k) {
    const bool gas = k <= ngas;
    double p[3], v[3];
    for (int d = 0; d < 3; ++d) {
      p[d] = gas && d == 0 ? 0.5 * u(rng) : u(rng);
      v[d] = u(rng) - 0.5;
    }
    const double m = 1e-3 * (0.5 + u(rng)), e = 2.0 * u(rng);
    if (gas) {
      gas_list.push_back({{p[0], p[1], p[2]}, {v[0], v[1], v[2]}, m, e});
      gas_mass += m;
      for (int d = 0; d < 3; ++d) gas_momentum[d] += m * v[d];
    } else {
      star_ids.insert(k);
    }
    if (k % ncpu + 1 != myid) continue;
    ++npart;
    for (int d = 1; d <= 3; ++d) {
      xp(npart, d) = p[d - 1];
      vp(npart, d) = v[d - 1];
    }
    mp(npart) = m;
    levelp(npart) = levelmin;
    typep(npart) = part_t{gas ? FAM_DM : FAM_STAR, 0};
    idp(npart) = gas ? 1 : k + 1;
    gas_part_marker(npart) = gas ? e : 0.0;
  }
  // Every particle starts on process k mod ncpu + 1; init_tree links it into the grid under it,
  // a ghost grid for most, and virtual_tree_fine sends those to the owners, with their internal
  // energies.
  init_tree();
  virtual_tree_fine(levelmin);

  init_flow_fine(levelmin);

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double vol = std::pow(0.5, 3 * levelmin);
  const double e_fill = smallr * ig_t2 / scale_T2 / (gamma - 1.0);
  std::vector<double> sums(4, 0.0);
  long empty_faults = 0, density_faults = 0;
  // The density each deposit gives a cell centred at c: nearest grid point, or the trilinear
  // cloud of one cell width (periodic).
  const double h = std::ldexp(1.0, -levelmin);
  // Density, momentum and total energy (internal plus kinetic) of the cell centred at c.
  const auto expected_state = [&](const double c[3], double u[5]) {
    for (int v = 0; v < 5; ++v) u[v] = 0.0;
    for (const Gas& g : gas_list) {
      double w = 1.0;
      for (int d = 0; d < 3; ++d) {
        double dist = g.x[d] - c[d];
        dist -= std::round(dist);
        w *= GetParam().ngp ? (std::fabs(dist) < 0.5 * h ? 1.0 : 0.0) : std::max(0.0, 1.0 - std::fabs(dist) / h);
      }
      u[0] += g.m * w / vol;
      for (int d = 0; d < 3; ++d) u[1 + d] += g.m * w / vol * g.v[d];
      u[4] += g.m * w / vol * g.e;
    }
    if (u[0] > 0.0) u[4] += 0.5 * (u[1] * u[1] + u[2] * u[2] + u[3] * u[3]) / u[0];
  };
  for_own_cell_centres(levelmin, [&](std::int32_t c, const double* x) {
    sums[0] += uold(c, 1) * vol;
    for (int d = 1; d <= 3; ++d) sums[d] += uold(c, 1 + d) * vol;
    double want[5];
    expected_state(x, want);
    if (want[0] > 0.0)
      for (int v = 0; v < 5; ++v)
        if (std::fabs(uold(c, v + 1) - want[v]) > 1e-12 * (std::fabs(want[v]) + want[0])) ++density_faults;
    // Cells whose cloud cannot reach any gas particle hold the intergalactic state.
    if (x[0] > 0.5 + 0.125 && x[0] < 1.0 - 0.125) {
      if (uold(c, 1) != smallr || uold(c, 2) != 0.0 || uold(c, 3) != 0.0 || uold(c, 4) != 0.0 ||
          uold(c, 5) != e_fill)
        ++empty_faults;
    }
  });
  std::vector<double> total(4, 0.0);
  MPI_Allreduce(sums.data(), total.data(), 4, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(total[0], gas_mass, 1e-8 * gas_mass);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(total[1 + d], gas_momentum[d], 1e-8 * gas_mass);
  EXPECT_EQ(empty_faults, 0);
  EXPECT_EQ(density_faults, 0);

  // The Poisson source while the gas is carried by particles: each particle's mass and moments
  // in its nearest cell, the floor mass at the centre of cells without gas.
  multipole_from_current_level(levelmin);
  long multipole_faults = 0;
  for_own_cell_centres(levelmin, [&](std::int32_t c, const double* x) {
    double want[4] = {0, 0, 0, 0};
    for (const Gas& g : gas_list) {
      bool inside = true;
      for (int d = 0; d < 3; ++d) inside = inside && std::fabs(g.x[d] - x[d]) < 0.5 * h;
      if (!inside) continue;
      want[0] += g.m;
      for (int d = 0; d < 3; ++d) want[1 + d] += g.m * g.x[d];
    }
    if (want[0] == 0.0) {
      want[0] = smallr * vol;
      for (int d = 0; d < 3; ++d) want[1 + d] = want[0] * x[d];
    }
    for (int k = 0; k < 4; ++k)
      if (std::fabs(unew(c, k + 1) - want[k]) > 1e-12 * want[0]) ++multipole_faults;
  });
  EXPECT_EQ(multipole_faults, 0);

  if (myid == 1) testing::internal::CaptureStdout();
  remove_gas_particles();
  if (myid == 1) {
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string rule(50, '_');
    EXPECT_NE(out.find(rule + "\n Gas particles deleted -> " + std::to_string(ngas) + "\n" + rule + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Remaining particles -> " + std::to_string(nstars) + "\n"), std::string::npos) << out;
  }
  EXPECT_FALSE(gas_part_mode);
  EXPECT_FALSE(gas_part_marker.allocated());
  std::vector<double> ids;
  for (std::int32_t i = 1; i <= npartmax; ++i) {
    if (levelp(i) == 0) continue;
    EXPECT_EQ(typep(i).family, FAM_STAR);
    EXPECT_EQ(levelp(i), levelmin);
    ids.push_back(idp(i));
  }
  const std::vector<double> all = gather_all(ids);
  EXPECT_EQ(std::set<double>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(std::set<int>(all.begin(), all.end()), star_ids);
}

INSTANTIATE_TEST_SUITE_P(Deposits, GasParticles,
                         testing::Values(DepositCase{"nearest_grid_point", true}, DepositCase{"cloud_in_cell", false}),
                         [](const testing::TestParamInfo<DepositCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
