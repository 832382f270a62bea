// processes: 1 2 4
// The gas of a level read from grafic files that the test writes: every own cell takes the values
// of the initial-condition cell under its centre, on uniform and refined meshes, with one shared
// file per variable and with per-process files, on 16^3 and 32^3 grids and grids that cover part
// of the box only; and the cosmological conversions of density contrasts, velocities and
// temperatures.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_flow_grafic.hpp"
#include "hydro/init_hydro.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

using Field = GraficField;

// A level's initial-condition grid: size, cell size (file units) and offset in cells.
struct IcGrid {
  int level;
  int n;
  int offset_cells;  // the same along the three axes
  float dx;
};

class InitFlowGrafic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[256] = {};
    if (myid == 1) {
      const fs::path dir = fs::temp_directory_path() / ("orvane_grafic_" + std::to_string(::getpid()));
      fs::create_directories(dir);
      std::snprintf(name, sizeof(name), "%s", dir.c_str());
    }
    MPI_Bcast(name, sizeof(name), MPI_CHAR, 0, MPI_COMM_WORLD);
    scratch_ = name;
  }
  static void TearDownTestSuite() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (myid == 1) fs::remove_all(scratch_);
  }
  void SetUp() override {
    cosmo = false;
    multiple = false;
    cooling = false;
    gamma = 5.0 / 3.0;
    hydro = true;
    nrestart = 0;
    strict_equilibrium = 0;
    for (int l = 1; l <= MAXLEVEL; ++l) initfile(l) = "";
  }
  void TearDown() override {
    cosmo = false;
    multiple = false;
    aexp = 1.0;
    deallocate_amr();
  }

  // Directory of a case and level; the files of the variables in `names` are written in it, for
  // every process in per-process mode.
  fs::path level_dir(const std::string& tag, int level) const {
    return scratch_ / (tag + "_L" + std::to_string(level));
  }
  void write_level(const std::string& tag, const IcGrid& g, const std::vector<std::string>& names,
                   const Field& f) {
    const int n[3] = {g.n, g.n, g.n};
    const float o = static_cast<float>(g.offset_cells) * g.dx;
    const float off[3] = {o, o, o};
    if (myid == 1)
      for (std::size_t v = 0; v < names.size(); ++v) {
        if (names[v].empty()) continue;
        if (multiple && cosmo) {
          for (int p = 1; p <= ncpu; ++p)
            write_grafic_field(level_dir(tag, g.level) / (names[v] + title(p)), int(v) + 1, n, g.dx, off, f);
        } else {
          write_grafic_field(level_dir(tag, g.level) / names[v], int(v) + 1, n, g.dx, off, f);
        }
      }
    MPI_Barrier(MPI_COMM_WORLD);
    initfile(g.level) = level_dir(tag, g.level).string();
    n1(g.level) = n2(g.level) = n3(g.level) = g.n;
    dxini(g.level) = g.dx;
    xoff1(g.level) = xoff2(g.level) = xoff3(g.level) = o;
  }

  // Calls `check` for every own cell of the level with the initial-condition cell under its
  // centre.
  static void for_own_cells(int level, const IcGrid& g,
                            const std::function<void(std::int32_t cell, int i1, int i2, int i3)>& check) {
    const Communicator& own = active(level);
    for (std::int32_t k = 1; k <= own.ngrid; ++k)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, own.igrid(k));
        int l;
        double x[3];
        cell_geometry(c, l, x);
        int i[3];
        for (int d = 0; d < 3; ++d)
          i[d] = static_cast<int>(std::floor(x[d] * std::ldexp(1.0, level))) - g.offset_cells + 1;
        check(c, i[0], i[1], i[2]);
      }
  }

  static inline fs::path scratch_;
};

const Field plain_field = [](int v, int i1, int i2, int i3) -> float {
  switch (v) {
    case 1: return 1.0f + i1 + 2.0f * i2 + 4.0f * i3;
    case 2: return 0.5f * (i1 - i3);
    case 3: return 0.25f * (i2 - 7);
    case 4: return -0.125f * i1 * i2;
    default: return 3.0f + i3 + 0.5f * i1;
  }
};

void expect_plain_state(std::int32_t c, int i1, int i2, int i3, int& faults) {
  const double d = plain_field(1, i1, i2, i3), u = plain_field(2, i1, i2, i3),
               v = plain_field(3, i1, i2, i3), w = plain_field(4, i1, i2, i3),
               p = plain_field(5, i1, i2, i3);
  const double e = 0.5 * d * (u * u + v * v + w * w) + p / (gamma - 1.0);
  const bool ok = uold(c, 1) == d && uold(c, 2) == d * u && uold(c, 3) == d * v && uold(c, 4) == d * w &&
                  uold(c, 5) == e;
  if (!ok && faults++ < 5)
    ADD_FAILURE() << "cell " << c << " at (" << i1 << "," << i2 << "," << i3 << "): " << uold(c, 1) << " "
                  << uold(c, 2) << " " << uold(c, 5) << " expected " << d << " " << d * u << " " << e;
}

