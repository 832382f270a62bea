// The refusals of the cooling table: too few bins for an axis, and a file that cannot be
// created or written.
#include <gtest/gtest.h>

#include "common/death.hpp"
#include "cooling/cooling_module.hpp"

namespace orvane {
namespace {

TEST(CoolingTableRefusals, TooFewBins) {
  ORVANE_EXPECT_STOP(cmp_table(1e-10, 1e6, 0.01, 1e9, 1, 101, 1.0),
                     " ERROR in cmp_table : the table needs at least 2 bins on each axis\n"
                     " n_nh = 1 n_t2 = 101");
  ORVANE_EXPECT_STOP(cmp_table(1e-10, 1e6, 0.01, 1e9, 161, 0, 1.0), " n_nh = 161 n_t2 = 0");
}

TEST(CoolingTableRefusals, FileThatCannotBeWritten) {
  ORVANE_EXPECT_STOP(output_cool("/nonexistent_dir/cooling_00001.out"),
                     "cannot create file /nonexistent_dir/cooling_00001.out");
  // A full disk: the file opens, its records cannot be written.
  ORVANE_EXPECT_STOP(output_cool("/dev/full"), "cannot write to file /dev/full");
}

}  // namespace
}  // namespace orvane
