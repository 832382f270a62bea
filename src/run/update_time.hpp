// Time advance of the finest level, the conservation diagnostics and progress lines, the end of
// the run, and conversions of times through the Friedmann tables.
#pragma once

namespace orvane {

void update_time(int ilevel);

// Proper time at conformal time `tau` (tau itself without cosmology or at tau = 0).
void getpropertime(double tau, double& t_proper);
// Age at the current epoch of something born at proper time `birth`, in Gyr and in seconds.
void getagegyr(double birth, double& age);
void getagesec(double birth, double& age);

// Interpolation weights in the Friedmann tables at conformal time `tau`: the index i and the
// weights of samples i-1 and i.
void friedmann_weights(double tau, int& i, double& w0, double& w1);

}  // namespace orvane
