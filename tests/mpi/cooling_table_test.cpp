// The cooling table built by all processes together: bitwise the table one process computes
// alone, whatever the number of processes (also with more processes than rows); its file
// record by record; and the physics of the table of today under the start-up's background.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "common/run_program.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "support/record_file.hpp"
#include "unit/cooling/cooling_settings.hpp"

using namespace orvane;

namespace {

bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// The table as one process computes it alone: every row by this process, no sums.
COOLING_TABLE serial_table(int n_nh, double aexp) {
  const COOLING_TABLE shared = cool_table;
  double ion[3], heat[3];
  set_rates(ion, heat, aexp);
  for (int i = 1; i <= n_nh; ++i) iterate(i, ion, heat, cool_table.nbin_t2, aexp);
  COOLING_TABLE serial = cool_table;
  cool_table = shared;
  return serial;
}

void expect_same_table(const COOLING_TABLE& a, const COOLING_TABLE& b) {
  for (CoolTableField f : cool_table_file_fields)
    EXPECT_TRUE(same_bits((a.*f).data(), (b.*f).data(), (a.*f).size()));
  EXPECT_TRUE(same_bits(a.abundances.data(), b.abundances.data(), a.abundances.size()));
}

std::string shared_directory(const test::ScratchDirectory& own) {
  char path[4096] = {};
  std::strncpy(path, own.path().c_str(), sizeof path - 1);
  MPI_Bcast(path, sizeof path, MPI_CHAR, 0, MPI_COMM_WORLD);
  return path;
}

class CoolingTable : public testing::Test {
 protected:
  void SetUp() override { test::start_up_background(); }
};

TEST_F(CoolingTable, EveryProcessCountBuildsTheTableOfOne) {
  for (int threads : {4, 1}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    set_table(1.0);
    ASSERT_EQ(cool_table.nbin_nh, 161);
    ASSERT_EQ(cool_table.nbin_t2, 101);
    EXPECT_FALSE(cool_table_spare.lcool.allocated());
    expect_same_table(cool_table, serial_table(161, 1.0));
  }

  // The file: fifteen records of the fixed lengths holding the table's own values.
  test::ScratchDirectory own("cooling_table");
  const std::string path = shared_directory(own) + "/cooling_00001.out";
  if (myid == 1) {
    output_cool(path);
    EXPECT_EQ(std::filesystem::file_size(path), 2213720u);
    RecordReader in(path);
    std::vector<std::size_t> lengths = {8, 1288, 808};
    lengths.resize(14, 130088);
    lengths.push_back(780528);
    std::vector<std::size_t> found;
    std::int32_t counts[2];
    found.push_back(in.peek_size());
    in.read_array(counts, 2);
    EXPECT_EQ(counts[0], 161);
    EXPECT_EQ(counts[1], 101);
    std::vector<double> nh(161), t2(101), values(161 * 101), abundances(161 * 101 * 6);
    found.push_back(in.peek_size());
    in.read_array(nh.data(), nh.size());
    found.push_back(in.peek_size());
    in.read_array(t2.data(), t2.size());
    for (int k = 0; k < 161; ++k) EXPECT_NEAR(nh[k], -10.0 + 0.1 * k, 1e-13) << k;
    for (int k = 0; k < 101; ++k) EXPECT_NEAR(t2[k], -2.0 + 0.11 * k, 1e-13) << k;
    EXPECT_EQ(nh[0], -10.0);
    EXPECT_EQ(nh[160], 6.0);
    EXPECT_EQ(t2[100], 9.0);
    for (CoolTableField f : cool_table_file_fields) {
      found.push_back(in.peek_size());
      in.read_array(values.data(), values.size());
      EXPECT_TRUE(same_bits(values.data(), (cool_table.*f).data(), values.size()));
    }
    found.push_back(in.peek_size());
    in.read_array(abundances.data(), abundances.size());
    EXPECT_TRUE(same_bits(abundances.data(), cool_table.abundances.data(), abundances.size()));
    EXPECT_EQ(found, lengths);
    // A second snapshot of the same number replaces the file.
    output_cool(path);
    EXPECT_EQ(std::filesystem::file_size(path), 2213720u);
  }
  MPI_Barrier(MPI_COMM_WORLD);  // process 1 removes the directory
}

// Three density rows: on four processes the fourth computes none and joins every sum.
TEST_F(CoolingTable, FewerRowsThanProcesses) {
  cmp_table(1e-4, 1e2, 0.01, 1e9, 3, 101, 1.0);
  EXPECT_NEAR(cool_table.nh_axis(2), -1.0, 1e-15);
  expect_same_table(cool_table, serial_table(3, 1.0));
  // Every row was computed: the mean molecular weight lies in its bracket everywhere.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 101; ++j) EXPECT_GT(cool_table.mu_table(i, j), 0.5);
}

// The table of today under the start-up's background.
TEST_F(CoolingTable, PhysicsOfTodaysTable) {
  set_table(1.0);
  const COOLING_TABLE& c = cool_table;
  const double yy = 0.24 / (4.0 * 0.76);
  for (int i = 1; i <= 161; ++i) {
    SCOPED_TRACE(i);
    const double nh = std::pow(10.0, c.nh_axis(i));
    if (c.nh_axis(i) >= -3.0 - 1e-9) {
      EXPECT_NEAR(c.mu_table(i, 1), 1.0 / (0.76 * (1.0 + yy)), 1e-5);
    }
    EXPECT_NEAR(c.mu_table(i, 101), 1.0 / (0.76 * (2.0 + 3.0 * yy)), 1e-5);
    // At 1e9 K: bremsstrahlung and recombination of the table's own abundances.
    auto n = [&](int k) { return std::pow(10.0, c.abundances(i, 101, k)); };
    const double t = c.mu_table(i, 101) * 1e9;
    const double gaunt = 1.1 + 0.34 * std::exp(-std::pow(5.5 - std::log10(t), 2) / 3.0);
    const double rf = std::pow(t / 1e3, -0.2) / (1.0 + std::pow(t / 1e6, 0.7));
    const double cool = n(1) * (1.42e-27 * gaunt * std::sqrt(t) * (n(3) + n(5) + 4.0 * n(6)) +
                                8.7e-27 * std::sqrt(t) * rf * n(3) +
                                1.55e-26 * std::pow(t, 0.3647) * n(5) +
                                3.48e-26 * std::sqrt(t) * rf * n(6)) /
                        (nh * nh);
    EXPECT_NEAR(std::pow(10.0, c.lcool(i, 101)) / cool, 1.0, 2e-4);
    // The hottest gas cools as the square root of its temperature.
    EXPECT_NEAR(c.slope_cool(i, 101), 0.5, 0.02);
    // From 1e5 K up, collisional equilibrium: the same H II fraction at every density.
    for (int j = 1; j <= 101; ++j) {
      if (c.t2_axis(j) < 5.0) continue;
      EXPECT_NEAR(std::pow(10.0, c.abundances(i, j, 3)) / nh,
                  std::pow(10.0, c.abundances(161, j, 3) - c.nh_axis(161)), 1e-3)
          << j;
    }
  }
}

}  // namespace
