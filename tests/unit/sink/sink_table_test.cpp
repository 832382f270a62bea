// The sink table file and the start-up readers: the exact row layout, a table written, read back
// field by field and written again byte for byte, the restart counters, the initial sink file
// with records across lines, the cloud counts, the direct-force flags, and the bad input that
// stops the run naming the file and the row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "amr/units.hpp"
#include "common/death.hpp"
#include "common/run_program.hpp"
#include "common/sink_fixture.hpp"
#include "sink/output_sink.hpp"

namespace orvane {
namespace {

using test::add_sink;
using test::file_bytes;
using test::ScratchDirectory;
using test::set_sink_table;

// Every column of slot i set to a value of its own, with all 17 digits in use.
void fill_row(int i, int id) {
  sink_id(i) = id;
  msink(i) = 0.1 * i + 1.0 / 3.0;
  for (int d = 1; d <= 3; ++d) {
    sink_pos(i, d) = 0.1 * d + 1.0 / (7.0 * i);
    vsink(i, d) = -1.0 / (3.0 * d + i);
    sink_lmom(i, d) = 1e-30 * d / 3.0;
    sink_vgas(i, d) = 1e200 / (d + i);
  }
  sink_tform(i) = 2.0 / 3.0;
  acc_rate(i) = i == 2 ? 5e-324 : 1e-300 / 7.0;  // a subnormal too
  del_mass(i) = -0.0;
  rho_gas(i) = 123456.789;
  sink_cs2(i) = 1.0 / 9.0;
  etherm(i) = std::nextafter(1.0, 2.0);
  mbh(i) = 5e-5 / 3.0;
  dmfsink(i) = 0.7;
}

TEST(SinkTableFile, RowLayout) {
  set_sink_table();
  add_sink(2.0, {0.5, 0.5, 0.5}, {0.0, -0.25, 1.5});
  sink_level_last = 7;
  const std::string row = sink_csv_row(1);
  EXPECT_EQ(row.size(), 567u);
  EXPECT_EQ(row.substr(0, 62), "         1,  2.0000000000000000E+000,  5.0000000000000000E-001");
  EXPECT_EQ(row.substr(row.size() - 11), ",         7");
  // The velocity columns 6-8: zero, a negative value with one blank before its sign, 1.5.
  EXPECT_EQ(row.substr(10 + 4 * 26, 3 * 26),
            ",  0.0000000000000000E+000, -2.5000000000000000E-001,  1.5000000000000000E+000");
}

TEST(SinkTableFile, EmptyTableIsTheTwoHeaderLines) {
  set_sink_table();
  ScratchDirectory dir("sink_table_empty");
  output_sink_csv((dir.path() / "sink_00001.csv").string());
  EXPECT_EQ(file_bytes(dir.path() / "sink_00001.csv"),
            " # id,msink,x,y,z,vx,vy,vz,lx,ly,lz,tform,acc_rate,del_mass,rho_gas,cs**2,etherm,"
            "vx_gas,vy_gas,vz_gas,mbh,dmfsink,level \n"
            " # 1,m,l,l,l,l t**-1,l t**-1,l t**-1,m l**2 t**-1,m l**2 t**-1,m l**2 t**-1,t,m t**-1,"
            "m,m l**-3,l**2 t**-2,m l**2 t**-2,l t**-1,l t**-1,l t**-1,m,m,1\n");
}

TEST(SinkTableFile, WriteReadWriteKeepsEveryBit) {
  set_sink_table();
  ScratchDirectory dir("sink_table_round");
  const int ids[] = {5, 9, 2};  // merges keep the smaller id: the last row is not the largest
  for (int i = 1; i <= 3; ++i) {
    ++nsink;
    fill_row(i, ids[i - 1]);
  }
  sink_level_last = 6;
  const std::string first = (dir.path() / "a.csv").string(), second = (dir.path() / "b.csv").string();
  output_sink_csv(first);
  FArray<double, 2> pos = sink_pos, vel = vsink, lmom = sink_lmom, vgas = sink_vgas;
  FArray<double, 1> cols[] = {msink, sink_tform, acc_rate, del_mass, rho_gas, sink_cs2, etherm, mbh, dmfsink};

  set_sink_table();
  read_sink_table(first);
  ASSERT_EQ(nsink, 3);
  EXPECT_EQ(sink_level_last, 6);
  EXPECT_EQ(sink_id_counter, 9);
  FArray<double, 1> back[] = {msink, sink_tform, acc_rate, del_mass, rho_gas, sink_cs2, etherm, mbh, dmfsink};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(sink_id(i), ids[i - 1]);
    EXPECT_FALSE(sink_newborn(i));
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(std::memcmp(&back[c](i), &cols[c](i), sizeof(double)), 0) << "slot " << i << " column " << c;
    for (int d = 1; d <= 3; ++d) {
      EXPECT_EQ(sink_pos(i, d), pos(i, d));
      EXPECT_EQ(vsink(i, d), vel(i, d));
      EXPECT_EQ(sink_lmom(i, d), lmom(i, d));
      EXPECT_EQ(sink_vgas(i, d), vgas(i, d));
      EXPECT_EQ(sink_vel_level(i, d, 6), vel(i, d));
      EXPECT_EQ(sink_vel_level_old(i, d, 6), vel(i, d));
    }
  }
  output_sink_csv(second);
  EXPECT_EQ(file_bytes(second), file_bytes(first));
}

TEST(SinkTableFile, MissingTableIsEmptyAndNotWritten) {
  set_sink_table();
  nsink = 4;
  sink_level_last = 0;
  ScratchDirectory dir("sink_table_missing");
  read_sink_table((dir.path() / "sink_00003.csv").string());
  EXPECT_EQ(nsink, 0);
  EXPECT_EQ(sink_id_counter, 0);
  EXPECT_EQ(sink_level_last, levelmin);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sink_00003.csv"));
}

TEST(SinkTableFile, RowCutByTheEndOfTheFileIsDropped) {
  set_sink_table();
  for (int i = 1; i <= 2; ++i) {
    ++nsink;
    fill_row(i, i);
  }
  ScratchDirectory dir("sink_table_cut");
  const std::string path = (dir.path() / "sink.csv").string();
  output_sink_csv(path);
  const std::string bytes = file_bytes(path);
  std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
  set_sink_table();
  read_sink_table(path);
  EXPECT_EQ(nsink, 1);
  EXPECT_EQ(sink_id_counter, 1);
}

// One faulty row (the second) in a table of three, or a fourth row beyond nsinkmax=3.
TEST(SinkTableFileDeathTest, BadRowsStopNamingFileAndRow) {
  struct Case {
    const char* what;
    int column;  // 0-based character position to overwrite in row 2, -1 for none
    const char* text;
    int capacity;
    int ny;
    const char* message;
  };
  const Case cases[] = {
      {"more rows than nsinkmax", -1, "", 2, 1, "row 3: more sinks than nsinkmax=2"},
      {"level below levelmin", 557, "         2", 16, 1, "row 2: level 2 is outside levelmin..levelmax \\(3..7\\)"},
      {"level above levelmax", 557, "         8", 16, 1, "row 2: level 8 is outside"},
      {"text in a real", 13, "x", 16, 1, "row 2: column 2 is not a finite number"},
      {"not a number", 11, "                      NaN", 16, 1, "row 2: column 2 is not a finite number"},
      {"infinity", 37, "                 Infinity", 16, 1, "row 2: column 3 is not a finite number"},
      {"missing comma", 36, " ", 16, 1, "row 2: no comma before column 3"},
      {"identity not an integer", 0, "       1.5", 16, 1, "row 2: the id is not an integer"},
      // y=1.5 on an axis of two coarse cells, which sinks do not fold.
      {"position outside a bounded axis", 63, "  1.5000000000000000E+000", 16, 2,
       "row 2: position y=1.5 lies outside the box"},
      {"short row", 500, "\n", 16, 1, "row 2: the row has 500 characters, not 567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sink_table(16);
    for (int i = 1; i <= 3; ++i) add_sink(1.0, {0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
    sink_level_last = 5;
    ScratchDirectory dir("sink_table_bad");
    const std::string path = (dir.path() / "sink_00002.csv").string();
    output_sink_csv(path);
    std::string bytes = file_bytes(path);
    const std::size_t row2 = bytes.find('\n', bytes.find('\n', bytes.find('\n') + 1) + 1) + 1;
    if (std::string(c.text) == "\n") {
      bytes.erase(row2 + c.column, 567 - c.column);  // the row ends early
    } else if (c.column >= 0) {
      bytes.replace(row2 + c.column, std::strlen(c.text), c.text);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    set_sink_table(c.capacity);
    ny = c.ny;
    ORVANE_EXPECT_STOP(read_sink_table(path),
                       std::string("Error in sink file .*sink_00002.csv, ") + c.message);
  }
}

TEST(InitialSinkFile, RecordsAcrossLines) {
  set_sink_table();
  t = 2.5;
  boxlen = 2.0;
  nsink = 1;  // a sink read before (from the restart table) keeps its slot
  sink_id_counter = 7;
  ScratchDirectory dir("ic_sink_records");
  // The first record runs over three lines and the values after its twelfth are skipped; the
  // second uses commas and a D exponent; the third is cut by the end of the file.
  const auto path = dir.write("ic_sink", " 1.5 0.1 -0.2\n 0.3 1 2 3\n 4 5 6 0.25 0.125 99 98\n"
                                         "2.0d0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n 3 4 5\n");
  EXPECT_EQ(read_initial_sinks(path.string()), 2);
  ASSERT_EQ(nsink, 3);
  EXPECT_EQ(sink_id(2), 8);
  EXPECT_EQ(sink_id(3), 9);
  EXPECT_EQ(sink_id_counter, 9);
  EXPECT_EQ(msink(2), 1.5);
  EXPECT_EQ(sink_pos(2, 1), 1.1);
  EXPECT_EQ(sink_pos(2, 2), 0.8);
  EXPECT_EQ(sink_pos(2, 3), 1.3);
  EXPECT_EQ(vsink(2, 1), 1.0);
  EXPECT_EQ(vsink(2, 3), 3.0);
  EXPECT_EQ(sink_lmom(2, 3), 6.0);
  EXPECT_EQ(mbh(2), 0.25);
  EXPECT_EQ(dmfsink(2), 0.125);
  EXPECT_EQ(sink_tform(2), 2.5);
  EXPECT_EQ(sink_vel_level(2, 2, levelmin), 2.0);
  EXPECT_EQ(sink_vel_level_old(2, 2, levelmin), 2.0);
  EXPECT_EQ(msink(3), 2.0);
  EXPECT_FALSE(sink_newborn(3));
}

TEST(InitialSinkFileDeathTest, BadRecordsStopNamingFileAndRecord) {
  struct Case {
    const char* what;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"text", "1 0 0 0 0 0 0 0 0 0 0 0\n1 0 zero 0 0 0 0 0 0 0 0 0\n",
       "record 2: a value is not a finite number"},
      {"not a number", "1 nan 0 0 0 0 0 0 0 0 0 0\n", "record 1: a value is not a finite number"},
      {"more records than nsinkmax", "1 0 0 0 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0 0 0 0\n"
                                     "1 0 0 0 0 0 0 0 0 0 0 0\n",
       "record 3: more sinks than nsinkmax=2"},
      {"more than a box length outside", "1 0 0 1.6 0 0 0 0 0 0 0 0\n",
       "record 1: position z=2.1 lies outside the box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_sink_table(2);
    ScratchDirectory dir("ic_sink_bad");
    const auto path = dir.write("ic_sink", c.text);
    ORVANE_EXPECT_STOP(read_initial_sinks(path.string()),
                       std::string("Error in sink file .*ic_sink, ") + c.message);
  }
}

TEST(SinkTableFileDeathTest, LongNameIsRefusedNotCut) {
  set_sink_table();
  ORVANE_EXPECT_STOP(output_sink_csv(std::string(81, 'a')), "longer than 80 characters");
}

TEST(SinkStartUp, CloudCounts) {
  struct Case {
    int ir_cloud, ir_cloud_massive, ncloud, nmassive;
  };
  // Points beyond ir_cloud hold no particle: a larger massive radius counts no more of them.
  const Case cases[] = {{1, 1, 33, 33},   {2, 2, 257, 257}, {3, 3, 925, 925},
                        {4, 4, 2109, 2109}, {4, 6, 2109, 2109}, {4, 2, 2109, 257}};
  for (const Case& c : cases) {
    ir_cloud = c.ir_cloud;
    ir_cloud_massive = c.ir_cloud_massive;
    compute_ncloud_sink();
    EXPECT_EQ(ncloud_sink, c.ncloud) << c.ir_cloud << " " << c.ir_cloud_massive;
    EXPECT_EQ(ncloud_sink_massive, c.nmassive) << c.ir_cloud << " " << c.ir_cloud_massive;
  }
}

TEST(SinkStartUp, DirectForceFlags) {
  set_sink_table();
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double msun = 1.9891e33 / (scale_d * scale_l * scale_l * scale_l);
  add_sink(0.5 * msun, {0.5, 0.5, 0.5}, {0, 0, 0});
  add_sink(2.0 * msun, {0.5, 0.5, 0.5}, {0, 0, 0});
  struct Case {
    double threshold;
    bool first, second;
  };
  for (const Case c : {Case{-1.0, false, false}, Case{0.0, true, true}, Case{1.0, false, true}}) {
    mass_sink_direct_force = c.threshold;
    set_direct_force_flags();
    EXPECT_EQ(static_cast<bool>(sink_direct_force(1)), c.first) << c.threshold;
    EXPECT_EQ(static_cast<bool>(sink_direct_force(2)), c.second) << c.threshold;
  }
}

}  // namespace
}  // namespace orvane
