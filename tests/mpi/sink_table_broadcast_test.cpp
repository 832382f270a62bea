// The sink table of process 1 on every process (synchronize_sink_info): every broadcast column of
// the live slots arrives bit for bit (a negative zero, a not-a-number mass, the largest identity),
// the slots past nsink keep what each process holds, and an empty table passes without a stall.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "amr/amr_commons.hpp"
#include "pm/pm_commons.hpp"
#include "sink/create_sink.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_parameters.hpp"

namespace orvane::test {
namespace {

constexpr int slots = 6, live = 4;

// The value that process `rank` holds in column k of slot s.
double value(int rank, int s, int k) { return 100.0 * rank + s + 0.125 * k; }

// Fills every broadcast column of every slot with this process's values.
void fill_table(int rank) {
  for (int s = 1; s <= slots; ++s) {
    int k = 0;
    for (auto* a : {&msink, &mbh, &dmfsink, &del_mass, &sink_tform}) (*a)(s) = value(rank, s, ++k);
    for (auto* a : {&sink_pos, &vsink, &sink_lmom})
      for (int d = 1; d <= 3; ++d) (*a)(s, d) = value(rank, s, ++k);
    sink_id(s) = 1000 * rank + s;
    sink_newborn(s) = static_cast<std::int8_t>((rank + s) % 2);
  }
  if (rank == 1) {
    msink(1) = -0.0;
    mbh(2) = std::numeric_limits<double>::quiet_NaN();
    sink_id(3) = std::numeric_limits<std::int32_t>::max();
  }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SinkTableBroadcast : public testing::Test {
 protected:
  void SetUp() override {
    sink = true;
    sink_params_defaults();
    nsinkmax = slots;
    allocate_sink_arrays();
  }
};

TEST_F(SinkTableBroadcast, LiveSlotsOfProcessOneReachEveryProcess) {
  nsink = live;
  fill_table(myid);
  synchronize_sink_info();
  for (int s = 1; s <= slots; ++s) {
    const int from = s <= live ? 1 : myid;  // past nsink every process keeps its own
    double want[14];
    int k = 0;
    for (; k < 14; ++k) want[k] = value(from, s, k + 1);
    if (from == 1 && s == 1) want[0] = -0.0;
    if (from == 1 && s == 2) want[1] = std::numeric_limits<double>::quiet_NaN();
    k = 0;
    for (auto* a : {&msink, &mbh, &dmfsink, &del_mass, &sink_tform})
      EXPECT_TRUE(same_bits((*a)(s), want[k++])) << "slot " << s << " column " << k;
    for (auto* a : {&sink_pos, &vsink, &sink_lmom})
      for (int d = 1; d <= 3; ++d) EXPECT_TRUE(same_bits((*a)(s, d), want[k++])) << "slot " << s << " column " << k;
    const std::int32_t id = from == 1 && s == 3 ? std::numeric_limits<std::int32_t>::max() : 1000 * from + s;
    EXPECT_EQ(sink_id(s), id) << s;
    EXPECT_EQ(sink_newborn(s), (from + s) % 2) << s;
  }
}

TEST_F(SinkTableBroadcast, EmptyTablePasses) {
  nsink = 0;
  fill_table(myid);
  synchronize_sink_info();
  EXPECT_EQ(sink_id(1), 1000 * myid + 1);
}

}  // namespace
}  // namespace orvane::test
