// A small program for the snapshot writer and the mesh restart, run by the end-to-end tests in a
// scratch directory that holds params.nml:
//   snapshot_probe write ORDERING NLEVELMAX NGRIDMAX OVERLOAD   writes snapshot 1 of a refined mesh
//   snapshot_probe read NRESTART ORDERING NLEVELMAX NGRIDMAX OVERLOAD   restarts from a snapshot
//   snapshot_probe dump NUMBER   writes snapshot NUMBER of a small mesh
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "common/mesh_fixture.hpp"
#include "run/initialize_mpi.hpp"
#include "run/snapshot.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  initialize_mpi(&argc, &argv);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  namelist_path = "params.nml";
  noutput = 0;
  tout.fill(huge_real);
  aout.fill(huge_real);
  delta_tout = delta_aout = huge_real;
  const auto rule = test::sphere_rule(0.3, 0.6, 0.45, 0.12);
  if (mode == "write" && argc == 6) {
    test::set_mesh_params(2, std::atoi(argv[3]), std::atoi(argv[4]), argv[2]);
    overload = std::atoi(argv[5]);
    test::build_mesh(rule);
    ngrid_in_use = ngridmax - free_count;
    output_number = 1;
    dump_all();
    std::printf(" wrote snapshot 1 with %d grids\n", ngrid_in_use);
  } else if (mode == "read" && argc == 7) {
    test::set_mesh_params(2, std::atoi(argv[4]), std::atoi(argv[5]), argv[3]);
    overload = std::atoi(argv[6]);
    nrestart = std::atoi(argv[2]);
    init_amr();
    std::printf(" restart read %d grids with %zu faults\n", ngrid_in_use, test::mesh_faults().size());
  } else if (mode == "dump") {
    test::set_mesh_params(1, 3, 200);
    test::build_mesh(rule);
    ngrid_in_use = ngridmax - free_count;
    output_number = std::atoi(argv[2]);
    dump_all();
    std::printf(" wrote snapshot %s\n", argv[2]);
  } else {
    return 2;
  }
  clean_end();
}
