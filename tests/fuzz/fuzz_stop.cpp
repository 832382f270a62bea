// The stops of the fuzz target (in place of src/support/clean_stop.cpp).
#include "support/clean_stop.hpp"

#include "fuzz_stop.hpp"

namespace orvane {

void clean_stop() { throw fuzz::Stop{}; }
void clean_stop_all() { throw fuzz::Stop{}; }
// The target never runs under the launcher.
void end_mpi_on_lone_stop() {}
// The target reads no snapshot, whose checks leave a note for the stop.
void set_stop_note(const std::string&) {}

}  // namespace orvane
