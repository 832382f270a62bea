// Gravity state: the Poisson source and potential of every cell, the acceleration, the density
// the dark matter hands down below cic_levelmax, the multigrid tables and the base-level mass
// moments.
#pragma once

#include <cstdint>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"

namespace orvane {

// Per cell, 1..ncoarse+8*ngridmax (no null cell 0).
inline FArray<double, 1> rho;         // source density of the Poisson equation
inline FArray<double, 1> phi;         // potential; scratch of the refinement count in rho_fine
inline FArray<double, 1> phi_old;     // potential saved before the level's source is rebuilt
inline FArray<double, 2> force;       // (cell, 1..3) acceleration
inline FArray<double, 1> coarse_rho;  // dark matter kept at cic_levelmax; only when cic_levelmax > 0

// One list of a coarse multigrid level (filled by the multigrid hierarchy, empty until then).
struct CommunicatorMg {
  std::int32_t ngrid = 0;
  FArray<std::int32_t, 1> igrid;
  FArray<double, 2> u;        // (1..8*ngrid, 1..4)
  FArray<std::int32_t, 2> f;  // (1..8*ngrid, 1..1)
};
inline FArray<CommunicatorMg, 2> mg_grids;     // (process, coarse level 1..nlevelmax-1)
inline FArray<CommunicatorMg, 2> mg_emission;  // (process, coarse level)
// Per grid slot: a ghost member's grid number at its owner, kept while its level's hierarchy
// exists (mg_lookup then holds its list position) so that cleanup_mg_level can give it back.
inline FArray<std::int32_t, 1> mg_owner_grid;
// The coarsest level the V-cycles of the current solve visit.
inline std::int32_t coarsest_mg_level = 1;

// Multigrid safe mode of each level, kept between solves and in the snapshots: while on, the
// smoothers relax only the cells wholly inside the solved region; it ends when the countdown of
// solves reaches 0 (never with mg_safe_mode_reset = 0).
inline FArray<std::int8_t, 1> safe_mode;     // (1..nlevelmax) 1 when on
inline FArray<std::int32_t, 1> solves_left;  // (1..nlevelmax) solves before safe mode ends

// (1) total mass, (2..4) mass times x, y, z in user units; summed over processes by the
// base-level density call.
inline FixedArray<double, 4> multipole(0.0);
// Largest |rho| of each level over all processes at its last force computation; the free-fall
// limit of the level's time step.
inline FixedArray<double, MAXLEVEL> force_level_max(0.0);
// mean_density, the mean source density (multipole(1)/scale^3 in periodic boxes, 0 with boundary
// regions), is stored in the mesh snapshot (amr_commons.hpp).

// Allocates the gravity state (zeroed), registers what it does on new and destroyed grids and
// which arrays follow their grids through load balancing. Called once per run with poisson.
void init_poisson();
// Releases the gravity state and forgets its registrations.
void release_poisson();

}  // namespace orvane
