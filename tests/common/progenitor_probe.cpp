// A small program for the end-to-end tests of the progenitor files, run in a scratch directory:
//   progenitor_probe read NUMBER MOCK    reads the files of snapshot NUMBER - 1 as the merger tree
//                                        of snapshot NUMBER does, and prints what it read;
//   progenitor_probe check NUMBER MOCK   checks the files of snapshot NUMBER as a restart from it does;
//   progenitor_probe write NUMBER MOCK   writes the files of snapshot NUMBER of a run without clumps;
// with make_mock_galaxies = MOCK (0 or 1) and nmost_bound = 4.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/merger_tree.hpp"
#include "run/initialize_mpi.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  initialize_mpi(&argc, &argv);
  if (argc != 4) return 3;
  const std::string mode = argv[1];
  const int number = std::atoi(argv[2]);
  make_mock_galaxies = std::atoi(argv[3]) != 0;
  nmost_bound = 4;
  if (mode == "read") {
    output_number = number;
    read_progenitor_data();
    if (myid == 1) {
      std::printf(" read %d progenitors, %d tracers, %d past-merged\n", prog_count, read_tracer_count,
                  past_prog_count);
      for (std::int32_t s = 1; s < prog_next; ++s)
        std::printf(" progenitor %d clump %d mass %g galaxy %d\n", s, prog_clump_id(s), prog_mass(s),
                    prog_galaxy_pid(s));
    }
  } else if (mode == "write") {
    output_number = number;
    write_progenitor_data();
    print_root("files written");
  } else if (mode == "check") {
    check_progenitor_files(number);
    print_root("files ok");
  } else {
    return 3;
  }
  clean_end();
}
