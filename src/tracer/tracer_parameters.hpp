// Run parameters of the particles: TRACER_PARAMS.
#pragma once

#include <cstdint>
#include <string>

#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/namelist.hpp"

namespace orvane {

// MC_tracer is a fluid setting (hydro_parameters.hpp): the fluid keeps its mass fluxes for it.
// tracer_first_balance_part_per_cell and tracer_first_balance_levelmin are particle settings
// (pm_commons.hpp): the particles' load-balance cost reads them.
inline std::string tracer_feed;    // file of the initial tracers (1025 characters)
inline std::string tracer_feed_fmt;  // "ascii", "binary", "binary2" or "inplace"
inline double tracer_mass;         // mass of one tracer; -1 when not given

void tracer_params_defaults();
void read_tracer_params(const NamelistFile& file, bool& ok);

}  // namespace orvane
