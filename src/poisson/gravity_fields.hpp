// Gravity in closed form for batches of at most nvector cells: an external acceleration, an
// analytic mass density that joins the Poisson source, and the potential of the run's total
// mass seen as a point mass. Stateless; safe on any number of threads at once.
#pragma once

#include "amr/refine_region.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// Acceleration (code units) of model gravity_force_ana_type at the positions x(1..n, 1..3)
// (user units: the box spans 0..boxlen) into f(1..n, 1..3). Models: 1 uniform field, 2 softened
// point mass, 3 vertical field of a disc whose mid-plane is z = boxlen/2 (parameters in kpc
// Myr^-2, Myr^-2 and pc); any other type gives 0. n <= 0 writes nothing. `dx` (cell size) is
// not used by any model.
void gravana(const BatchPositions& x, BatchPositions& f, double dx, int n);

// Density (code units) of model gravity_rho_ana_type at the positions x(1..n, 1..3) into
// d(1..n). Models: 2 capped cusp 1/(r (1+r)^2), 3 the disc whose field is acceleration model 3;
// any other type gives 0.
void rho_ana(const BatchPositions& x, BatchVector<double>& d, double dx, int n);

// -multipole(1)/r(i) for i = 1..n; 0 when the total mass is 0.
void phi_ana(const BatchVector<double>& rr, BatchVector<double>& pp, int n);

}  // namespace orvane
