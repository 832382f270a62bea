// The fatal stop of the fuzz target: an exception that unwinds back to the fuzz loop, so that a
// parameter file that stops the run is one more outcome of an input, not the end of the search.
#pragma once

namespace orvane::fuzz {

struct Stop {};

}  // namespace orvane::fuzz
