// The program with the particles switched on and a given number of particle slots, for the
// end-to-end tests of the particle store, its files and its lists on parameter files with or
// without pic: "pic_probe NPARTMAX params.nml [nrestart]" reads the parameter file, then runs
// with pic set and NPARTMAX particle slots per process.
#include <cstdlib>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "run/adaptive_loop.hpp"
#include "run/initialize_mpi.hpp"
#include "run/read_params.hpp"

int main(int argc, char** argv) {
  orvane::initialize_mpi(&argc, &argv);
  if (argc < 3) return 2;
  std::vector<char*> args = {argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  orvane::read_params(static_cast<int>(args.size()), args.data());
  orvane::pic = true;
  orvane::npartmax = std::atoi(argv[1]);
  orvane::adaptive_loop();
}
