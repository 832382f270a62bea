// The two-disc merger set-up: MERGER_PARAMS read and converted to code units, the rotation curves
// and their interpolation, the gas of two discs on a 64^3 lattice (the mass of each disc, the
// ambient gas outside, the rotation), and the refusals of bad groups and tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "patch/hydro/merger/merger_commons.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct Scales {
  double l, t, d, v, nH, T2;
  Scales() { units(l, t, d, v, nH, T2); }
};

class Merger : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(scratch_.path());
    myid = ncpu = 1;
    cosmo = false;
    aexp = 1.0;
    gamma = 5.0 / 3.0;
    boxlen = 64.0;
    levelmin = 6;
    fs::create_directories("ics");
    std::ofstream("ics/ic_part1") << "\n";
    std::ofstream("ics/ic_part2") << "\n";
    initfile(levelmin) = (scratch_.path() / "ics").string();
    // Flat rotation curves of 200 and 150 km/s beyond 2 kpc.
    std::ofstream("Vcirc1.dat") << "0 0\n2.0 200.0\n60 200 extra\n";
    std::ofstream("Vcirc2.dat") << "0 0\n2.0 150.0\n60 150\n";
    merger_defaults();
    namelist_path = "merger.nml";
  }
  void TearDown() override {
    merger_defaults();
    fs::current_path(previous_);
  }
  static void write_group(const std::string& keys) {
    std::ofstream("merger.nml") << "&RUN_PARAMS\n/\n&MERGER_PARAMS\n" << keys << "\n/\n";
  }
  test::ScratchDirectory scratch_{"merger"};
  fs::path previous_;
};

