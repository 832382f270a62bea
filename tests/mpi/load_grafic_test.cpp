// processes: 1 2 4
// Grafic dark-matter particles from files the test writes: every leaf cell of every level with
// files carries one particle, at its centre moved by the displacement of its initial-condition
// cell (or placed by the level's position files), with the velocity, mass and identity that an
// independent computation gives, held by the process that owns its position; the same global set
// on 1, 2 and 4 processes. The cases of the loader as one table.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "common/test_particles.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/init_part.hpp"
#include "pm/load_grafic.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The file values: velocity of axis d, position offset of axis d (file units), identity and
// mass factor of initial-condition cell (i1, i2, i3) of level l.
float velocity(int l, int d, int i1, int i2, int i3) {
  return static_cast<float>(0.6 * std::ldexp(1.0, -l) * std::sin(1.3 * i1 + 2.1 * i2 + 0.7 * i3 + d + l));
}
float position(int l, int d, int i1, int i2, int i3) {
  return static_cast<float>(0.5 * std::ldexp(1.0, -l) * std::cos(0.9 * i1 + 1.7 * i2 + 2.3 * i3 + d));
}
std::int32_t identity(int l, int i1, int i2, int i3) {
  const int n = 1 << l;
  return 100000 * l + i1 + n * ((i2 - 1) + n * (i3 - 1));
}
float mass_factor(int i1, int i2, int i3) { return static_cast<float>(1.0 + 0.1 * std::sin(i1 + i2 * i3)); }

constexpr double dfact_value = 2.0, vfact_level = 4.0, vfact_start = 3.0, box_ini = 2.0;
constexpr double omega_m_value = 0.3, omega_b_value = 0.045;

struct Case {
  const char* name;
  int levelmin, nlevelmax;
  int rule;                 // 0 uniform, 1 a sphere refined to nlevelmax, 2 a corner refined
  std::vector<int> files;   // levels with files
  int extra_level;          // level with position, identity and mass files (0: none)
  bool multiple;
  bool full_store;          // npartmax exactly the largest count a process holds
};

void write_file(const fs::path& path, int l, const std::function<float(int, int, int)>& f) {
  const int n = 1 << l;
  fs::create_directories(path.parent_path());
  RecordWriter w(path.string());
  const std::int32_t sizes[3] = {n, n, n};
  const float reals[8] = {static_cast<float>(std::ldexp(1.0, -l)), 0, 0, 0, 0.1f, 0.3f, 0.7f, 70.0f};
  unsigned char header[44];
  std::memcpy(header, sizes, 12);
  std::memcpy(header + 12, reals, 32);
  w.write_bytes(header, 44);
  std::vector<float> plane(static_cast<std::size_t>(n) * n);
  for (int i3 = 1; i3 <= n; ++i3) {
    for (int i2 = 1; i2 <= n; ++i2)
      for (int i1 = 1; i1 <= n; ++i1) plane[(i2 - 1) * n + (i1 - 1)] = f(i1, i2, i3);
    w.write_array(plane.data(), plane.size());
  }
  w.close();
}

void write_ids(const fs::path& path, int l) {
  const int n = 1 << l;
  RecordWriter w(path.string());
  w.write_bytes(std::vector<char>(44, 0).data(), 44);
  std::vector<std::int32_t> plane(static_cast<std::size_t>(n) * n);
  for (int i3 = 1; i3 <= n; ++i3) {
    for (int i2 = 1; i2 <= n; ++i2)
      for (int i1 = 1; i1 <= n; ++i1) plane[(i2 - 1) * n + (i1 - 1)] = identity(l, i1, i2, i3);
    w.write_array(plane.data(), plane.size());
  }
  w.close();
}

// One particle: position, velocity, mass, identity.
using Part = std::array<double, 8>;

