/*
 * Announces on process 1 that only the parameters were read, then ends through clean_stop_all.
 */
#include "amr/adaptive_loop.hpp"

#include "amr/amr_commons.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void adaptive_loop() {
  print_root("Parameters read. The coarse-step loop is not built in this version yet:");
  print_root("the run stops after reading its parameters.");
  clean_stop_all();
}

}  // namespace orvane
