#include "hydro/courant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "amr/amr_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

// The diagnostics of a bad cell, list-directed, then the stop.
[[noreturn]] void stop_in_cmpdt(double dx, int n, double rho, double e, double u, double v,
                                double w) {
  std::printf(" stop in cmpdt\n");
  std::printf(" dx   = %24.16E\n", dx);
  std::printf(" ncell= %12d\n", n);
  std::printf(" rho  = %24.16E\n", rho);
  std::printf(" P    = %24.16E\n", e);
  std::printf(" vel  = %24.16E %24.16E %24.16E\n", u, v, w);
  clean_stop();
}

}  // namespace

double cmpdt(CellState& state, const CellAccel& accel, double dx, int n) {
  double* rho = state.at(1, 1);
  double* u = state.at(1, 2);
  double* v = state.at(1, 3);
  double* w = state.at(1, 4);
  double* e = state.at(1, 5);
  const double* gx = accel.at(1, 1);
  const double* gy = accel.at(1, 2);
  const double* gz = accel.at(1, 3);

  ORVANE_SLOT_LOOP
  for (int k = 0; k < n; ++k) {
    const double r = std::max(rho[k], smallr);
    const double vx = u[k] / r, vy = v[k] / r, vz = w[k] / r;
    rho[k] = r;
    u[k] = vx;
    v[k] = vy;
    w[k] = vz;
    e[k] = e[k] - 0.5 * r * (vx * vx + vy * vy + vz * vz);
  }

  if (debug)
    for (int k = 0; k < n; ++k)
      if (e[k] <= 0.0 || rho[k] <= smallr) stop_in_cmpdt(dx, n, rho[k], e[k], u[k], v[k], w[k]);

  // The cells' steps into a list first, so that their loop vectorises, then the smallest.
  // Without acceleration (every cell's is zero, as without gravity) the ratio of a cell is its
  // floor whatever its state, and so is the root it enters: both are then taken once.
  const double smallp = smallc * smallc / gamma;
  const double g = gamma, factor = courant_factor;
  const double floor_ratio = 1e-4, floor_root = std::sqrt(1.0 + 2.0 * factor * floor_ratio) - 1.0;
  bool accelerated = false;
  for (int k = 0; k < n; ++k) accelerated |= gx[k] != 0.0 || gy[k] != 0.0 || gz[k] != 0.0;
  double dt_cell[nvector];
  const auto cell_steps = [&](auto with_acceleration) {
    ORVANE_SLOT_LOOP
    for (int k = 0; k < n; ++k) {
      const double r = rho[k];
      const double c = 3.0 * std::sqrt(g * std::max((g - 1.0) * e[k], smallp * r) / r) +
                       std::abs(u[k]) + std::abs(v[k]) + std::abs(w[k]);
      double ratio = floor_ratio, root = floor_root;
      if constexpr (decltype(with_acceleration)::value) {
        ratio = std::max(
            floor_ratio, dx * (std::abs(gx[k]) + std::abs(gy[k]) + std::abs(gz[k])) / (c * c));
        root = std::sqrt(1.0 + 2.0 * factor * ratio) - 1.0;
      }
      dt_cell[k] = (dx / c) * root / ratio;
    }
  };
  if (accelerated)
    cell_steps(std::true_type{});
  else
    cell_steps(std::false_type{});
  double dt = courant_factor * dx / smallc;
  for (int k = 0; k < n; ++k) dt = std::min(dt, dt_cell[k]);
  return dt;
}

void courant_cells(CellState& state, const CellAccel& accel, double dx, int n, CourantSums& sums) {
  if (n <= 0) return;
  const double vol = dx * dx * dx;
  // Each cell's three terms into lists (a loop that vectorises), then added in cell order.
  double mass[nvector], energy[nvector], internal[nvector];
  const double* rho = state.at(1, 1);
  const double* mx = state.at(1, 2);
  const double* my = state.at(1, 3);
  const double* mz = state.at(1, 4);
  const double* etot = state.at(1, 5);
  const double rho_floor = smallr;
  ORVANE_SLOT_LOOP
  for (int k = 0; k < n; ++k) {
    const double d = std::max(rho[k], rho_floor);
    mass[k] = rho[k] * vol;
    energy[k] = etot[k] * vol;
    internal[k] =
        (etot[k] - (0.5 * mx[k] * mx[k] / d + 0.5 * my[k] * my[k] / d + 0.5 * mz[k] * mz[k] / d)) *
        vol;
  }
  for (int k = 0; k < n; ++k) {
    sums.mass += mass[k];
    sums.energy += energy[k];
    sums.internal_energy += internal[k];
  }
  sums.dt = std::min(sums.dt, cmpdt(state, accel, dx, n));
}

}  // namespace orvane
