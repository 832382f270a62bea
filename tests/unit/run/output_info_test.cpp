// The info file of a snapshot: its fixed layout, the box size per coarse cell, the domain table
// of the key orderings and the boxes of the bisection ordering.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/snapshot.hpp"

using namespace orvane;

namespace {

// Writes the info file into the scratch directory through output_info and reads it back line by
// line. Blank lines come back as empty strings, so the fixed indices used by the tests count them
// too.
std::vector<std::string> info_lines(const test::ScratchDirectory& dir) {
  const std::string name = (dir.path() / "info_00003.txt").string();
  output_info(name);
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts the shared run state that the tests rely on into known values. Nothing is restored
// afterwards, so each test calls it first and then sets up the decomposition arrays its ordering
// needs.
void set_run(int processes, const std::string& order) {
  ncpu = processes;
  myid = 1;
  verbose = false;
  cosmo = false;
  levelmin = 3;
  nlevelmax = 7;
  ngridmax = 123456;
  nstep_coarse = 42;
  // Spread over the four coarse cells below, this box length gives the 0.25 expected in the boxlen
  // line.
  boxlen = 1.0;
  coarse_imin = 1;
  coarse_imax = 4;  // four coarse cells along x
  t = 1.0;
  aexp = 1.0;
  h0 = 70.0;
  omega_m = 0.25;
  omega_l = 0.75;
  omega_k = 0.0;
  omega_b = 0.045;
  ordering = order;
}

TEST(OutputInfo, FixedLayoutOfTheKeyOrderings) {
  test::ScratchDirectory dir("output_info_hilbert");
  set_run(4, "hilbert");
  ndomain = 4;
  // Four domains need five bounds, counted from 0: domain d runs from bound_key(d - 1) to
  // bound_key(d).
  bound_key.allocate({0}, {ndomain}, "bound_key");
  // Steps of 1024, exact in floating point: domain 4 runs from 3072 to 4096.
  for (int d = 0; d <= ndomain; ++d) bound_key(d) = 0.25 * d * 4096;
  const std::vector<std::string> lines = info_lines(dir);
  // 15 head lines, 3 units, a blank, the ordering, the table heading and 4 domains.
  ASSERT_EQ(lines.size(), 25u);
  const std::vector<std::string> head = {
      "ncpu        =          4", "ndim        =          3", "levelmin    =          3",
      "levelmax    =          7", "ngridmax    =     123456", "nstep_coarse=         42",
      "",
      "boxlen      =  0.250000000000000E+00", "time        =  0.100000000000000E+01",
      "aexp        =  0.100000000000000E+01", "H0          =  0.700000000000000E+02",
      "omega_m     =  0.250000000000000E+00", "omega_l     =  0.750000000000000E+00",
      "omega_k     =  0.000000000000000E+00", "omega_b     =  0.450000000000000E-01"};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  // For the units only label and width are checked: 13 characters of label and 23 of number make
  // 36.
  EXPECT_EQ(lines[15].substr(0, 13), "unit_l      =");
  EXPECT_EQ(lines[16].substr(0, 13), "unit_d      =");
  EXPECT_EQ(lines[17].substr(0, 13), "unit_t      =");
  for (int i = 15; i <= 17; ++i) EXPECT_EQ(lines[i].size(), 36u);
  EXPECT_EQ(lines[18], "");
  // The ordering name is padded with blanks to 80 characters: 7 for hilbert and 73 blanks.
  EXPECT_EQ(lines[19], "ordering type=hilbert" + std::string(73, ' '));
  EXPECT_EQ(lines[20], "   DOMAIN   ind_min                 ind_max");
  EXPECT_EQ(lines[21], "       1   0.000000000000000E+00   0.102400000000000E+04");
  EXPECT_EQ(lines[24], "       4   0.307200000000000E+04   0.409600000000000E+04");
  bound_key.deallocate();
}

TEST(OutputInfo, BisectionBoxesWithoutHeading) {
  test::ScratchDirectory dir("output_info_bisection");
  set_run(2, "bisection");
  bisec_box_min.allocate1({2, 3}, "bisec_box_min");
  bisec_box_max.allocate1({2, 3}, "bisec_box_max");
  bisec_proc_load.allocate1({2}, "bisec_proc_load");
  // The unit box is cut at x = 0.5 between the two processes. The lower corner of process 1 is not
  // assigned, and zeros are expected for it.
  for (int k = 1; k <= 3; ++k) {
    bisec_box_max(1, k) = k == 1 ? 0.5 : 1.0;
    bisec_box_min(2, k) = k == 1 ? 0.5 : 0.0;
    bisec_box_max(2, k) = 1.0;
  }
  bisec_proc_load(1) = 12;
  bisec_proc_load(2) = 20;
  const std::vector<std::string> lines = info_lines(dir);
  // No table heading here, so 20 lines precede the boxes. Each process then takes 7 lines: three
  // minima, three maxima and its load.
  ASSERT_EQ(lines.size(), 20u + 14u);
  EXPECT_EQ(lines[19], "ordering type=bisection" + std::string(71, ' '));
  const std::vector<std::string> boxes = {
      "  0.000000000000000E+00", "  0.000000000000000E+00", "  0.000000000000000E+00",
      "  0.500000000000000E+00", "  0.100000000000000E+01", "  0.100000000000000E+01",
      "  0.120000000000000E+02", "  0.500000000000000E+00", "  0.000000000000000E+00",
      "  0.000000000000000E+00", "  0.100000000000000E+01", "  0.100000000000000E+01",
      "  0.100000000000000E+01", "  0.200000000000000E+02"};
  for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(lines[20 + i], boxes[i]) << i;
  bisec_box_min.deallocate();
  bisec_box_max.deallocate();
  bisec_proc_load.deallocate();
}

TEST(OutputInfo, UnwritableFileStops) {
  set_run(1, "hilbert");
  ndomain = 1;
  bound_key.allocate({0}, {1}, "bound_key");
  ORVANE_EXPECT_STOP(output_info("/nonexistent_directory_of_orvane/info_00001.txt"),
                     "Error - Could not write /nonexistent_directory_of_orvane/info_00001.txt");
  // The array is shared between tests, so each one that allocates it also releases it.
  bound_key.deallocate();
}

}  // namespace
