// The quantity that each position of the movie variable list maps: its value for a cell of the
// fluid state, and the light of a star particle.
#pragma once

#include <cstdint>

namespace orvane {

// What the map of one list position receives. Positions of quantities that this build does not
// hold (pmag, the ionisation fractions, Fp) receive nothing and stay zero.
enum class MapQuantity : std::int8_t { none, temp, dens, p, speed, vx, vy, vz, var, dm, stars, lum };

// The quantity of list position k (1..movie_var_count), from its slot and the category slots
// set by set_movie_vars.
MapQuantity map_quantity(int k);

inline bool from_particles(MapQuantity q) {
  return q == MapQuantity::dm || q == MapQuantity::stars || q == MapQuantity::lum;
}

// The value of a cell quantity from the five conservative variables u[0..4] (density, momentum,
// total energy): "temp" is T/mu in kelvin, "P" the stored total energy, "|v|" the momentum
// magnitude over the square root of the density, "var<d>" variable d over the density; the
// density divisors take the floor `smallr` except in the last division of "temp". `field` is the
// digit of "var<d>". 0 for a quantity that is not a cell quantity.
double cell_map_value(MapQuantity q, int field, const double u[5], double gamma, double smallr,
                      double scale_T2);

// The luminosity law of a stellar population: log10 of the light per solar mass (in solar
// luminosities) at the age `years`. An age of zero or less (a star born in this very step, or
// clocks that disagree) has no logarithm; it shines as the youngest stars do.
double log_light_per_mass(double years);

// The light of star particles at one epoch, in code units (luminosity of the Sun over the speed
// of light squared, per code time): the constants of one frame and the light of one particle of
// mass `mass` born at `birth` on the clock whose current value is `now`.
struct StarLight {
  double msun;      // one solar mass in code mass units
  double lum_unit;  // one solar luminosity in the code unit of the light maps
  double year;      // one year in code time units
  StarLight();      // from the units of the current epoch
  double operator()(double mass, double birth, double now) const;
};

}  // namespace orvane
