// processes: 1 2 4
// The start time on several processes: every process reads the headers and builds the
// Friedmann tables itself, without messages, and all end with the same bits; with per-process
// files each process takes its own grid.
#include "run/init_time.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/fortran_format.hpp"
#include "unit/run/grafic_files.hpp"

using namespace orvane;

namespace {

// The scratch directory of process 1, known to all.
// True when `value` has the same bits on every process.
bool same_everywhere(double value) {
  std::uint64_t bits, lo, hi;
  std::memcpy(&bits, &value, sizeof bits);
  MPI_Allreduce(&bits, &lo, 1, MPI_UINT64_T, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&bits, &hi, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
  return lo == hi;
}

void set_up_run() {
  levelmin = 7;
  nlevelmax = 8;
  nx = ny = nz = 1;
  initfile.fill("");
  filetype = "grafic";
  aexp_ini = 10.0;
  omega_b = 0.045;
  cosmo = true;
  nrestart = 0;
  verbose = debug = false;
  cooling = false;
}

TEST(InitTimeMpi, EveryProcessComputesTheSameStart) {
  test::ScratchDirectory own("init_time_mpi");
  const std::string dir = test::shared_directory(own);
  set_up_run();
  multiple = false;
  if (myid == 1) test::write_grafic(dir + "/L7", "ic_velcx", test::lcdm_header(0.02f));
  MPI_Barrier(MPI_COMM_WORLD);
  initfile(7) = dir + "/L7";
  testing::internal::CaptureStdout();
  init_time();
  const std::string out = testing::internal::GetCapturedStdout();
  MPI_Barrier(MPI_COMM_WORLD);  // process 1 removes the files when its directory goes

  // Only process 1 reports.
  EXPECT_EQ(out.empty(), myid != 1) << out;
  EXPECT_NEAR(aexp, double(0.02f), 1e-12);
  for (double v : {t, aexp, expansion_rate, proper_time, boxlen_ini, dfact(7), vfact(1)})
    EXPECT_TRUE(same_everywhere(v)) << v;
  for (int i = 0; i <= frw_n; i += 97) {
    EXPECT_TRUE(same_everywhere(frw_aexp(i))) << i;
    EXPECT_TRUE(same_everywhere(frw_tau(i))) << i;
    EXPECT_TRUE(same_everywhere(frw_t(i))) << i;
    EXPECT_TRUE(same_everywhere(frw_hexp(i))) << i;
  }
}

TEST(InitTimeMpi, PerProcessFilesGiveEachProcessItsGrid) {
  test::ScratchDirectory own("init_time_mpi");
  const std::string dir = test::shared_directory(own);
  set_up_run();
  multiple = true;
  if (myid == 1) {
    for (int p = 1; p <= ncpu; ++p) {
      test::GraficFields h = test::lcdm_header(0.01f);
      h.n3 = 16 * p;
      h.xoff3 = 8.0f * (p - 1);
      test::write_grafic(dir + "/L7/dir_velcx", "ic_velcx." + title(p), h);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  initfile(7) = dir + "/L7";
  testing::internal::CaptureStdout();
  init_cosmo();
  const std::string out = testing::internal::GetCapturedStdout();
  MPI_Barrier(MPI_COMM_WORLD);

  EXPECT_EQ(n3(7), 16 * myid);
  EXPECT_EQ(xoff3(7), 8.0 * (myid - 1));
  // Every process prints its own grid, and only process 1 the rest.
  EXPECT_NE(
      out.find(" myid=" + fmt_i(myid, 4) + " n1= 128 n2= 128 n3=" + fmt_i(16 * myid, 4) + "\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("Cosmological parameters") != std::string::npos, myid == 1) << out;
}

}  // namespace
