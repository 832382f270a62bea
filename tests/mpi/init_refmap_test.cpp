// The initial refinement map: a synthetic ic_refmap file read into new_cpu_map of the own cells
// (the value at each cell centre truncated toward zero) and copied to the ghost cells.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "common/mesh_fixture.hpp"
#include "common/run_program.hpp"
#include "common/shared_directory.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/init_refine.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane::test {
namespace {

// The map value of initial-condition cell (i1, i2, i3), 1-based: the values the truncation must
// tell apart (1.0 and 1.9 give 1, 0.99 gives 0, -0.5 gives 0, 2.5 gives 2).
float map_value(int i1, int i2, int i3) {
  const float values[] = {1.0f, 1.9f, 0.99f, -0.5f, 2.5f};
  return values[(i1 + 2 * i2 + 3 * i3) % 5];
}

void write_map(const std::string& name, int n) {
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  RecordWriter w(name);
  const char header[44] = {};
  w.write_bytes(header, 44);
  std::vector<float> plane(n * n);
  for (int i3 = 1; i3 <= n; ++i3) {
    for (int i2 = 1; i2 <= n; ++i2)
      for (int i1 = 1; i1 <= n; ++i1) plane[(i1 - 1) + (i2 - 1) * n] = map_value(i1, i2, i3);
    w.write_array(plane.data(), plane.size());
  }
  w.close();
}

TEST(InitRefmap, ValuesAtCellCentresTruncated) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "one piece per process" : "one shared file");
    set_mesh_params(3, 4, 4000);
    build_mesh([](int, double, double, double) { return false; });  // uniform levels 1..3
    // The directory of process 1, shared through the file system.
    const ScratchDirectory own("refmap");
    const std::string dir = shared_directory(own);
    const int level = 3, n = 8;  // 8^3 cells on level 3
    multiple = split;
    initfile.fill("");
    initfile(level) = dir;
    n1(level) = n2(level) = n3(level) = n;
    dxini(level) = 0.5;
    xoff1(level) = xoff2(level) = xoff3(level) = 0.0;
    if (split)
      write_map(dir + "/dir_refmap/ic_refmap." + title(myid), n);
    else if (myid == 1)
      write_map(dir + "/ic_refmap", n);
    MPI_Barrier(MPI_COMM_WORLD);
    new_cpu_map.fill(-7);
    testing::internal::CaptureStdout();
    init_refmap();
    testing::internal::GetCapturedStdout();

    auto check = [&](const Communicator& list) {
      for (std::int32_t k = 1; k <= list.ngrid; ++k)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, list.igrid(k));
          int lev;
          double x[3];
          cell_geometry(c, lev, x);
          const int i1 = int(x[0] * n) + 1, i2 = int(x[1] * n) + 1, i3 = int(x[2] * n) + 1;
          ASSERT_EQ(new_cpu_map(c), static_cast<int>(std::trunc(map_value(i1, i2, i3))));
        }
    };
    check(active(level));
    for (int q = 1; q <= ncpu; ++q) check(reception(q, level));
    MPI_Barrier(MPI_COMM_WORLD);
    multiple = false;
  }
}

}  // namespace
}  // namespace orvane::test
