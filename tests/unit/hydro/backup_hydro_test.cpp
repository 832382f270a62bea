// The fluid file of a process that holds no grid, with its complete descriptor, and the restart
// refusing fluid files that do not fit the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/empty_mesh.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "support/record_file.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class EmptyProcess : public test::EmptyMeshTest {
 protected:
  EmptyProcess() : EmptyMeshTest("backup_hydro") {}
  void SetUp() override {
    gamma = 1.4;
    write_conservative = read_conservative = false;
    strict_equilibrium = 0;
  }
  void TearDown() override { strict_equilibrium = 0; }
};

TEST_F(EmptyProcess, DescriptorNamesEveryVariableWithoutGrids) {
  init_hydro();
  backup_hydro("output_00001/hydro_00001.out", "output_00001/hydro_file_descriptor.txt");
  std::ifstream desc("output_00001/hydro_file_descriptor.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(desc, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"# version:  1", "# ivar, variable_name, variable_type",
                                             " 1, density, d", " 2, velocity_x, d", " 3, velocity_y, d",
                                             " 4, velocity_z, d", " 5, pressure, d"}));
  // Header, then for each of the two levels the level and a count of 0.
  RecordReader in("output_00001/hydro_00001.out00001");
  EXPECT_EQ(in.read<std::int32_t>(), 1);
  EXPECT_EQ(in.read<std::int32_t>(), 5);
  EXPECT_EQ(in.read<std::int32_t>(), 3);
  EXPECT_EQ(in.read<std::int32_t>(), 2);
  EXPECT_EQ(in.read<std::int32_t>(), 0);
  EXPECT_EQ(in.read<double>(), 1.4);
  for (int l = 1; l <= 2; ++l) {
    EXPECT_EQ(in.read<std::int32_t>(), l);
    EXPECT_EQ(in.read<std::int32_t>(), 0);
  }
  EXPECT_EQ(fs::file_size("output_00001/hydro_00001.out00001"), 9u * 12u + 16u);
}

TEST_F(EmptyProcess, RestartRefusesFilesThatDoNotFit) {
  init_hydro();
  backup_hydro("output_00001/hydro_00001.out", "output_00001/hydro_file_descriptor.txt");
  nrestart = 1;
  // Written without the equilibrium arrays, read with them: 5 - 2 variables.
  strict_equilibrium = 1;
  ORVANE_EXPECT_STOP(init_hydro(), "File hydro.tmp is not compatible\n Found   = 3\n Expected= 5");
  strict_equilibrium = 0;
  // A grid count that differs from the run's lists.
  level_count(1, 2) = 4;
  ORVANE_EXPECT_STOP(init_hydro(), "File hydro.tmp is not compatible\n Found   = 0 for level 2\n Expected= 4 for level 2");
  level_count(1, 2) = 0;
  // More levels in the file than in the run.
  nlevelmax = 1;
  ORVANE_EXPECT_STOP(init_hydro(), "holds 2 levels, more than the 1 levels of this run");
  nlevelmax = 2;
  // Fewer levels than the mesh file: the fluid of the finer levels would be left unread.
  nlevelmax = 1;
  backup_hydro("output_00001/hydro_00001.out", "output_00001/hydro_file_descriptor.txt");
  nlevelmax = 2;
  ORVANE_EXPECT_STOP(init_hydro(), "Error reading file output_00001/hydro_00001.out00001, record 4: "
                                   "levels 1, the mesh file's is 2");
  // No file for this snapshot.
  nrestart = 2;
  ORVANE_EXPECT_STOP(init_hydro(), "output_00002/hydro_00002.out00001");
}

}  // namespace
}  // namespace orvane