// Sorted by the position on a lattice much finer than the cells.
void sort_parts(std::vector<Part>& v) {
  std::sort(v.begin(), v.end(), [](const Part& a, const Part& b) {
    for (int d = 0; d < 3; ++d) {
      const double ka = std::round(a[d] * 1048576.0), kb = std::round(b[d] * 1048576.0);
      if (ka != kb) return ka < kb;
    }
    return false;
  });
}

class LoadGrafic : public testing::TestWithParam<Case> {
 protected:
  fs::path dir;
  void TearDown() override {
    deallocate_pm();
    deallocate_amr();
    multiple = false;
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1) fs::remove_all(dir);
  }
};

TEST_P(LoadGrafic, EveryLeafCellCarriesItsParticle) {
  const Case& c = GetParam();
  set_mesh_params(c.levelmin, c.nlevelmax, 6000);
  RefineRule rule = [](int, double, double, double) { return false; };
  if (c.rule == 1) rule = sphere_rule(0.5, 0.5, 0.5, 0.1);
  if (c.rule == 2) rule = corner_rule();
  build_mesh(rule);
  init_params_defaults();
  cosmo = true;
  multiple = c.multiple;
  omega_m = omega_m_value;
  omega_b = omega_b_value;
  boxlen_ini = box_ini;
  vfact(1) = vfact_start;
  dir = fs::path("load_grafic_test_np" + std::to_string(ncpu)) / c.name;
  for (int l : c.files) {
    const fs::path ldir = dir / ("L" + std::to_string(l));
    if (myid == 1) {
      for (int d = 1; d <= 3; ++d) {
        const std::string axis(1, "xyz"[d - 1]);
        const auto v = [l, d](int i1, int i2, int i3) { return velocity(l, d, i1, i2, i3); };
        if (c.multiple) {
          for (int p = 1; p <= ncpu; ++p)
            write_file(ldir / ("dir_velc" + axis) / ("ic_velc" + axis + "." + title(p)), l, v);
        } else {
          write_file(ldir / ("ic_velc" + axis), l, v);
        }
        if (l == c.extra_level)
          write_file(ldir / ("ic_posc" + axis), l, [l, d](int i1, int i2, int i3) { return position(l, d, i1, i2, i3); });
      }
      if (l == c.extra_level) {
        write_ids(ldir / "ic_particle_ids", l);
        write_file(ldir / "ic_massc", l, mass_factor);
      }
    }
    initfile(l) = ldir.string();
    n1(l) = n2(l) = n3(l) = 1 << l;
    dxini(l) = std::ldexp(1.0, -l);
    xoff1(l) = xoff2(l) = xoff3(l) = 0.0;
    dfact(l) = dfact_value;
    vfact(l) = vfact_level;
  }
  MPI_Barrier(MPI_COMM_WORLD);

  // The expected particles, from the leaf cells of every process.
  std::vector<double> mine;
  bool without_grids = false;
  for (int l : c.files) {
    without_grids = without_grids || active(l).ngrid == 0;
    const bool extra = l == c.extra_level && !c.multiple;
    for_own_cell_centres(l, [&](std::int32_t cell, const double* x) {
      if (son(cell) != 0) return;
      int i[3];
      for (int d = 0; d < 3; ++d) i[d] = static_cast<int>(std::floor(x[d] * (1 << l))) + 1;
      Part p{};
      for (int d = 0; d < 3; ++d) {
        const double disp = velocity(l, d + 1, i[0], i[1], i[2]) * dfact_value / vfact_level;
        double xx = x[d] + (extra ? position(l, d + 1, i[0], i[1], i[2]) / box_ini : disp);
        if (xx < 0) xx += 1.0;
        if (xx >= 1) xx -= 1.0;
        p[d] = xx;
        p[3 + d] = vfact_start * disp;
      }
      p[6] = std::pow(0.5, 3 * l) * (extra ? mass_factor(i[0], i[1], i[2]) : 1.0 - omega_b_value / omega_m_value);
      p[7] = extra ? identity(l, i[0], i[1], i[2]) : 0;
      mine.insert(mine.end(), p.begin(), p.end());
    });
  }
  // The case is meant to leave a process without grids at the finer level.
  if (c.rule == 2 && ncpu == 4) {
    EXPECT_TRUE(gather_all(std::vector<double>{without_grids ? 1.0 : 0.0}) != std::vector<double>(4, 0.0))
        << "no process is without grids";
  }

  // A store as large as the largest count a process creates or receives when asked to be full.
  npartmax = 40000;
  if (c.full_store) {
    allocate_particle_store();
    load_grafic();
    const double held = std::max<double>(npart, static_cast<double>(mine.size() / 8));
    const std::vector<double> all = gather_all(std::vector<double>{held});
    npartmax = static_cast<std::int32_t>(*std::max_element(all.begin(), all.end()));
    deallocate_pm();
  }
  allocate_particle_store();
  load_grafic();

  std::vector<double> got;
  for (std::int32_t i = 1; i <= npart; ++i) {
    const double x[3] = {xp(i, 1), xp(i, 2), xp(i, 3)};
    EXPECT_EQ(owner_of(x), myid) << "particle " << idp(i);
    EXPECT_EQ(levelp(i), c.levelmin);
    EXPECT_EQ(typep(i).family, 1);
    got.insert(got.end(), {xp(i, 1), xp(i, 2), xp(i, 3), vp(i, 1), vp(i, 2), vp(i, 3), mp(i), double(idp(i))});
  }
  const std::vector<double> all_want = gather_all(mine), all_got = gather_all(got);
  std::vector<Part> want(all_want.size() / 8), have(all_got.size() / 8);
  for (std::size_t k = 0; k < want.size(); ++k) std::copy_n(&all_want[8 * k], 8, want[k].begin());
  for (std::size_t k = 0; k < have.size(); ++k) std::copy_n(&all_got[8 * k], 8, have[k].begin());
  sort_parts(want);
  sort_parts(have);
  ASSERT_EQ(have.size(), want.size());
  ASSERT_FALSE(want.empty());
  double total_mass = 0, largest_read = 0;
  for (const Part& p : want) largest_read = std::max(largest_read, p[7]);
  std::set<double> ids;
  for (std::size_t k = 0; k < want.size(); ++k) {
    for (int j = 0; j < 7; ++j) ASSERT_NEAR(have[k][j], want[k][j], 1e-12) << c.name << " particle " << k << " value " << j;
    if (want[k][7] > 0) {
      EXPECT_EQ(have[k][7], want[k][7]);
    } else {
      EXPECT_GT(have[k][7], largest_read);
    }
    ids.insert(have[k][7]);
    total_mass += have[k][6];
  }
  EXPECT_EQ(ids.size(), have.size()) << "identities repeat";
  if (largest_read == 0) {
    EXPECT_EQ(*ids.begin(), 1.0);
    EXPECT_EQ(*ids.rbegin(), static_cast<double>(have.size()));
  }
  // Levels that tile the box weigh 1 - omega_b / omega_m.
  if (c.extra_level == 0 && c.files.size() == static_cast<std::size_t>(c.nlevelmax - c.levelmin + 1)) {
    EXPECT_NEAR(total_mass, 1.0 - omega_b_value / omega_m_value, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadGrafic,
    testing::Values(Case{"uniform", 3, 3, 0, {3}, 0, false, false},
                    Case{"refined_cells_two_levels", 3, 4, 1, {3, 4}, 0, false, false},
                    Case{"blank_level_between_two", 3, 5, 1, {3, 5}, 0, false, false},
                    Case{"process_without_grids", 3, 4, 2, {3, 4}, 0, false, false},
                    Case{"position_identity_mass_files", 3, 4, 1, {3, 4}, 4, false, false},
                    Case{"multiple", 3, 4, 1, {3, 4}, 4, true, false},
                    Case{"handover_exactly_full", 3, 4, 1, {3, 4}, 0, false, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test
