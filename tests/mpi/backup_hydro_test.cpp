// processes: 1 2
// The fluid snapshot file of every process read back record by record (header, then per level
// and per list the level, the grid count and one record per cell position and variable), the
// descriptor text, for primitive and conservative files with and without the equilibrium
// arrays; and the restart that reads the files back into the fluid state.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_lists.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "common/shared_directory.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Gives every test a freshly built refined mesh and the same fluid constants, while the working
// directory is shared by the whole suite. The tests choose the file variant themselves and call
// init_hydro after that, because the fixture leaves the fluid state unallocated.
class BackupHydro : public ::testing::Test {
 protected:
  // Process 1's directory, with the snapshot directory the files go to, is everyone's.
  static void SetUpTestSuite() {
    workdir_ = std::make_unique<SharedWorkingDirectory>("backup_hydro");
    if (myid == 1) fs::create_directories("output_00001");
    // Holds the other processes until the directory exists, since each of them writes its own file
    // into it.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static void TearDownTestSuite() { workdir_.reset(); }
  void SetUp() override {
    set_mesh_params(2, 4, 3000);
    nrestart = 0;
    build_mesh(sphere_rule(0.3, 0.6, 0.45, 0.12));
    hydro = true;
    gamma = 1.4;
    smallr = 1e-10;
    write_conservative = read_conservative = false;
    strict_equilibrium = 0;
  }
  void TearDown() override {
    strict_equilibrium = 0;
    // The restart test leaves this at 1; a later init_hydro would then read files instead of
    // starting fresh.
    nrestart = 0;
    deallocate_amr();
  }
  static inline std::unique_ptr<SharedWorkingDirectory> workdir_;
};

// Every cell of the grids this process holds, with a state that varies from cell to cell; a few
// cells have a density below the floor or zero.
std::vector<std::int32_t> fill_state() {
  // Cells are gathered by level, list, grid and position. The lists run past ncpu to take in the
  // boundary regions, which the snapshot loop of expect_layout leaves out.
  std::vector<std::int32_t> cells;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int b = 1; b <= ncpu + nboundary; ++b) {
      std::vector<std::int32_t> grids;
      list_grids(b, l, grids);
      for (std::int32_t g : grids)
        for (int ind = 1; ind <= 8; ++ind) cells.push_back(cell_index(ind, g));
    }
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const std::int32_t c = cells[k];
    int level;
    double x[3];
    cell_geometry(c, level, x);
    // Cells 5 and 102 get 1e-12, below smallr = 1e-10, and cells 7 and 108 get zero. An ordinary
    // cell with level 3 and x[0] = 0.5 gets 1 + 0.5 + 1.5 = 3.
    const double d = k % 97 == 5 ? 1e-12 : k % 101 == 7 ? 0.0 : 1.0 + x[0] + 0.5 * level;
    uold(c, 1) = d;
    uold(c, 2) = 0.3 - x[1];
    uold(c, 3) = x[2] * x[0];
    uold(c, 4) = -0.25 * level;
    uold(c, 5) = 2.0 + x[2];
    if (strict_equilibrium > 0) {
      equilibrium_density(c) = 0.5 + x[1];
      equilibrium_pressure(c) = 0.25 * level + x[0];
    }
  }
  return cells;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file as the layout defines it, checked record by record against the state; returns the
