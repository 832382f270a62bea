// The numerical kernels of the multigrid V-cycle, each for the level being solved (the fine
// member: phi and the three work columns of force, residual, right-hand side and mask) and for a
// coarse multigrid level (the coarse member: the columns of its lists). Every kernel works on the
// process's own grids of its level only; the callers exchange ghost values afterwards.
#pragma once

#include <cstdint>

#include "amr/amr_commons.hpp"

namespace orvane {

// Scan flags: 0 where the plain 7-point stencil holds (mask exactly 1 and all six neighbours
// present with mask > 0), else 1. The fine flag is kept in flag2 as flag*ngridmax.
void set_scan_flag_fine(int ilevel);
void set_scan_flag_coarse(int ilevel);
// Whether cell `cell` of the level of the last set_scan_flag_fine has scan flag 1.
inline bool scan_flagged_fine(std::int32_t cell) { return flag2(cell) >= ngridmax; }
// The first interpolation of a solve stores the coarse entries it reads, and the first kernel of
// a level (the one being solved or a coarse one) its grids' face neighbours; later ones reuse
// them until they are released with the hierarchy they point into, at the end of every solve.
void release_multigrid_tables();

// One red (cell positions 1, 4, 6, 7) or black (2, 3, 5, 8) Gauss-Seidel half sweep. The fine
// member takes its safe flag from safe_mode(ilevel); in safe mode only cells of mask >= 1 move.
void gauss_seidel_mg_fine(int ilevel, bool red_sweep);
void gauss_seidel_mg_coarse(int ilevel, bool safe_on, bool red_sweep);

// The residual of the masked operator the half sweeps relax; 0 on cells of mask <= 0.
void cmp_residual_mg_fine(int ilevel);
void cmp_residual_mg_coarse(int ilevel);

// Sum over the own cells of mask > 0 of the squared residual, times dx^3; per-thread parts are
// added in thread order.
double cmp_residual_norm2_fine(int ilevel);

// (1 + mask)/16 of every own cell of `ilevel` added to the mask column of its father cell at
// ilevel-1 (own or ghost copy).
void restrict_mask_fine_reverse(int ilevel);
void restrict_mask_coarse_reverse(int ilevel);

// residual/8 of every own cell of mask > 0 added to the right-hand side of its father cell at
// ilevel-1 when that cell's mask is > 0.
void restrict_residual_fine_reverse(int ilevel);
void restrict_residual_coarse_reverse(int ilevel);

// The trilinear interpolation of the correction of level ilevel-1 added to the solution of every
// own cell of mask > 0; father-level cells outside the hierarchy add nothing.
void interpolate_and_correct_fine(int ilevel);
void interpolate_and_correct_coarse(int ilevel);

}  // namespace orvane
