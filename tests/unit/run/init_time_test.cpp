// Start time and initial-condition headers: synthetic grafic headers written here, the values
// init_cosmo and init_file take from them, their messages and stops, and the start time of
// fresh and restarted runs with and without cosmology.
#include "run/init_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/friedman.hpp"
#include "support/fortran_format.hpp"
#include "unit/run/grafic_files.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using Header = test::GraficFields;
using test::write_grafic;
Header lcdm(float a) { return test::lcdm_header(a); }

class InitTime : public testing::Test {
 protected:
  InitTime() : scratch("init_time") {}
  void SetUp() override {
    myid = 1;
    ncpu = 1;
    levelmin = 7;
    nlevelmax = 10;
    nx = ny = nz = 1;
    coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    initfile.fill("");
    filetype = "grafic";
    multiple = false;
    aexp_ini = 10.0;
    omega_b = 0.045;
    mass_sph = 0.0;
    cosmo = false;
    nrestart = 0;
    verbose = debug = false;
    cooling = neq_chem = cooling_ism = rt = false;
    t = 0.0;
    aexp = 1.0;
    expansion_rate = 0.0;
    proper_time = 0.0;
    omega_m = 1.0;
    omega_l = omega_k = 0.0;
    h0 = 1.0;
    boxlen_ini = 1.0;
    ic_levelmax = 0;
    n1.fill(0);
    n2.fill(0);
    n3.fill(0);
    dxini.fill(0.0);
    xoff1.fill(0.0);
    xoff2.fill(0.0);
    xoff3.fill(0.0);
    astart.fill(0.0);
    dfact.fill(1.0);
    vfact.fill(0.0);
  }
  std::string dir(const std::string& name) const { return (scratch.path() / name).string(); }
  // Runs `f` and returns what it printed.
  template <typename F>
  std::string output_of(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  test::ScratchDirectory scratch;
};

// E(a) a: the expansion rate (da/dt) of a model with matter, vacuum and curvature.
double dadt_of(double a, double om, double ol) {
  return std::sqrt(om / a + ol * a * a + (1.0 - (om + ol)));
}

TEST_F(InitTime, CosmoHeadersOfTwoLevels) {
  cosmo = true;
  Header fine = lcdm(0.02f);
  fine.n1 = fine.n2 = fine.n3 = 64;
  fine.dx = 0.25f;
  fine.xoff1 = 8.0f;
  fine.xoff2 = 4.0f;
  fine.xoff3 = 2.0f;
  write_grafic(dir("L7"), "ic_velcx", lcdm(0.01f));
  write_grafic(dir("L8"), "ic_velcx", fine);
  initfile(7) = dir("L7");
  initfile(8) = dir("L8");
  const std::string out = output_of(init_cosmo);

  EXPECT_EQ(out, " Reading file " + dir("L7") + "/ic_velcx\n" + " Reading file " + dir("L8") +
                     "/ic_velcx\n" +
                     " Cosmological parameters:\n"
                     " aexp= 1.000E-02 H0= 7.000E+01 km s-1 Mpc-1\n"
                     " omega_m=  0.300 omega_l=  0.700 omega_b=  0.045\n"
                     " box size= 4.480E+01 h-1 Mpc\n"
                     " Initial conditions for level =   7\n"
                     " dx= 3.500E-01 h-1 Mpc\n"
                     " n1= 128 n2= 128 n3= 128\n"
                     " xoff= 0.000E+00 yoff= 0.000E+00 zoff= 0.000E+00 h-1 Mpc\n"
                     " Initial conditions for level =   8\n"
                     " dx= 1.750E-01 h-1 Mpc\n"
                     " n1=  64 n2=  64 n3=  64\n"
                     " xoff= 5.600E+00 yoff= 2.800E+00 zoff= 1.400E+00 h-1 Mpc\n");

  EXPECT_EQ(ic_levelmax, 8);
  EXPECT_EQ(n1(7), 128);
  EXPECT_EQ(n3(7), 128);
  EXPECT_EQ(n2(8), 64);
  EXPECT_EQ(dxini(7), 0.5);
  EXPECT_EQ(dxini(8), 0.25);
  EXPECT_EQ(xoff1(8), 8.0);
  EXPECT_EQ(xoff2(8), 4.0);
  EXPECT_EQ(xoff3(8), 2.0);
  EXPECT_EQ(astart(7), static_cast<double>(0.01f));
  EXPECT_EQ(astart(8), static_cast<double>(0.02f));
  EXPECT_EQ(omega_m, static_cast<double>(0.3f));
  EXPECT_EQ(omega_l, static_cast<double>(0.7f));
  EXPECT_EQ(omega_k, 1.0 - (omega_m + omega_l));
  EXPECT_EQ(h0, 70.0);
  // The earliest file gives the start epoch, and aexp_ini (left at 10) receives it.
  EXPECT_EQ(aexp, static_cast<double>(0.01f));
  EXPECT_EQ(aexp_ini, aexp);
  EXPECT_DOUBLE_EQ(boxlen_ini, 0.7 * 0.5 * 128);
  EXPECT_DOUBLE_EQ(mass_sph, 0.045 / omega_m * std::pow(0.5, 24));  // the finest level read
  // Growth from each file's epoch to the start: none for level 7, back to half for level 8
  // (matter dominates at a = 0.01: D1 grows as a to within 1e-4).
  EXPECT_DOUBLE_EQ(dfact(7), 1.0);
  EXPECT_NEAR(dfact(8), double(0.01f) / double(0.02f), 1e-4);
  EXPECT_EQ(dfact(9), 1.0);
  // Velocity factors: f ~ 1 this early, so vfact = H(a)/H0 * h0 and, at the start, a H(a)/H0.
  EXPECT_NEAR(vfact(7) / (70.0 * dadt_of(astart(7), omega_m, omega_l)), 1.0, 1e-4);
  EXPECT_NEAR(vfact(8) / (70.0 * dadt_of(astart(8), omega_m, omega_l)), 1.0, 1e-4);
  EXPECT_NEAR(vfact(1) / (aexp * dadt_of(aexp, omega_m, omega_l)), 1.0, 1e-4);
}

TEST_F(InitTime, GivenStartEpochOverridesTheHeaders) {
  cosmo = true;
  Header h = lcdm(0.01f);
  h.omega_m = 1.0f;
  h.omega_l = 0.0f;
  write_grafic(dir("L7"), "ic_velcx", h);
  initfile(7) = dir("L7");
  aexp_ini = 0.02;
  output_of(init_cosmo);
  EXPECT_EQ(aexp, 0.02);
  EXPECT_EQ(aexp_ini, 0.02);
  EXPECT_EQ(ic_levelmax, 7);
  // Matter only: D1 = 0.4 a, so the file's fields grow by 0.02 / 0.01.
  EXPECT_NEAR(dfact(7), 0.02 / double(0.01f), 1e-5);
  EXPECT_NEAR(vfact(1), 0.02 * std::sqrt(1.0 / 0.02), 1e-5);
}

TEST_F(InitTime, PerProcessFilesSkipTheBaseMeshTest) {
  cosmo = true;
  multiple = true;
  Header h = lcdm(0.01f);
  h.n1 = 32;  // a piece of the grid: the base-mesh test would fail
  write_grafic(dir("L7") + "/dir_velcx", "ic_velcx.00001", h);
  initfile(7) = dir("L7");
  const std::string out = output_of(init_cosmo);
  EXPECT_EQ(n1(7), 32);
  EXPECT_NE(out.find(" Reading file " + dir("L7") + "/dir_velcx/ic_velcx.00001\n"),
            std::string::npos);
  EXPECT_NE(out.find(" myid=   1 n1=  32 n2= 128 n3= 128\n"
                     " myid=   1 xoff= 0.000E+00 yoff= 0.000E+00 zoff= 0.000E+00 h-1 Mpc\n"),
            std::string::npos)
      << out;
}

TEST_F(InitTime, CosmoHeaderFailures) {
  cosmo = true;
  // No file for the coarsest level.
  ORVANE_EXPECT_STOP(init_cosmo(), "You need to specifiy at least one level of initial condition");
  initfile(7) = dir("L7");
  ORVANE_EXPECT_STOP(init_cosmo(), " File " + dir("L7") + "/ic_velcx does not exist\n");

  // A grid twice as fine as the base mesh at levelmin.
  Header h = lcdm(0.01f);
  h.n1 = 256;
  write_grafic(dir("L7"), "ic_velcx", h);
  ORVANE_EXPECT_STOP(init_cosmo(),
                     " coarser grid is not compatible with initial conditions file\n"
                     " Found    n1= 256 n2= 128 n3= 128\n"
                     " Expected n1= 128 n2= 128 n3= 128\n");

  // Files for levels 7 and 9 but not 8: level 8 is counted in, with no epoch.
  write_grafic(dir("L7"), "ic_velcx", lcdm(0.01f));
  write_grafic(dir("L9"), "ic_velcx", lcdm(0.01f));
  initfile(9) = dir("L9");
  ORVANE_EXPECT_STOP(init_cosmo(), "\n a= 0\n");

  initfile(9) = "";
  // A Gadget set is looked for under its base name, then with the number 0.
  filetype = "gadget";
  ORVANE_EXPECT_STOP(init_cosmo(), " No file " + dir("L7") + " or " + dir("L7") + ".0\n");
  filetype = "quist";
  ORVANE_EXPECT_STOP(init_cosmo(), "filetype='quist' asks for");
  filetype = "tipsy";
  ORVANE_EXPECT_STOP(init_cosmo(), " Unsupported input format tipsy               \n");
}

TEST_F(InitTime, ShortOrForeignHeaderFilesStopNamingTheFile) {
  cosmo = true;
  initfile(7) = dir("L7");
  const std::string file = dir("L7") + "/ic_velcx";
  write_grafic(dir("L7"), "ic_velcx", lcdm(0.01f), 40);
  ORVANE_EXPECT_STOP(init_cosmo(),
                     "Error reading file " + file + ", record 1: expected 44 bytes, found 40");
  test::ScratchDirectory text("init_time_text");
  text.write("ic_velcx", "&RUN_PARAMS cosmo=.true. /\n");
  initfile(7) = text.path().string();
  ORVANE_EXPECT_STOP(init_cosmo(), "Error reading file " + text.path().string() + "/ic_velcx");
  text.write("ic_velcx", "ab");
  ORVANE_EXPECT_STOP(init_cosmo(), "the file ends before the record");

  Header h = lcdm(0.01f);
  h.n2 = 0;
  write_grafic(dir("L7"), "ic_velcx", h);
  initfile(7) = dir("L7");
  ORVANE_EXPECT_STOP(init_cosmo(), "Error: file " + file + " does not hold a valid grafic header");
}

TEST_F(InitTime, PlainGraficHeaders) {
  levelmin = 3;
  nlevelmax = 6;
  coarse_imax = 1;  // two base cells along x
  Header h{16, 8, 8, 0.125f, 1.0f, 2.0f, 3.0f, 0.5f, 0.3f, 0.7f, 70.0f};
  write_grafic(dir("L3"), "ic_d", h);
  h.n1 = h.n2 = h.n3 = 4;
  write_grafic(dir("L5"), "ic_d", h);
  initfile(3) = dir("L3");
  initfile(5) = dir("L5");
  const std::string out = output_of(init_file);
  EXPECT_EQ(out, " Reading file " + dir("L3") + "/ic_d\n" + " Reading file " + dir("L5") +
                     "/ic_d\n" +
                     " Initial conditions for level =   3\n"
                     " n1=  16 n2=   8 n3=   8\n"
                     " dx= 1.250E-01\n"
                     " xoff= 1.000E+00 yoff= 2.000E+00 zoff= 3.000E+00\n"
                     " Initial conditions for level =   4\n"
                     " n1=   0 n2=   0 n3=   0\n"
                     " dx= 0.000E+00\n"
                     " xoff= 0.000E+00 yoff= 0.000E+00 zoff= 0.000E+00\n");
  // The skipped level is not counted, so the count ends below the finest file.
  EXPECT_EQ(ic_levelmax, 4);
  EXPECT_EQ(n1(3), 16);
  EXPECT_EQ(n2(3), 8);
  EXPECT_EQ(dxini(3), 0.125);
  EXPECT_EQ(xoff3(3), 3.0);
  EXPECT_EQ(n1(5), 4);
  // No cosmology is taken from the headers.
  EXPECT_EQ(omega_m, 1.0);
  EXPECT_EQ(h0, 1.0);
  EXPECT_EQ(aexp, 1.0);
  EXPECT_EQ(astart(3), 0.0);
  EXPECT_EQ(boxlen_ini, 1.0);
  EXPECT_EQ(mass_sph, 0.0);
}

TEST_F(InitTime, PlainGraficHeaderFailures) {
  levelmin = 3;
  coarse_imax = 1;
  initfile(3) = dir("L3");
  ORVANE_EXPECT_STOP(init_file(), " File " + dir("L3") + "/ic_d does not exist\n");
  // The coarse index ranges decide, also with per-process files.
  multiple = true;
  write_grafic(dir("L3"), "ic_d", {8, 8, 8, 0.125f, 0, 0, 0, 0.5f, 0.3f, 0.7f, 70.0f});
  ORVANE_EXPECT_STOP(init_file(),
                     " coarser grid is not compatible with initial conditions file\n"
                     " Found    n1= 8 n2= 8 n3= 8\n"
                     " Expected n1= 16 n2= 8 n3= 8\n");
}

TEST_F(InitTime, FreshStartWithoutCosmology) {
  // 'ascii' reads no header, even with a directory given.
  filetype = "ascii";
  initfile(7) = dir("nowhere");
  t = 3.0;
  aexp = 0.5;
  EXPECT_EQ(output_of(init_time), "");
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(aexp, 1.0);
  EXPECT_EQ(proper_time, 0.0);
  EXPECT_EQ(ic_levelmax, 0);
  // 'grafic' without a directory for levelmin reads none either.
  filetype = "grafic";
  initfile(7) = "";
  initfile(8) = dir("nowhere");
  EXPECT_EQ(output_of(init_time), "");
  EXPECT_EQ(ic_levelmax, 0);
  // 'grafic' with one reads the ic_d headers.
  write_grafic(dir("L7"), "ic_d", lcdm(0.5f));
  initfile(7) = dir("L7");
  initfile(8) = "";
  output_of(init_time);
  EXPECT_EQ(ic_levelmax, 7);
  EXPECT_EQ(n1(7), 128);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(aexp, 1.0);
  EXPECT_EQ(proper_time, 0.0);
}

TEST_F(InitTime, RestartWithoutCosmologyKeepsTheTime) {
  nrestart = 4;
  t = 2.5;
  aexp = 1.0;
  initfile(7) = dir("nowhere");
  EXPECT_EQ(output_of(init_time), "");
  EXPECT_EQ(t, 2.5);
  EXPECT_EQ(proper_time, 2.5);
}

TEST_F(InitTime, CosmologicalFreshStartMatterOnly) {
  cosmo = true;
  Header h = lcdm(0.02f);
  h.omega_m = 1.0f;
  h.omega_l = 0.0f;
  write_grafic(dir("L7"), "ic_velcx", h);
  initfile(7) = dir("L7");
  const std::string out = output_of(init_time);
  EXPECT_NE(out.find(" box size= 4.480E+01 h-1 Mpc\n Initial"), std::string::npos) << out;
  EXPECT_NE(out.find(" Computing Friedman model\n"), std::string::npos) << out;
  const double a = static_cast<double>(0.02f);
  EXPECT_EQ(aexp_ini, a);
  EXPECT_NEAR(aexp, a, 1e-12);
  // Interpolation in tables sampled 0.4% apart in a.
  EXPECT_NEAR(t, 2.0 - 2.0 / std::sqrt(a), 1e-4 * std::fabs(t));
  EXPECT_NEAR(expansion_rate, std::sqrt(a), 1e-5);
  EXPECT_NEAR(proper_time, 2.0 / 3.0 * (std::pow(a, 1.5) - 1.0), 1e-6);
  EXPECT_EQ(frw_aexp.lower(1), 0);
  EXPECT_EQ(frw_aexp.upper(1), 1000);
  EXPECT_LT(frw_aexp(1000), a);
}

TEST_F(InitTime, CosmologicalFreshStartFlatLambda) {
  cosmo = true;
  write_grafic(dir("L7"), "ic_velcx", lcdm(0.02f));
  initfile(7) = dir("L7");
  output_of(init_time);
  const double a = static_cast<double>(0.02f);
  const double age = 2.0 / (3.0 * std::sqrt(omega_l)) * std::asinh(std::sqrt(omega_l / omega_m));
  EXPECT_EQ(aexp_ini, a);
  EXPECT_LT(t, 0.0);
  EXPECT_NEAR(aexp, a, 1e-12);
  EXPECT_LT(proper_time, 0.0);
  EXPECT_LT(-proper_time, age);
  // Proper time since the big bang of a flat model: 2/(3 sqrt(ol)) asinh(sqrt(ol/om) a^1.5).
  const double since_bang = 2.0 / (3.0 * std::sqrt(omega_l)) *
                            std::asinh(std::sqrt(omega_l / omega_m) * std::pow(a, 1.5));
  EXPECT_NEAR(proper_time, since_bang - age, 1e-6);
  EXPECT_NEAR(expansion_rate, a * dadt_of(a, omega_m, omega_l), 1e-5 * expansion_rate);
}

TEST_F(InitTime, CosmologicalRestartKeepsTheRestoredState) {
  cosmo = true;
  nrestart = 3;
  omega_m = 1.0;
  omega_l = omega_k = 0.0;
  aexp_ini = 0.01;
  const double a = 0.05;
  t = 2.0 - 2.0 / std::sqrt(a);
  aexp = a;
  expansion_rate = 123.0;  // not consistent: must stay as restored
  initfile(7) = dir("nowhere");
  const std::string out = output_of(init_time);
  EXPECT_EQ(out, " Computing Friedman model\n");
  EXPECT_EQ(t, 2.0 - 2.0 / std::sqrt(a));
  EXPECT_EQ(aexp, a);
  EXPECT_EQ(expansion_rate, 123.0);
  EXPECT_NEAR(proper_time, 2.0 / 3.0 * (std::pow(a, 1.5) - 1.0), 1e-6);
  EXPECT_LT(frw_aexp(1000), 0.01);
}

TEST_F(InitTime, CosmologicalFailures) {
  cosmo = true;
  nrestart = 1;
  aexp_ini = 0.1;
  aexp = 0.2;
  omega_m = 0.3;
  omega_l = 0.7;
  omega_k = 1e-3;
  ORVANE_EXPECT_STOP(init_time(),
                     " Error: non-physical cosmological constants\n"
                     " O_mat_0,O_vac_0,O_k_0= 0.3 0.7 0.001\n"
                     " The sum must be equal to 1.0, but \n"
                     " O_mat_0\\+O_vac_0\\+O_k_0= 1.001\n");
  omega_k = 0.0;
  aexp_ini = 1.5;
  ORVANE_EXPECT_STOP(init_time(),
                     "Error: a cosmological run must start between aexp=0 and "
                     "today \\(aexp=1\\), found aexp_ini= 1.5\n");
  aexp_ini = 0.0;
  ORVANE_EXPECT_STOP(init_time(), "found aexp_ini= 0\n");
  // Headers of a start after today.
  nrestart = 0;
  aexp_ini = 10.0;
  write_grafic(dir("L7"), "ic_velcx", lcdm(2.5f));
  initfile(7) = dir("L7");
  ORVANE_EXPECT_STOP(init_time(), "found aexp_ini= 2\n");
}

TEST_F(InitTime, CoolingModelSetUp) {
  cooling = true;
  // Without cosmology: the model with the fixed cosmology, no start temperature.
  cooling_module_defaults();
  haardt_madau = false;
  j21 = 0.5;
  a_spec = 1.5;
  z_reion = 20.0;
  t2_start = -1.0;
  EXPECT_EQ(output_of(init_time), " Computing cooling model\n");
  EXPECT_TRUE(uv_model_2);
  EXPECT_EQ(j0_norm, 0.5e-21);
  EXPECT_EQ(uv_alpha, 1.5);
  EXPECT_EQ(z_reion_cool, 20.0);
  EXPECT_EQ(t2_start, -1.0);
  // haardt_madau keeps the tabulated model.
  cooling_module_defaults();
  haardt_madau = true;
  output_of(init_time);
  EXPECT_TRUE(uv_model_6 && !uv_model_2);
  haardt_madau = false;

  // A cosmological fresh start: reionisation not before 1.1 aexp_ini, and the start
  // temperature of the parcel at aexp_ini.
  cooling_module_defaults();
  cosmo = true;
  j21 = 0.0;
  a_spec = 1.0;
  z_reion = 8.5;
  write_grafic(dir("L7"), "ic_velcx", lcdm(0.2f));
  initfile(7) = dir("L7");
  const std::string out = output_of(init_time);
  EXPECT_DOUBLE_EQ(z_reion, 0.9090909090909091 / double(0.2f) - 1.0);
  EXPECT_EQ(z_reion_cool, z_reion);
  cooling_module_defaults();
  double t2;
  set_model(2, 0.0, -1.0, 1.0, -1.0, z_reion, -1, 2, 0.7, 0.045, 0.3, 0.7, double(0.2f), t2);
  EXPECT_NEAR(t2_start / t2, 1.0, 1e-6);
  EXPECT_NE(out.find(" Computing cooling model\n Starting with T/mu (K) = " + free_real(t2_start) +
                     "\n"),
            std::string::npos)
      << out;
  // A restart sets the model up again without the start line.
  nrestart = 1;
  aexp = 0.3;
  EXPECT_EQ(output_of(init_time).find("Starting with"), std::string::npos);
  // A parameter file starting before the parcel's first step is refused by the model.
  nrestart = 0;
  aexp_ini = 5e-5;
  ORVANE_EXPECT_STOP(init_time(), " ERROR in set_model : astart_sim is too small.\n"
                                  " astart     = 0.0001\n astart_sim = 5");
  cosmo = false;
  initfile(7) = "";

  // The variants with their own thermochemistry take no model and print nothing.
  cooling_ism = true;
  EXPECT_EQ(output_of(init_time), "");
  cooling_ism = false;
  neq_chem = true;
  EXPECT_EQ(output_of(init_time), "");
  neq_chem = false;
  rt = true;
  EXPECT_EQ(output_of(init_time), "");
}

}  // namespace
}  // namespace orvane