// number of bytes the records take.
std::uint64_t expect_layout(const std::string& name, int nvar_file) {
  RecordReader in(name);
  // Each record carries 8 bytes of length markers around its data. The header is five 4-byte
  // integers and one double: 5 * 12 + 16 = 76 bytes.
  std::uint64_t bytes = 5 * (4 + 8) + (8 + 8);
  EXPECT_EQ(in.read<std::int32_t>(), ncpu);
  EXPECT_EQ(in.read<std::int32_t>(), nvar_file);
  EXPECT_EQ(in.read<std::int32_t>(), 3);
  EXPECT_EQ(in.read<std::int32_t>(), nlevelmax);
  EXPECT_EQ(in.read<std::int32_t>(), nboundary);
  EXPECT_EQ(in.read<double>(), gamma);
  std::vector<double> v;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int b = 1; b <= ncpu; ++b) {
      std::vector<std::int32_t> grids;
      list_grids(b, l, grids);
      EXPECT_EQ(in.read<std::int32_t>(), l);
      EXPECT_EQ(in.read<std::int32_t>(), level_count(b, l));
      bytes += 2 * (4 + 8);
      // An empty list still has its level and count records, but no data records follow.
      if (grids.empty()) continue;
      v.resize(grids.size());
      for (int ind = 1; ind <= 8; ++ind)
        for (int ivar = 1; ivar <= nvar_file; ++ivar) {
          in.read_array(v.data(), v.size());
          // One record holds one variable at one cell position for all grids of the list; 10 grids
          // take 8 + 80 = 88 bytes.
          bytes += 8 + 8 * v.size();
          for (std::size_t i = 0; i < grids.size(); ++i) {
            const std::int32_t c = cell_index(ind, grids[i]);
            // The floor applies only where the density divides. A density of 1e-12 is expected in
            // the file unchanged, while its momenta are divided by 1e-10.
            const double d = uold(c, 1), dfl = std::max(d, smallr);
            double want;
            if (ivar == 1) want = d;
            else if (ivar <= 4) want = write_conservative ? uold(c, ivar) : uold(c, ivar) / dfl;
            else if (ivar == 5)
              want = write_conservative
                         ? uold(c, 5)
                         : (gamma - 1.0) * (uold(c, 5) - 0.5 * uold(c, 2) * uold(c, 2) / dfl -
                                  0.5 * uold(c, 3) * uold(c, 3) / dfl - 0.5 * uold(c, 4) * uold(c, 4) / dfl);
            else if (ivar == 6) want = equilibrium_density(c);
            else want = equilibrium_pressure(c);
            // The comparison is exact, so the pressure expression above has to round as the
            // writer's does; regrouping its terms can fail the test.
            EXPECT_EQ(v[i], want) << "level " << l << " list " << b << " cell " << ind << " var " << ivar;
          }
        }
    }
  return bytes;
}

