#include "amr/units.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"

namespace orvane {

// The folded constants and the grouping of the products are kept as written so that the
// factors are the same to the last bit on every machine.
void units(double& scale_l, double& scale_t, double& scale_d, double& scale_v, double& scale_nH,
           double& scale_T2) {
  scale_d = 6.770254178782395e-23;  // 10^9 M_sun / kpc^3
  if (cosmo) scale_d = ((h0 * 0.01) * (h0 * 0.01) * omega_m / (aexp * aexp * aexp)) * rhoc;
  scale_l = kpc2cm;
  if (cosmo) scale_l = (aexp * boxlen_ini / (h0 * 0.01)) * Mpc2cm;
  scale_t = 1.0 / std::sqrt(scale_d * factG_in_cgs);
  if (cosmo) scale_t = aexp * aexp / h0 * 3.0856776e19;
  scale_v = scale_l / scale_t;
  scale_T2 = scale_v * scale_v * 1.2027235017734414e-8;
  scale_nH = scale_d * (x * 6.022141003613887e23);
}

}  // namespace orvane
