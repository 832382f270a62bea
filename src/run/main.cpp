// orvane3d: self-gravitating gas and collisionless matter on an adaptive oct-tree mesh.
#include "amr/adaptive_loop.hpp"
#include "amr/initialize_mpi.hpp"
#include "amr/read_params.hpp"

int main(int argc, char** argv) {
  orvane::initialize_mpi(&argc, &argv);
  orvane::read_params(argc, argv);
  orvane::adaptive_loop();
}
