// The end of a run whose state is no longer finite: a time step that is not a positive finite
// number, totals of mass or energy that are not finite, or a snapshot about to be written from
// gas that is not. The run stops with exit status 2 and names the step, the time and one cell
// that is not usable (its level, position and state), so that nothing is reported as a success
// and no snapshot of such a state is written.
#pragma once

namespace orvane {

// Once per coarse step, where the conservation line is formed: the time step `dt` of the finest
// level `ilevel` must be a positive finite number and the step's totals of mass and energy
// finite; otherwise the run stops. Collective; on a finite step it only compares the numbers.
void stop_if_step_not_finite(int ilevel, double dt);

// Before a snapshot is written: every leaf cell of the gas must hold a finite state that gives a
// positive finite time step; otherwise the run stops without writing it. Collective.
void stop_if_gas_not_finite();

}  // namespace orvane