TEST_F(Merger, GroupIsConvertedToCodeUnits) {
  write_group(
      "mgas_disk1=10.0 mgas_disk2=5.0 typ_radius1=3 cut_radius1=10 typ_height1=0.5 cut_height1=2\n"
      "gal_center1=-16,0,0 gal_center2=16,0,0 gal_axis1=0,0,2 gal_axis2=1,0,1 vgal1=100,0,0\n"
      "rad_profile='toomre' z_profile='sech'");
  testing::internal::CaptureStdout();
  read_merger_params();
  const std::string out = testing::internal::GetCapturedStdout();
  // Profile names are matched exactly; anything else becomes "exponential".
  EXPECT_NE(out.find(" Chosen hydro radial density profile :'exponential'"), std::string::npos) << out;
  EXPECT_NE(out.find(" Chosen hydro vertical density profile :'exponential'"), std::string::npos) << out;
  const Scales s;
  EXPECT_DOUBLE_EQ(mgas_disk1, 10.0 * 1.9891e42 / (s.d * s.l * s.l * s.l));
  EXPECT_DOUBLE_EQ(mgas_disk2, 5.0 * 1.9891e42 / (s.d * s.l * s.l * s.l));
  EXPECT_DOUBLE_EQ(typ_height1, 0.5 * 3.085677581282e21 / s.l);
  EXPECT_DOUBLE_EQ(cut_radius2, 10.0 * 3.085677581282e21 / s.l);  // a default converted too
  EXPECT_DOUBLE_EQ(vgal1[0], 100.0 * 1e5 / s.v);
  EXPECT_EQ(gal_axis1, (Vec3{0, 0, 1}));
  EXPECT_DOUBLE_EQ(gal_axis2[0], 1.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(gal_center1[0], -16.0);  // centres stay in code length
  ASSERT_EQ(vcirc_dat1.size(), 3u);
  EXPECT_DOUBLE_EQ(vcirc_dat1[1].r, 2.0 * 3.085677581282e21 / s.l);
  EXPECT_DOUBLE_EQ(vcirc_dat2[2].v, 150.0 * 1e5 / s.v);
}

TEST_F(Merger, RotationCurveInterpolation) {
  write_group("");
  read_merger_params();
  const double r2 = vcirc_dat1[1].r, v2 = vcirc_dat1[1].v;
  EXPECT_DOUBLE_EQ(find_vcirc(0.5 * r2, 1), 0.5 * v2);
  EXPECT_DOUBLE_EQ(find_vcirc(-0.5 * r2, 1), -0.5 * v2);  // extrapolated along the first segment
  EXPECT_DOUBLE_EQ(find_vcirc(vcirc_dat2[2].r, 2), vcirc_dat2[2].v);  // the last radius is accepted
  EXPECT_DOUBLE_EQ(find_vcirc(10.0 * r2, 7), vcirc_dat2[1].v);   // any other number is galaxy 2
  ORVANE_EXPECT_STOP(find_vcirc(1.001 * vcirc_dat1[2].r, 1), "Hydro IC error : Radius out of rotation curve !!!");
  vcirc_dat1.resize(1);
  ORVANE_EXPECT_STOP(find_vcirc(0.0, 1), "rotation curve of galaxy 1 holds fewer than 2 rows");
}

// Every check prints before the stop; the group and the tables are refused with the file named.
TEST_F(Merger, Refusals) {
  std::ofstream("merger.nml") << "&RUN_PARAMS\n/\n";
  ORVANE_EXPECT_STOP(read_merger_params(), " You need to set up namelist &MERGER_PARAMS in parameter file");

  write_group("mgas_disk2=200 vcirc_dat_file1='none.dat' ic_part_file_gal2='nothing' gal_axis1=0,0,0");
  ORVANE_EXPECT_STOP(read_merger_params(),
                     " Error: The galaxy #1 must be bigger than #2\n"
                     " Error: Vcirc_dat_file1 'none.dat' doesn't exist \n"
                     " Error: ic_part_file2 'nothing' doesn't exist in '.*/ics\n"
                     " Error: Galactic axis\\(1\\) is zero \n"
                     " Too many errors in the namelist\n Aborting...");

  struct Table {
    const char* text;
    const char* message;
  };
  const Table tables[] = {
      {"1.0 200\n", "Error: circular-velocity file 'Vcirc1.dat' holds 1 rows; the interpolation needs at least 2"},
      {"", "Error: circular-velocity file 'Vcirc1.dat' holds 0 rows"},
      {"0 0\n1.0 two hundred\n", "Error: line 2 of circular-velocity file 'Vcirc1.dat' does not hold a radius and a velocity"},
      {"0 0\n2 100\n2 120\n", "Error: the radii of circular-velocity file 'Vcirc1.dat' do not increase at line 3"},
  };
  write_group("");
  for (const Table& t : tables) {
    std::ofstream("Vcirc1.dat") << t.text;
    ORVANE_EXPECT_STOP(read_merger_params(), std::string(" ") + t.message + ".*\n Too many errors in the namelist");
  }
  std::ofstream("Vcirc1.dat") << "0 0\n50 100\n";
  write_group("typ_height1=0");
  ORVANE_EXPECT_STOP(read_merger_params(), "Error: typ_height1 must be positive");
  write_group("typ_height1=nan");
  ORVANE_EXPECT_STOP(read_merger_params(),
                     "Error in namelist &MERGER_PARAMS: typ_height1=nan should be a finite real number "
                     "\\(line 4\\)");
  write_group("gal_center1=40,0,0");
  CellPositions x;
  CellStates q;
  x(1, 1) = x(1, 2) = x(1, 3) = 1.0;
  ORVANE_EXPECT_STOP(merger_condinit(x, q, 1.0, 1),
                     "Error: galactic center \\(1\\) coordinates must be in the box \\[-32;32\\]\\^3");
}

// Mass, ambient state and rotation of two discs on a 64^3 lattice of 1 kpc cells.
TEST_F(Merger, TwoDiscsOnA64CubedMesh) {
  struct Case {
    const char* profiles;
    const char* axis2;
  };
  const Case cases[] = {{"rad_profile='exponential' z_profile='gaussian'", "0,0,1"},
                        {"rad_profile='Toomre' z_profile='exponential'", "0,1,1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profiles);
    merger_defaults();
    write_group(std::string(c.profiles) +
                "\nmgas_disk1=10 mgas_disk2=4 typ_radius1=3 cut_radius1=10 typ_height1=1.5 cut_height1=4.5\n"
                "typ_radius2=2 cut_radius2=7 typ_height2=1.2 cut_height2=3.6\n"
                "gal_center1=-14,0,0 gal_center2=15,0,0 gal_axis2=" +
                c.axis2 + " vgal1=20,0,0 vgal2=-50,0,0\n");
    const Scales s;
    const int n = 64;
    const double dx = boxlen / n;
    double mass[2] = {0, 0};
    int outside = 0, bad = 0;
    CellPositions x;
    CellStates q;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i0 = 0; i0 < n; i0 += 32) {
          for (int i = 1; i <= 32; ++i) {
            x(i, 1) = (i0 + i - 0.5) * dx;
            x(i, 2) = (j + 0.5) * dx;
            x(i, 3) = (k + 0.5) * dx;
          }
          merger_condinit(x, q, dx, 32);
          for (int i = 1; i <= 32; ++i) {
            for (int v = 1; v <= 5; ++v)
              if (!std::isfinite(q(i, v))) ++bad;
            // The plane between the galaxies divides their separation 10:4 from the first centre.
            const int g = x(i, 1) < 18.0 + 29.0 * 10.0 / 14.0 ? 0 : 1;
            if (q(i, 1) == 1e-6 / s.nH) {
              ++outside;
              if (q(i, 5) != 1e7 / s.T2 * q(i, 1)) ++bad;
              const double vx = g == 0 ? vgal1[0] : vgal2[0];
              if (q(i, 2) != vx || q(i, 3) != 0.0 || q(i, 4) != 0.0) ++bad;
            } else {
              mass[g] += q(i, 1) * dx * dx * dx;
            }
          }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(outside, n * n * n / 2);
    EXPECT_NEAR(mass[0] / mgas_disk1, 1.0, 0.04);
    EXPECT_NEAR(mass[1] / mgas_disk2, 1.0, 0.04);
  }
}

// In the mid-plane of a face-on disc the gas turns about the axis at the thermally reduced
// circular speed; a cell centred on the axis gets the bulk velocity only.
TEST_F(Merger, RotationAboutTheAxis) {
  write_group("mgas_disk2=0 gal_center2=200,0,0 typ_height1=1 cut_height1=3 vgal1=10,0,0");
  const Scales s;
  CellPositions x;
  CellStates q;
  const double c = 0.5 * boxlen;
  const double pts[3][2] = {{4.0, 0.0}, {0.0, -5.0}, {0.0, 0.0}};
  for (int i = 1; i <= 3; ++i) {
    x(i, 1) = c + pts[i - 1][0];
    x(i, 2) = c + pts[i - 1][1];
    x(i, 3) = c;
  }
  merger_condinit(x, q, 0.5, 3);
  const double a2 = 1e4 / s.T2;
  for (int i = 1; i <= 2; ++i) {
    const double r = std::hypot(pts[i - 1][0], pts[i - 1][1]);
    const double vc = find_vcirc(r, 1);
    const double vrot = std::sqrt(vc * vc - 3.0 * a2 - r / typ_radius1 * a2);
    // n x r / r with n = z: (-y, x) / r.
    EXPECT_NEAR(q(i, 2) - vgal1[0], -vrot * pts[i - 1][1] / r, 1e-12 * vrot);
    EXPECT_NEAR(q(i, 3), vrot * pts[i - 1][0] / r, 1e-12 * vrot);
    EXPECT_EQ(q(i, 4), 0.0);
    EXPECT_DOUBLE_EQ(q(i, 5), a2 * q(i, 1));
  }
  EXPECT_EQ(q(3, 2), vgal1[0]);
  EXPECT_EQ(q(3, 3), 0.0);
  EXPECT_TRUE(std::isfinite(q(3, 1)));
}

}  // namespace
}  // namespace orvane
