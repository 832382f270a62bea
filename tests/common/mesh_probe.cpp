// A small program for the limits of the refinement drivers: "mesh_probe base NGRIDMAX" refines
// the base cell twice (with verbose lines); "mesh_probe fine NGRIDMAX" builds two uniform levels
// and then refines the first cell of every level-2 grid.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/init_amr.hpp"
#include "amr/refine_utils.hpp"
#include "common/mesh_fixture.hpp"
#include "run/initialize_mpi.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  initialize_mpi(&argc, &argv);
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  test::set_mesh_params(2, 4, std::atoi(argv[2]));
  init_amr();
  if (mode == "base") {
    verbose = myid == 1;
    flag1(1) = 1;
    refine_coarse();
    refine_coarse();
  } else {
    for (int pass = 0; pass < 3; ++pass) {
      test::flag_from_rule([](int, double, double, double) { return false; });
      refine();
    }
    std::printf(" levels built: %d %d\n", level_stats(1, 1), level_stats(1, 2));
    for (std::int32_t i = 1; i <= active(2).ngrid; ++i)
      flag1(cell_index(1, active(2).igrid(i))) = 1;
    refine_fine(2);
  }
  std::printf(" done with %d free slots\n", free_count);
  clean_end();
}
