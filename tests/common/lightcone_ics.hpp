// The grafic files of a small flat LCDM dark-matter run for the light-cone tests: the perturbed
// lattice that scripts/make_lightcone_ics.py writes for the example (cell centres displaced by
// plane waves of a fifth of a cell, moving with the growing mode).
#pragma once

#include <cmath>
#include <filesystem>
#include <string>

#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {

// Displacement along `axis` of lattice point q (box units), in units of a fifth of a cell.
inline double lattice_displacement(int axis, double qx, double qy, double qz) {
  const double tau = 6.283185307179586;
  if (axis == 0) return std::sin(tau * (qy + qz + 0.1)) + 0.5 * std::sin(tau * (2 * qx + 3 * qy) + 1.0);
  if (axis == 1) return std::sin(tau * (qz + 2 * qx + 0.3)) + 0.5 * std::sin(tau * (3 * qz - qx) + 2.0);
  return std::sin(tau * (qx - qy + 0.7)) + 0.5 * std::sin(tau * (qy + 2 * qz) + 3.0);
}

// ic_velcx, ic_velcy, ic_velcz of an n^3 lattice in `dir` for a box of `box` h^-1 Mpc at
// `astart`; omega_l is what the header says (1 - omega_m for a flat model).
inline void write_lightcone_ics(const std::filesystem::path& dir, int n, double astart, double box,
                                double omega_m, double omega_l, double h) {
  const double box_mpc = box / h;
  const double e = omega_m / (astart * astart * astart) + (1.0 - omega_m);
  const double growth = std::pow(omega_m / (astart * astart * astart) / e, 0.55);
  const double vfact = astart * 100.0 * h * std::sqrt(e) * growth * box_mpc * 0.2 / n;
  const int sizes[3] = {n, n, n};
  const float off[3] = {0.0f, 0.0f, 0.0f};
  const GraficEpoch epoch{static_cast<float>(astart), static_cast<float>(omega_m), static_cast<float>(omega_l),
                          static_cast<float>(100.0 * h)};
  for (int axis = 0; axis < 3; ++axis) {
    const GraficField field = [&](int, int i1, int i2, int i3) {
      return static_cast<float>(vfact * lattice_displacement(axis, (i1 - 0.5) / n, (i2 - 0.5) / n, (i3 - 0.5) / n));
    };
    write_grafic_field(dir / (std::string("ic_velc") + "xyz"[axis]), axis + 2, sizes,
                       static_cast<float>(box_mpc / n), off, field, -1, -1, epoch);
  }
}

}  // namespace orvane::test