const std::vector<std::string> plain_names = {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"};

// Uniform and refined meshes, the whole box or a sub-volume, shared and per-process files.
TEST_F(InitFlowGrafic, EveryOwnCellTakesTheValuesOfItsInitialConditionCell) {
  struct Case {
    const char* tag;
    int levelmin, nlevelmax;
    std::vector<IcGrid> grids;
    bool multiple;
  };
  const Case cases[] = {
      {"n16", 4, 4, {{4, 16, 0, 0.5f}}, false},
      {"n16m", 4, 4, {{4, 16, 0, 0.5f}}, true},
      {"n32", 5, 5, {{5, 32, 0, 0.25f}}, false},
      // Level 5 refined about the centre, its grid covering the middle half of the box only.
      {"two", 4, 5, {{4, 16, 0, 0.5f}, {5, 20, 6, 0.25f}}, false},
      {"twom", 4, 5, {{4, 16, 0, 0.5f}, {5, 32, 0, 0.25f}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tag);
    set_mesh_params(k.levelmin, k.nlevelmax, 6000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.12));
    init_hydro();
    multiple = k.multiple;
    int faults = 0;
    for (const IcGrid& g : k.grids) {
      write_level(k.tag, g, plain_names, plain_field);
      init_flow_grafic(g.level);
      for_own_cells(g.level, g, [&](std::int32_t c, int i1, int i2, int i3) {
        expect_plain_state(c, i1, i2, i3, faults);
      });
      std::int64_t cells = 8 * static_cast<std::int64_t>(active(g.level).ngrid), all = 0;
      MPI_Allreduce(&cells, &all, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_EQ(all, 8 * static_cast<std::int64_t>(level_stats(1, g.level)));
      EXPECT_GT(all, 0);
    }
    EXPECT_EQ(faults, 0);
    deallocate_amr();
  }
}

// Cosmological files: baryon contrast scaled by the growth factor, with the density floor;
// velocities scaled by the level's cell size and velocity factors; temperature perturbations
// turned into pressures; baryon velocity files taken when present, else the dark-matter ones;
// and a missing temperature file giving the uniform starting temperature.
TEST_F(InitFlowGrafic, CosmologicalConversions) {
  const Field contrast = [](int v, int i1, int i2, int i3) -> float {
    if (v == 1) return 0.0625f * (i1 + i2 + i3) - 1.0f;  // down to -0.8125: some cells hit the floor
    if (v == 5) return 0.125f * (i3 - i1);
    return 0.5f * v + 0.25f * (i1 - i2);
  };
  struct Case {
    const char* tag;
    bool multiple, velb, tempb;
  };
  const Case cases[] = {{"cvelb", false, true, true},
                        {"cvelc", false, false, true},
                        {"cnotemp", false, true, false},
                        {"cmult", true, false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tag);
    set_mesh_params(4, 4, 1000);
    build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.12));
    cosmo = true;
    multiple = k.multiple;
    omega_m = 0.3;
    omega_b = 0.045;
    h0 = 70.0;
    aexp = 0.02;
    boxlen_ini = 8.0 * 0.7 * 0.5 * 16.0 / 8.0;
    dfact(4) = 1.75;
    vfact(1) = 3.0;
    vfact(4) = 2.5;
    init_hydro();
    std::vector<std::string> names;
    if (k.multiple)
      names = {"dir_deltab/ic_deltab.", "dir_velcx/ic_velcx.", "dir_velcy/ic_velcy.", "dir_velcz/ic_velcz.",
               "dir_tempb/ic_tempb."};
    else if (k.velb)
      names = {"ic_deltab", "ic_velbx", "ic_velby", "ic_velbz", "ic_tempb"};
    else
      names = {"ic_deltab", "ic_velcx", "ic_velcy", "ic_velcz", "ic_tempb"};
    if (!k.tempb) names[4].clear();
    const IcGrid g{4, 16, 0, 0.5f};
    write_level(k.tag, g, names, contrast);
    // Decoy dark-matter velocities beside the baryon ones: the baryon files must win.
    if (k.velb && myid == 1) {
      const int n[3] = {16, 16, 16};
      const float off[3] = {0, 0, 0};
      for (int v = 2; v <= 4; ++v)
        write_grafic_field(level_dir(k.tag, 4) / ("ic_velc" + std::string(1, char('x' + v - 2))), v, n, g.dx, off,
                   [](int, int, int, int) { return 99.0f; });
    }
    MPI_Barrier(MPI_COMM_WORLD);

    init_flow_grafic(4);
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    const double t2 = 1.356e-2 / (aexp * aexp);
    EXPECT_EQ(t2_start, t2);
    const double h = std::ldexp(1.0, -4) * boxlen;
    int faults = 0, floored = 0;
    for_own_cells(4, g, [&](std::int32_t c, int i1, int i2, int i3) {
      double d = (1.0 + dfact(4) * double(contrast(1, i1, i2, i3))) * omega_b / omega_m;
      if (d < 0.1 * omega_b / omega_m) ++floored;
      d = std::max(d, 0.1 * omega_b / omega_m);
      double vel[3];
      for (int v = 2; v <= 4; ++v)
        vel[v - 2] = ((h * dfact(4) * vfact(1)) / dxini(4)) * double(contrast(v, i1, i2, i3)) / vfact(4);
      const double ratio = (1.0 + (k.tempb ? double(contrast(5, i1, i2, i3)) : 0.0)) * t2 / scale_T2;
      const double p = ratio * d;
      const double e = 0.5 * d * (vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]) + p / (gamma - 1.0);
      const bool ok = uold(c, 1) == d && uold(c, 2) == d * vel[0] && uold(c, 3) == d * vel[1] &&
                      uold(c, 4) == d * vel[2] && std::fabs(uold(c, 5) - e) <= 1e-14 * std::fabs(e);
      if (!ok && faults++ < 5)
        ADD_FAILURE() << "cell at (" << i1 << "," << i2 << "," << i3 << "): " << uold(c, 1) << " " << uold(c, 2)
                      << " " << uold(c, 5) << " expected " << d << " " << d * vel[0] << " " << e;
    });
    EXPECT_EQ(faults, 0);
    int any = 0;
    MPI_Allreduce(&floored, &any, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_GT(any, 0);  // the floor was exercised
    deallocate_amr();
    cosmo = false;
    aexp = 1.0;
  }
}

}  // namespace
}  // namespace orvane::test