TEST_F(BackupHydro, FileLayoutAndDescriptorForEverySetting) {
  struct Case {
    bool conservative;
    int equilibrium;
    std::vector<std::string> descriptor;
  };
  const std::vector<std::string> head = {"# version:  1", "# ivar, variable_name, variable_type"};
  auto with = [&](std::vector<std::string> vars) {
    std::vector<std::string> lines = head;
    lines.insert(lines.end(), vars.begin(), vars.end());
    return lines;
  };
  const Case cases[] = {
      {false, 0, with({" 1, density, d", " 2, velocity_x, d", " 3, velocity_y, d", " 4, velocity_z, d", " 5, pressure, d"})},
      {true, 0, with({" 1, density, d", " 2, momentum_x, d", " 3, momentum_y, d", " 4, momentum_z, d", " 5, total_energy, d"})},
      {false, 1, with({" 1, density, d", " 2, velocity_x, d", " 3, velocity_y, d", " 4, velocity_z, d", " 5, pressure, d",
                       " 6, equilibrium_density, d", " 7, equilibrium_pressure, d"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("write_conservative ") + (c.conservative ? "T" : "F") + ", strict_equilibrium " +
                 std::to_string(c.equilibrium));
    write_conservative = c.conservative;
    strict_equilibrium = c.equilibrium;
    // Runs after strict_equilibrium is set and before fill_state, which writes the equilibrium
    // arrays when that setting is on.
    init_hydro();
    fill_state();
    backup_hydro("output_00001/hydro_00001.out", "output_00001/hydro_file_descriptor.txt");
    // Process 1 goes on to read the descriptor, so all processes finish their output first.
    MPI_Barrier(MPI_COMM_WORLD);
    const std::string name = "output_00001/hydro_00001.out" + title(myid);
    // The two heading lines are not variables: a descriptor of 7 lines means 5 variables per cell,
    // one of 9 lines means 7.
    const std::uint64_t bytes = expect_layout(name, static_cast<int>(c.descriptor.size()) - 2);
    EXPECT_EQ(fs::file_size(name), bytes) << "records past the layout";
    if (myid == 1) {
      std::vector<std::string> lines;
      std::istringstream s(file_text("output_00001/hydro_file_descriptor.txt"));
      for (std::string line; std::getline(s, line);) lines.push_back(line);
      EXPECT_EQ(lines, c.descriptor);
    }
    // Every process wrote its own file.
    MPI_Barrier(MPI_COMM_WORLD);
    for (int p = 1; p <= ncpu; ++p) EXPECT_TRUE(fs::exists("output_00001/hydro_00001.out" + title(p)));
  }
}

// Writes a known state, has init_hydro load it again and compares cell by cell. Conservative files
// must return every value exactly; primitive files must do so for the density and equilibrium
// arrays, with momenta and energy held to a tolerance.
TEST_F(BackupHydro, RestartReadsTheStateBack) {
  struct Case {
    bool conservative;
    int equilibrium;
  };
  for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 1}, Case{true, 1}}) {
    SCOPED_TRACE(std::string("conservative ") + (c.conservative ? "T" : "F") + ", strict_equilibrium " +
                 std::to_string(c.equilibrium));
    write_conservative = read_conservative = c.conservative;
    strict_equilibrium = c.equilibrium;
    // The previous case left this at 1, and the state must be set up fresh before it is filled and
    // written.
    nrestart = 0;
    init_hydro();
    const std::vector<std::int32_t> cells = fill_state();
    // Taken before the second init_hydro, which refills the arrays from the files.
    const FArray<double, 2> saved = uold;
    const FArray<double, 1> saved_d = equilibrium_density, saved_p = equilibrium_pressure;
    backup_hydro("output_00001/hydro_00001.out", "output_00001/hydro_file_descriptor.txt");
    MPI_Barrier(MPI_COMM_WORLD);
    // Switches init_hydro to reading snapshot 1, the one just written.
    nrestart = 1;
    init_hydro();
    for (std::int32_t cell : cells) {
      const double d = saved(cell, 1);
      // Exact in every case, so the restart may not raise densities of 1e-12 or zero to the floor.
      ASSERT_EQ(uold(cell, 1), d);
      // Energies pass through the pressure: round-off of the order of the kinetic energy.
      const double kinetic = 0.5 *
                             (saved(cell, 2) * saved(cell, 2) + saved(cell, 3) * saved(cell, 3) +
                              saved(cell, 4) * saved(cell, 4)) /
                             std::max(d, smallr);
      // Momenta must also return in cells below the floor, so the reader has to multiply by the
      // floored density. A momentum of 0.3 at density 1e-12 is stored as velocity 0.3 / 1e-10 =
      // 3e9; multiplying by 1e-12 would give 0.003.
      for (int v = 2; v <= 5; ++v) {
        double want = saved(cell, v);
        // Without density there is no energy to rebuild from the pressure.
        if (!c.conservative && v == 5 && d <= 0.0) want = 0.0;
        if (c.conservative) {
          ASSERT_EQ(uold(cell, v), want) << v;
        } else {
          // The kinetic term matters in thin cells: a momentum of 0.3 over the floor 1e-10 gives
          // 0.5 * 0.09 / 1e-10 = 4.5e8, and a total energy near 2 recovered from numbers of that
          // size is good to about 4.5e-5.
          ASSERT_NEAR(uold(cell, v), want, 1e-13 * (1.0 + std::fabs(want) + kinetic)) << v;
        }
      }
      if (c.equilibrium > 0) {
        // These two arrays are stored as they are in both file variants, so no round-off is
        // allowed.
        ASSERT_EQ(equilibrium_density(cell), saved_d(cell));
        ASSERT_EQ(equilibrium_pressure(cell), saved_p(cell));
      }
    }
  }
}

}  // namespace
}  // namespace orvane::test
