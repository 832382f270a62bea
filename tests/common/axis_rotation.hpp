// The rotation that turns the z axis onto a unit vector, by Rodrigues' formula about z x a: an
// independent computation of what the two-galaxy loader does to each galaxy.
#pragma once

#include <cmath>

namespace orvane::test {

inline void rotate_z_onto(const double a[3], const double in[3], double out[3]) {
  double k[3] = {-a[1], a[0], 0.0};
  const double s = std::sqrt(k[0] * k[0] + k[1] * k[1]), c = a[2];
  if (s == 0.0) {  // a = +z or -z: the identity or the half turn about x
    out[0] = in[0];
    out[1] = c * in[1];
    out[2] = c * in[2];
    return;
  }
  for (double& x : k) x /= s;
  const double kv = k[0] * in[0] + k[1] * in[1] + k[2] * in[2];
  const double kx[3] = {k[1] * in[2] - k[2] * in[1], k[2] * in[0] - k[0] * in[2], k[0] * in[1] - k[1] * in[0]};
  for (int d = 0; d < 3; ++d) out[d] = in[d] * c + kx[d] * s + k[d] * kv * (1 - c);
}

}  // namespace orvane::test
