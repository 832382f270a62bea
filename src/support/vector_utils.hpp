// Small vector helpers.
#pragma once

namespace orvane {

// a := b x c for three-component vectors (x, y, z).
inline void cross(double a[3], const double b[3], const double c[3]) {
  const double ax = b[1] * c[2] - c[1] * b[2];
  const double ay = c[0] * b[2] - c[2] * b[0];
  const double az = b[0] * c[1] - b[1] * c[0];
  a[0] = ax;
  a[1] = ay;
  a[2] = az;
}

}  // namespace orvane
