// Gravity in the cells of the physical boundary regions of a level: the acceleration the
// particles and the gas see there, the potential that bounds the Poisson solve and the
// multigrid mask that marks those cells as outside. Nothing in a periodic box.
#pragma once

namespace orvane {

// force of every boundary cell: reflexive regions mirror the reference cell with the normal
// component reversed, outflow regions copy it, imposed-inflow regions take gravana at the
// cell. Regions in order, each grid layer after the one nearer the box. Stops the run for a
// boundary grid with no grid of its level towards the box.
void make_boundary_force(int ilevel);
// phi of every boundary cell: -M/(r scale) of the total mass at its centre of mass (0 without
// mass).
void make_boundary_phi(int ilevel);
// force(:, 3), the multigrid mask, = -1 in every boundary cell.
void make_boundary_mask(int ilevel);

}  // namespace orvane
