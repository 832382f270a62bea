/*
 * Decides what each position of the movie variable list shows and computes the numbers that go
 * into the maps. map_quantity turns a list position into a MapQuantity, which cell_map_value then
 * evaluates from one cell's fluid state. Star light takes a separate path: a StarLight holds unit
 * factors fixed at its construction, and its call operator feeds the age in years to
 * log_light_per_mass.
 */
#include "movie/movie_values.hpp"

#include <cmath>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/units.hpp"

namespace orvane {

MapQuantity map_quantity(int k) {
  const std::int32_t slot = movie_var_slot(k);
  // Returning before the search keeps a slot below 1 from matching a category whose own slot is
  // below 1. When several categories share a slot, the earliest row of the table wins.
  if (slot < 1) return MapQuantity::none;
  // Cell quantities first, in the order the deposit looks them up, then the particle ones.
  const struct {
    std::int32_t slot;
    MapQuantity q;
  } categories[] = {{movie_pos_temp, MapQuantity::temp}, {movie_pos_dens, MapQuantity::dens},
                    {movie_pos_p, MapQuantity::p},       {movie_pos_speed, MapQuantity::speed},
                    {movie_pos_vx, MapQuantity::vx},     {movie_pos_vy, MapQuantity::vy},
                    {movie_pos_vz, MapQuantity::vz},     {movie_pos_var, MapQuantity::var},
                    {movie_pos_dm, MapQuantity::dm},     {movie_pos_stars, MapQuantity::stars},
                    {movie_pos_lum, MapQuantity::lum}};
  for (const auto& c : categories)
    if (c.slot == slot) return c.q;
  return MapQuantity::none;
}

double cell_map_value(MapQuantity q, int field, const double u[5], double gamma, double smallr,
                      double scale_T2) {
  const double rho = std::max(u[0], smallr);
  const double m2 = u[1] * u[1] + u[2] * u[2] + u[3] * u[3];
  switch (q) {
    case MapQuantity::temp: return (gamma - 1.0) * (u[4] - 0.5 * m2 / rho) / u[0] * scale_T2;
    case MapQuantity::dens: return u[0];
    case MapQuantity::p: return u[4];
    case MapQuantity::speed: return std::sqrt(m2 / rho);
    case MapQuantity::vx: return u[1] / rho;
    case MapQuantity::vy: return u[2] / rho;
    case MapQuantity::vz: return u[3] / rho;
    // field counts from 1, so 5 reads u[4]; it must stay within 1..5, the extent of u.
    case MapQuantity::var: return u[field - 1] / rho;
    default: return 0.0;
  }
}

// Coefficients of the polynomial law between 10^6 and 10^9 years, in increasing powers.
static const double light_law[46] = {
    -568015.48098, 599466.2846, -237312.55261, 38560.177896, -568.08026741, -411.94896342,
    -5.4456684492, 4.4307467151, 0.42381242791, -0.010831618977, -0.0062879957495,
    -0.00064348257709, -8.7868432521e-06, 6.614928904e-06, 1.0739840644e-06, 8.1516389787e-08,
    -4.9767430769e-10, -1.0869960505e-09, -1.7184492747e-10, -1.5168404854e-11,
    -4.3154482167e-13, 1.1515161236e-13, 2.5427591874e-14, 3.0240690024e-15, 2.1644677501e-16,
    5.4516441993e-19, -2.6382406892e-18, -4.8388838089e-19, -5.4310814625e-20,
    -3.7196590586e-21, 1.645221984e-23, 5.0868990738e-23, 9.0947242158e-24, 1.0014439287e-24,
    6.3725561865e-26, -1.6122919369e-27, -1.1379163662e-27, -1.8221651341e-28,
    -1.6791574329e-29, -4.0655271535e-31, 1.6771769041e-31, 3.3366386465e-32,
    2.6122101904e-33, -1.7749944262e-34, -6.6026967339e-35, 3.9721180887e-36};

double log_light_per_mass(double years) {
  if (years <= 0.0) return 3.2;
  const double x = std::log10(years);
  if (x < 6.0) return 3.2;
  // A straight line in log age, hence a power law in age: at 10^10 years it gives 9.08855 -
  // 9.79362 = -0.705, about 0.2 solar luminosities per solar mass.
  if (x > 9.0) return 9.08855 - 0.979362 * x;
  double h = 0.0;
  // Horner's scheme from the highest power down, so the coefficient order of light_law matters.
  for (int k = 45; k >= 0; --k) h = h * x + light_law[k];
  return h;
}

StarLight::StarLight() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  msun = 1.9891e33 / (scale_l * scale_l * scale_l * scale_d);
  const double c = 2.9979246e10 * scale_v;
  lum_unit = 3.828e33 * scale_t / (c * c);
  year = 3.15576e7 / scale_t;
  // Makes the factor depend on the epoch, so a StarLight built at one aexp does not fit another:
  // at aexp = 0.5 the year shrinks to a quarter.
  if (cosmo) year *= aexp * aexp;
}

double StarLight::operator()(double mass, double birth, double now) const {
  // The law is per solar mass, hence the mass over msun. A population younger than 10^6 years
  // gives 10^3.2, about 1585 solar luminosities for each solar mass.
  return lum_unit * std::pow(10.0, log_light_per_mass((now - birth) / year)) * mass / msun;
}

}  // namespace orvane
