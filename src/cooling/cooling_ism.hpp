// The fitted cooling and heating of the interstellar medium: net rates above and below
// 10035 K and the sub-cycled, linearised implicit integration of the temperature of a vector of
// cells. Used by the cooling step in place of the equilibrium table when `cooling_ism` is set.
#pragma once

namespace orvane {

// Net heating rate per volume (erg cm^-3 s^-1, negative when the gas cools) at temperature T
// (K) and particle density n (cm^-3): cooling_high for T >= 10035 K, cooling_low below.
double cooling_high(double T, double n);
double cooling_low(double T, double n);

// The most sub-steps one cell may take in one call. A cell that converges takes about
// 10 log10(dt / first sub-step) + 50 of them (the step grows by at most 10^0.1 per sub-step),
// a few hundred for any time step of a run; more means that the step control has lost hold.
constexpr int ism_max_substeps = 2000;

// For i = 0..ncell-1: deltaT2[i], the change of T/mu (K) over dt (s) of gas of hydrogen number
// density nH[i] (cm^-3) starting at T/mu = T2[i]. Bad densities and temperatures are repaired
// with a warning; a cell that needs more than ism_max_substeps stops the run. A cell whose net
// rate or sub-step change comes out exactly zero is at equilibrium and keeps its temperature.
void solve_cooling_ism(const double* nH, const double* T2, double dt, double* deltaT2, int ncell);

}  // namespace orvane
