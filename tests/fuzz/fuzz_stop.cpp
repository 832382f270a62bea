// clean_stop and clean_stop_all of the fuzz target (in place of src/support/clean_stop.cpp).
#include "support/clean_stop.hpp"

#include "fuzz_stop.hpp"

namespace orvane {

void clean_stop() { throw fuzz::Stop{}; }
void clean_stop_all() { throw fuzz::Stop{}; }

}  // namespace orvane
