#include "clump/true_max.hpp"

#include <algorithm>
#include <cmath>

#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "hydro/hydro_commons.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

void true_max(double& x, double& y, double& z, int lev) {
  if (ivar_clump != 0 && !hydro) return;
  const double h = std::ldexp(1.0, -lev) * box_scale();
  // Stencil point p = i + 3j + 9k for offsets (i-1, j-1, k-1) h.
  BatchArray<double, 3, 1> points;
  const double centre[3] = {x, y, z};
  for (int p = 0; p < 27; ++p)
    for (int d = 0; d < 3; ++d) {
      const int step = d == 0 ? p % 3 : d == 1 ? (p / 3) % 3 : p / 9;
      points(p + 1, d + 1) = centre[d] + (step - 1) * h;
    }
  BatchVector<std::int32_t> cell, level;
  get_cell_index_near(cell, level, points, lev, 27, 14);
  double f[27];
  for (int p = 0; p < 27; ++p) f[p] = ivar_clump != 0 ? uold(cell(p + 1), 1) : rho(cell(p + 1));

  // One step along axis a (0..2) from the centre, and the diagonal (sa, sb) in the plane (a, b).
  const int stride[3] = {1, 3, 9};
  auto at = [&](int a, int sa, int b, int sb) { return f[13 + sa * stride[a] + sb * stride[b]]; };
  const double f0 = f[13];
  double g[3], H[3][3];
  double largest = 0.0;
  for (int a = 0; a < 3; ++a) {
    g[a] = (at(a, 1, a, 0) - at(a, -1, a, 0)) / (2.0 * h);
    largest = std::max(largest, std::fabs(g[a]));
    H[a][a] = (at(a, 1, a, 0) + at(a, -1, a, 0) - 2.0 * f0) / (h * h);
  }
  if (largest == 0.0) return;
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      H[a][b] = H[b][a] =
          (at(a, 1, b, 1) + at(a, -1, b, -1) - at(a, 1, b, -1) - at(a, -1, b, 1)) / (4.0 * h * h);

  // Cofactors of the symmetric H and its determinant.
  double C[3][3];
  C[0][0] = H[1][1] * H[2][2] - H[1][2] * H[1][2];
  C[1][1] = H[0][0] * H[2][2] - H[0][2] * H[0][2];
  C[2][2] = H[0][0] * H[1][1] - H[0][1] * H[0][1];
  C[0][1] = C[1][0] = H[0][2] * H[1][2] - H[0][1] * H[2][2];
  C[0][2] = C[2][0] = H[0][1] * H[1][2] - H[1][1] * H[0][2];
  C[1][2] = C[2][1] = H[0][1] * H[0][2] - H[0][0] * H[1][2];
  const double det = H[0][2] * C[0][2] + H[1][2] * C[1][2] + H[2][2] * C[2][2];

  // The step takes only the positive products of the gradient and the cofactors.
  double step[3] = {0.0, 0.0, 0.0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      const double t = g[k] * C[k][j];
      if (t > 0.0) step[j] -= t / (det + 1e-100 * t);
    }
  const double m = std::max({std::fabs(step[0]), std::fabs(step[1]), std::fabs(step[2])});
  if (m > 0.4999989867210388 * h)
    for (double& s : step) s = h * (s / m) * 0.499999;
  x += step[0];
  y += step[1];
  z += step[2];
}

}  // namespace orvane
