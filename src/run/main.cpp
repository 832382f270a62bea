// orvane3d: self-gravitating gas and collisionless matter on an adaptive oct-tree mesh.
#include "run/adaptive_loop.hpp"
#include "run/initialize_mpi.hpp"
#include "run/read_params.hpp"

int main(int argc, char** argv) {
  orvane::initialize_mpi(&argc, &argv);
  orvane::read_params(argc, argv);
  orvane::adaptive_loop();
}
