// The grafic reader of one process on a uniform level 2 (8 grids, 4^3 cells): file names of every
// mode, the first initial-condition cell taken by cells just below it, and the stops on a grid
// outside the initial-condition grid, a missing file, a header that does not fit the level, a
// short file and a plane record of the wrong length, each naming what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_flow_grafic.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const test::GraficField field = [](int v, int i1, int i2, int i3) -> float {
  return v == 1 ? 1.0f + i1 + 4.0f * i2 + 16.0f * i3 : v == 5 ? 2.0f : 0.0f;
};

class GraficLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    myid = ncpu = 1;
    cosmo = false;
    multiple = true;  // per-process reading: no collective call on one process
    gamma = 1.4;
    boxlen = 1.0;
    nx = ny = nz = 1;
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    ncoarse = 1;
    ngridmax = 8;
    xg.allocate1({ngridmax, 3}, "xg");
    active.allocate1({2}, "active");
    Communicator& own = active(2);
    own.ngrid = 8;
    own.igrid.allocate1({8}, "igrid");
    for (int g = 1; g <= 8; ++g) {
      own.igrid(g) = g;
      for (int d = 1; d <= 3; ++d) xg(g, d) = (((g - 1) >> (d - 1)) & 1) ? 0.75 : 0.25;
    }
    uold.allocate1({ncoarse + 8 * ngridmax, 5}, "uold");
    dir_ = scratch_.path() / "L2";
    initfile(2) = dir_.string();
    set_grid(4, 0.0);
  }
  void TearDown() override { multiple = false; }

  // The initial-condition grid of level 2: n^3 cells of size 0.5 at an offset of `cells` cells.
  void set_grid(int n, double cells) {
    n1(2) = n2(2) = n3(2) = n;
    dxini(2) = 0.5;
    xoff1(2) = xoff2(2) = xoff3(2) = 0.5 * cells;
  }
  void write_all(int n, double cells) {
    const int sizes[3] = {n, n, n};
    const float o = static_cast<float>(0.5 * cells);
    const float off[3] = {o, o, o};
    for (const char* name : {"ic_d", "ic_u", "ic_v", "ic_w", "ic_p"})
      test::write_grafic_field(dir_ / name, name == std::string("ic_d") ? 1 : 2, sizes, 0.5f, off, field);
  }

  test::ScratchDirectory scratch_{"grafic_level"};
  fs::path dir_;
};

TEST_F(GraficLevel, FileNamesOfEveryMode) {
  struct Case {
    bool cosmo, multiple, velb;
    int v;
    const char* tail;
  };
  const Case cases[] = {{false, false, false, 1, "/ic_d"},         {false, true, false, 5, "/ic_p"},
                        {true, false, true, 2, "/ic_velbx"},       {true, false, false, 3, "/ic_velcy"},
                        {true, false, true, 5, "/ic_tempb"},       {true, false, false, 1, "/ic_deltab"},
                        {true, true, true, 4, "/dir_velcz/ic_velcz.00003"},
                        {true, true, false, 1, "/dir_deltab/ic_deltab.00003"}};
  myid = 3;
  initfile(2) = "ics/level_2   ";
  for (const Case& c : cases) {
    cosmo = c.cosmo;
    multiple = c.multiple;
    EXPECT_EQ(grafic_fluid_file(2, c.v, c.velb), std::string("ics/level_2") + c.tail);
  }
  myid = 1;
  cosmo = false;
}

// Cells whose index falls in (-1, 0) truncate to the first initial-condition cell.
TEST_F(GraficLevel, CellsJustBelowTheGridTakeTheFirstCell) {
  set_grid(4, 0.75);
  write_all(4, 0.75);
  init_flow_grafic(2);
  for (int g = 1; g <= 8; ++g)
    for (int ind = 1; ind <= 8; ++ind) {
      int i[3];
      for (int d = 1; d <= 3; ++d) {
        const double p = xg(g, d) + ((((ind - 1) >> (d - 1)) & 1) - 0.5) * 0.25;
        i[d - 1] = static_cast<int>(std::trunc(p * 4.0 - 0.75)) + 1;
      }
      EXPECT_EQ(uold(cell_index(ind, g), 1), field(1, i[0], i[1], i[2]));
    }
  EXPECT_EQ(uold(cell_index(1, 1), 1), field(1, 1, 1, 1));
}

TEST_F(GraficLevel, RefusalsNameWhatIsWrong) {
  // A grid of the level below the initial-condition grid: its first cells map to -1.5 cells.
  set_grid(4, 2.0);
  write_all(4, 2.0);
  ORVANE_EXPECT_STOP(init_flow_grafic(2),
                     " Some grid are outside initial conditions sub-volume\n for ilevel= 2\n 0 2\n 0 2\n 0 2\n 4 4 4\n");
  // ... and beyond its upper end.
  set_grid(3, 0.0);
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "outside initial conditions sub-volume\n for ilevel= 2\n 1 4\n");

  set_grid(4, 0.0);
  write_all(4, 0.0);
  fs::remove(dir_ / "ic_v");
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "Error: grafic file " + (dir_ / "ic_v").string() + " not found");

  // Header of another grid.
  const int five[3] = {5, 4, 4};
  const float zero[3] = {0, 0, 0};
  test::write_grafic_field(dir_ / "ic_v", 3, five, 0.5f, zero, field);
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "the header of file " + (dir_ / "ic_v").string() +
                                              " does not match the initial-condition grid of level 2\n"
                                              " Found    n1= 5 n2= 4 n3= 4");
  // A different cell size in the header.
  const int four[3] = {4, 4, 4};
  test::write_grafic_field(dir_ / "ic_v", 3, four, 0.25f, zero, field);
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "the header of file .*ic_v does not match");
  // Three planes of four.
  test::write_grafic_field(dir_ / "ic_v", 3, four, 0.5f, zero, field, 3);
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "Error reading file " + (dir_ / "ic_v").string() +
                                              ", record 5: the file ends before the record");
  // Planes of 15 values instead of 16.
  test::write_grafic_field(dir_ / "ic_v", 3, four, 0.5f, zero, field, 4, 15);
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "ic_v, record 2: expected 64 bytes, found 60");
  // No initial-condition grid was read for the level.
  n1(2) = 0;
  ORVANE_EXPECT_STOP(init_flow_grafic(2), "Error: level 2 has no initial-condition grid");
}

}  // namespace
}  // namespace orvane
