#pragma once

namespace orvane {

// The new time step of a level: the smallest of its limits, then, at levelmin with
// exact_output_time, cut or stretched to land on the next snapshot time. Collective.
void newdt_fine(int ilevel);

}  // namespace orvane
