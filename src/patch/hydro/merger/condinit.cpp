// Initial conditions of the fluid in the merger set-up: condinit picks the recipe named by
// condinit_kind (the two gas discs of a galaxy merger, the isothermal gas layer or the regions)
// and turns its primitive state into conservative variables. The disc recipe reads its own group
// MERGER_PARAMS and the two circular-velocity tables at its first call.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "patch/hydro/merger/merger_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/namelist.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

// Guards the unit conversion as well as the reading: read_merger_params scales the parameters in
// place, so a second pass would scale again whatever the group leaves unset.
bool init_nml = false;  // MERGER_PARAMS has been read on this process

constexpr double mass_unit_g = 1.9891e42;         // 10^9 solar masses
constexpr double kpc_cm = 3.085677581282e21;      // one kiloparsec
constexpr double kms_cms = 1e5;                   // one km/s

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

[[noreturn]] void stop_with(const std::string& text) {
  std::printf(" %s\n", text.c_str());
  std::fflush(stdout);
  clean_stop();
}

// One rotation curve: radius (kpc) and circular velocity (km/s) from the first two numbers of
// every non-blank line, converted to code units.
void read_vcirc_file(const std::string& name, double to_length, double to_velocity,
                     std::vector<VcircRow>& table, bool& ok) {
  // Cleared first, and again on a bad line, so that rows of an earlier read or half a curve are
  // not left behind.
  table.clear();
  std::ifstream in(name);
  if (!in) {
    namelist_error("Error: cannot read circular-velocity file '" + name + "'", ok);
    return;
  }
  std::string line;
  // The count includes blank lines, so the number in a message is the line seen in an editor.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Commas become blanks, so "1.5,220" reads as 1.5 and 220; further columns on the line are
    // ignored.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    VcircRow row;
    if (!(fields >> row.r >> row.v) || !std::isfinite(row.r) || !std::isfinite(row.v)) {
      namelist_error("Error: line " + std::to_string(number) + " of circular-velocity file '" + name +
                         "' does not hold a radius and a velocity",
                     ok);
      table.clear();
      return;
    }
    row.r *= to_length;
    row.v *= to_velocity;
    // Radii must rise strictly, because find_vcirc searches upwards and divides by the difference
    // of neighbouring radii; a repeated radius would make that zero.
    if (!table.empty() && !(row.r > table.back().r)) {
      namelist_error("Error: the radii of circular-velocity file '" + name +
                         "' do not increase at line " + std::to_string(number),
                     ok);
      table.clear();
      return;
    }
    table.push_back(row);
  }
  if (table.size() < 2)
    namelist_error("Error: circular-velocity file '" + name + "' holds " + std::to_string(table.size()) +
                       " rows; the interpolation needs at least 2",
                   ok);
}

// Divides the axis by its length unless that is exactly 1; a zero axis is an error.
void normalise_axis(Vec3& axis, const char* message, bool& ok) {
  // merger_condinit projects positions with plain dot products, which give lengths only for a unit
  // axis. An axis of (0, 0, 2) becomes (0, 0, 1).
  const double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (s == 0.0) {
    namelist_error(message, ok);
  } else if (s != 1.0) {
    for (double& a : axis) a /= s;
  }
}

// Shape of one disc: scale radius a, truncation radius R, scale height h, truncation height Z.
struct Disc {
  double a, R, h, Z, rho0;
  // Unnormalised profile at cylindrical radius r and height |z|.
  double profile(double r, double z) const {
    // Both factors are 1 at r = z = 0, so rho0 is the central density. z must not be negative, or
    // the exponential form would grow with distance from the plane.
    const double radial = rad_profile == "Toomre" ? 1.0 / std::sqrt(1.0 + r * r / (a * a)) : std::exp(-r / a);
    const double vertical = z_profile == "gaussian" ? std::exp(-0.5 * (z / h) * (z / h)) : std::exp(-z / h);
    return radial * vertical;
  }
};

// Finds the central density that gives the disc the mass M once it is cut off at R and Z. The
// volume integral of the profile is 4 pi a^2 h fr fz, with fr and fz the dimensionless radial and
// one-sided vertical parts. All lengths must be positive.
Disc make_disc(double a, double R, double h, double Z, double M) {
  const double pi = std::acos(-1.0);
  // fr is the integral of r times the radial profile from 0 to R, over a^2. For the exponential
  // with a = 3 and R = 10 it is 1 - 0.0357 * 4.333 = 0.845, so the cut removes about 15% of an
  // untruncated disc. Any change to Disc::profile needs the matching integral here.
  const double fr = rad_profile == "Toomre" ? std::sqrt(1.0 + R * R / (a * a)) - 1.0
                                            : 1.0 - std::exp(-R / a) * (1.0 + R / a);
  // The integral of the vertical profile from 0 to Z over h; the half below the plane enters
  // through the factor 4 pi instead of 2 pi.
  const double fz = z_profile == "gaussian" ? std::sqrt(pi / 2.0) * std::erf(Z / (std::sqrt(2.0) * h))
                                            : 1.0 - std::exp(-Z / h);
  return Disc{a, R, h, Z, M / (4.0 * pi * a * a * h * fr * fz)};
}

void check_centre(const Vec3& c, const char* message) {
  // Centres are measured from the middle of the box, so the largest coordinate may reach half of
  // boxlen in either direction, the limit included.
  const double m = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2])});
  if (m > 0.5 * boxlen) {
    std::printf(" %s%g;%g]^3\n", message, -0.5 * boxlen, 0.5 * boxlen);
    std::fflush(stdout);
    clean_stop();
  }
}

}  // namespace

// Right-handed product: z cross x gives y, which sets the sense of rotation of the discs.
Vec3 vect_prod(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Returns the length itself, not its square.
double norm2(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Values here are in the units of the parameter file (10^9 solar masses, kpc, km/s), not code
// units; read_merger_params converts them. Call it before that function, never after, or the
// converted values are lost.
void merger_defaults() {
  ig_density_factor = 1e-5;
  gal_center1 = gal_center2 = {0, 0, 0};
  mgas_disk1 = mgas_disk2 = 100.0;
  typ_radius1 = typ_radius2 = 3.0;
  cut_radius1 = cut_radius2 = 10.0;
  typ_height1 = typ_height2 = 0.15;
  cut_height1 = cut_height2 = 0.4;
  rad_profile = "exponential";
  z_profile = "gaussian";
  vcirc_dat_file1 = "Vcirc1.dat";
  vcirc_dat_file2 = "Vcirc2.dat";
  ic_part_file_gal1 = "ic_part1";
  ic_part_file_gal2 = "ic_part2";
  gal_axis1 = gal_axis2 = {0, 0, 1};
  vgal1 = vgal2 = {0, 0, 0};
  vcirc_dat1.clear();
  vcirc_dat2.clear();
  // Makes the next merger_condinit read the group again, as the fresh defaults need converting.
  init_nml = false;
}

void read_vcirc_files(bool& ok) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // The second file is read even when the first one fails, so faults in both are reported in one
  // run.
  read_vcirc_file(trim_right(vcirc_dat_file1), kpc_cm / scale_l, kms_cms / scale_v, vcirc_dat1, ok);
  read_vcirc_file(trim_right(vcirc_dat_file2), kpc_cm / scale_l, kms_cms / scale_v, vcirc_dat2, ok);
}

// Reads the group over the current values, converts them to code units in place and checks them.
// Errors are gathered in ok so that one run can report several; the stop comes at the end. A
// missing group stops at once.
void read_merger_params() {
  NamelistGroup g("MERGER_PARAMS");
  g.add("ig_density_factor", ig_density_factor);
  g.add_array("gal_center1", gal_center1.data(), 1, 3);
  g.add_array("gal_center2", gal_center2.data(), 1, 3);
  g.add("mgas_disk1", mgas_disk1);
  g.add("mgas_disk2", mgas_disk2);
  g.add("typ_radius1", typ_radius1);
  g.add("typ_radius2", typ_radius2);
  g.add("cut_radius1", cut_radius1);
  g.add("cut_radius2", cut_radius2);
  g.add("typ_height1", typ_height1);
  g.add("typ_height2", typ_height2);
  g.add("cut_height1", cut_height1);
  g.add("cut_height2", cut_height2);
  g.add("rad_profile", rad_profile, 16);
  g.add("z_profile", z_profile, 16);
  g.add("vcirc_dat_file1", vcirc_dat_file1, 256);
  g.add("vcirc_dat_file2", vcirc_dat_file2, 256);
  g.add("ic_part_file_gal1", ic_part_file_gal1, 256);
  g.add("ic_part_file_gal2", ic_part_file_gal2, 256);
  g.add_array("gal_axis1", gal_axis1.data(), 1, 3);
  g.add_array("gal_axis2", gal_axis2.data(), 1, 3);
  g.add_array("vgal1", vgal1.data(), 1, 3);
  g.add_array("vgal2", vgal2.data(), 1, 3);

  NamelistFile file;
  // A parameter file that cannot be loaded is treated like one without the group.
  const NamelistStatus status = file.load(namelist_path) ? g.read(file) : NamelistStatus::missing;
  if (status == NamelistStatus::missing) stop_with("You need to set up namelist &MERGER_PARAMS in parameter file");
  bool ok = true;
  if (status == NamelistStatus::bad) namelist_error("Error in namelist &MERGER_PARAMS: " + g.error(), ok);
  for (const std::string& e : g.value_errors()) namelist_error("Error in namelist &MERGER_PARAMS: " + e, ok);

  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // 10^9 solar masses in grams over the code mass, which is the density unit times the cube of the
  // length unit.
  const double to_mass = mass_unit_g / (scale_d * scale_l * scale_l * scale_l);
  const double to_length = kpc_cm / scale_l;
  mgas_disk1 *= to_mass;
  mgas_disk2 *= to_mass;
  for (double* l : {&typ_radius1, &typ_radius2, &cut_radius1, &cut_radius2, &typ_height1, &typ_height2,
                    &cut_height1, &cut_height2})
    *l *= to_length;
  // The bulk velocities are converted but the galaxy centres are not: those are compared with
  // boxlen and added to it as given.
  for (int d = 0; d < 3; ++d) {
    vgal1[d] *= kms_cms / scale_v;
    vgal2[d] *= kms_cms / scale_v;
  }

  rad_profile = trim_right(rad_profile);
  // The comparison is exact, so "toomre" also selects the exponential. Afterwards the string holds
  // one of two values, and a single test suffices in the profile code.
  if (rad_profile != "Toomre") rad_profile = "exponential";
  print_root("Chosen hydro radial density profile :'" + rad_profile + "'");
  z_profile = trim_right(z_profile);
  if (z_profile != "gaussian") z_profile = "exponential";
  print_root("Chosen hydro vertical density profile :'" + z_profile + "'");

  // Lengths divide the profiles: a scale or truncation length of zero or below has no disc.
  for (const auto& [value, key] : {std::pair{typ_radius1, "typ_radius1"}, std::pair{typ_radius2, "typ_radius2"},
                                   std::pair{cut_radius1, "cut_radius1"}, std::pair{cut_radius2, "cut_radius2"},
                                   std::pair{typ_height1, "typ_height1"}, std::pair{typ_height2, "typ_height2"},
                                   std::pair{cut_height1, "cut_height1"}, std::pair{cut_height2, "cut_height2"}})
    if (!(value > 0.0)) namelist_error(std::string("Error: ") + key + " must be positive", ok);

  // Equal masses pass. Both sides carry the same unit factor by now, so the order is that of the
  // input.
  if (mgas_disk2 > mgas_disk1) namelist_error("Error: The galaxy #1 must be bigger than #2", ok);
  const std::string v1 = trim_right(vcirc_dat_file1), v2 = trim_right(vcirc_dat_file2);
  const bool have1 = exists(v1), have2 = exists(v2);
  if (!have1) namelist_error("Error: Vcirc_dat_file1 '" + v1 + "' doesn't exist ", ok);
  if (!have2) namelist_error("Error: Vcirc_dat_file2 '" + v2 + "' doesn't exist ", ok);
  // Skipped when either file is absent, which has been reported already; reading would report it a
  // second time.
  if (have1 && have2) read_vcirc_files(ok);
  const std::string dir = trim_right(initfile(levelmin));
  const std::string p1 = trim_right(ic_part_file_gal1), p2 = trim_right(ic_part_file_gal2);
  if (!exists(dir + "/" + p1)) namelist_error("Error: ic_part_file1 '" + p1 + "' doesn't exist in '" + dir, ok);
  if (!exists(dir + "/" + p2)) namelist_error("Error: ic_part_file2 '" + p2 + "' doesn't exist in '" + dir, ok);
  normalise_axis(gal_axis1, "Error: Galactic axis(1) is zero ", ok);
  normalise_axis(gal_axis2, "Error: Galactic axis(2) is zero ", ok);
  // Nothing may use the parameters before this point, since the checks above only record their
  // errors.
  if (!ok) {
    print_root("Too many errors in the namelist");
    print_root("Aborting...");
    std::fflush(stdout);
    clean_stop();
  }
}

double find_vcirc(double r, int galaxy) {
  const std::vector<VcircRow>& t = galaxy == 1 ? vcirc_dat1 : vcirc_dat2;
  const std::size_t n = t.size();
  // The search below starts at the second row and would read past the end of a shorter table.
  if (n < 2) stop_with("Hydro IC error : the rotation curve of galaxy " + std::to_string(galaxy == 1 ? 1 : 2) +
                       " holds fewer than 2 rows");
  std::size_t k = 1;  // 0-based row of the upper end of the segment
  while (r > t[k].r) {
    if (k + 1 >= n) stop_with("Hydro IC error : Radius out of rotation curve !!!");
    ++k;
  }
  return t[k - 1].v + (r - t[k - 1].r) * (t[k].v - t[k - 1].v) / (t[k].r - t[k - 1].r);
}

// Fills rows 1..nn of q with density, velocity and pressure. Each cell is assigned to one galaxy,
// then gets either the rotating disc of that galaxy or the thin hot medium around it.
void merger_condinit(const CellPositions& x, CellStates& q, double dx, int nn) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  // Must come before anything else uses the parameters: until then they are in input units and the
  // curves are empty.
  if (!init_nml) {
    read_merger_params();
    init_nml = true;
  }
  check_centre(gal_center1, "Error: galactic center (1) coordinates must be in the box [");
  // Without gas in the second galaxy its centre is not checked.
  if (mgas_disk2 != 0.0) check_centre(gal_center2, "Error: galactic center (2) coordinates must be in the box [");

  // Pressure over density of the disc gas, from a temperature of 10^4 K; the discs are isothermal,
  // so this one value serves every disc cell.
  const double a2 = 1e4 / scale_T2;
  const Disc disc[2] = {make_disc(typ_radius1, cut_radius1, typ_height1, cut_height1, mgas_disk1),
                        make_disc(typ_radius2, cut_radius2, typ_height2, cut_height2, mgas_disk2)};
  // Density at the outer corner of the disc, where both profiles are lowest.
  const double d1 = disc[0].rho0 * disc[0].profile(disc[0].R, disc[0].Z);
  const double d2 = disc[1].rho0 * disc[1].profile(disc[1].R, disc[1].Z);
  // A second disc of zero mass has d2 = 0, which would pull the floor down to zero; it is
  // therefore left out of the minimum.
  const double dmin = ig_density_factor * (mgas_disk2 != 0.0 ? std::min(d1, d2) : d1);
  const double ambient_density = 1e-6 / scale_nH;
  const double ambient_t2 = 1e7 / scale_T2;

  const Vec3 sep{gal_center2[0] - gal_center1[0], gal_center2[1] - gal_center1[1], gal_center2[2] - gal_center1[2]};
  const double sep2 = sep[0] * sep[0] + sep[1] * sep[1] + sep[2] * sep[2];
  const double mtot = mgas_disk1 + mgas_disk2;
  const bool toomre = rad_profile == "Toomre";
  for (int i = 1; i <= nn; ++i) {
    Vec3 x1, x2;
    for (int d = 0; d < 3; ++d) {
      // Cell positions start at the box corner while centres are relative to the box middle, hence
      // the half box length.
      x1[d] = x(i, d + 1) - (gal_center1[d] + 0.5 * boxlen);
      x2[d] = x(i, d + 1) - (gal_center2[d] + 0.5 * boxlen);
    }
    // Cells beyond the plane that divides the separation in the ratio of the masses belong to
    // galaxy 2; coincident centres or no gas at all leave every cell to galaxy 1.
    int galaxy = 1;
    if (sep2 > 0.0 && mtot != 0.0) {
      // Position along the line of centres, 0 at galaxy 1 and 1 at galaxy 2. Gas masses of 75 and
      // 25 put the divide at 0.75, closer to the lighter galaxy.
      const double da = (sep[0] * x1[0] + sep[1] * x1[1] + sep[2] * x1[2]) / sep2;
      if (da >= mgas_disk1 / mtot) galaxy = 2;
    }
    const Vec3& xx = galaxy == 1 ? x1 : x2;
    const Vec3& n = galaxy == 1 ? gal_axis1 : gal_axis2;
    const Vec3& V = galaxy == 1 ? vgal1 : vgal2;
    const Disc& g = disc[galaxy - 1];

    // Signed height above the disc plane; taking it off along the axis leaves xr, the part of the
    // position within the plane.
    const double along = xx[0] * n[0] + xx[1] * n[1] + xx[2] * n[2];
    const Vec3 xr{xx[0] - along * n[0], xx[1] - along * n[1], xx[2] - along * n[2]};
    const double rr = norm2(xx);
    double r = norm2(xr);
    // rr^2 - r^2 is the square of the height; rounding can make it slightly negative in the plane.
    const double z = std::sqrt(std::max(rr * rr - r * r, 0.0));
    // Tests the inner edges of the cell, so a cell that straddles the rim or the top still counts
    // and is weighted by the part inside.
    if (r - 0.5 * dx < g.R && z - 0.5 * dx < g.Z) {
      // Fraction of the cell's radial width inside the rim: with R = 10, dx = 1 and r = 10.2 it is
      // (10 - 9.7) / 1 = 0.3.
      const double wr = (std::min(r + 0.5 * dx, g.R) - (r - 0.5 * dx)) / dx;
      // Moves r to the middle of the part inside, in the same example 10.2 - 0.35 = 9.85, halfway
      // between 9.7 and 10. This keeps r below R, so a rotation curve that reaches the cut radius
      // is long enough.
      if (wr != 1.0) r = r + (wr - 1.0) * 0.5 * dx;
      const double vcirc = find_vcirc(r, galaxy);
      const double w = wr * (std::min(z + 0.5 * dx, g.Z) - (z - 0.5 * dx)) / dx;
      // The weight thins out cells that are partly outside, and the floor keeps their density from
      // falling towards zero.
      const double rho = std::max(w * g.rho0 * g.profile(r, z), dmin);
      // Outward push of the radial pressure gradient, a2 times the logarithmic slope of the
      // density profile: r^2 / (r^2 + a^2) for Toomre, r / a for the exponential. It must follow
      // the radial form in Disc::profile.
      const double support = toomre ? r * r / (r * r + g.a * g.a) * a2 : (r / g.a) * a2;
      // Pressure carries part of the gas, so it turns slower than the circular velocity. Where the
      // subtraction goes below zero the gas does not rotate, and the square root stays defined.
      const double vrot = w * std::sqrt(std::max(vcirc * vcirc - 3.0 * a2 - support, 0.0));
      // A cell centred on the axis has no direction of rotation.
      const Vec3 t = vect_prod(n, xr);
      const double f = r > 0.0 && norm2(t) > 0.0 ? vrot / r : 0.0;
      q(i, 1) = rho;
      // t points along the rotation, counterclockwise seen from the tip of the axis; the galaxy's
      // own motion is added on top.
      for (int d = 0; d < 3; ++d) q(i, 2 + d) = f * t[d] + V[d];
      q(i, 5) = a2 * rho;
    } else {
      // Outside the disc the medium has a fixed density and 10^7 K. It shares the bulk velocity of
      // its galaxy but does not rotate.
      q(i, 1) = ambient_density;
      for (int d = 0; d < 3; ++d) q(i, 2 + d) = V[d];
      q(i, 5) = ambient_t2 * ambient_density;
    }
  }
}

void condinit(const CellPositions& x, CellStates& u, double dx, int nn) {
  // Threads fill the cells of a level together: the first call is told apart atomically.
  static std::atomic<bool> first_call{true};
  // The flag is used up by whichever call comes first, so the message below appears at most once
  // on process 1.
  const bool first = first_call.exchange(false);
  CellStates q;
  if (same_text(condinit_kind, "merger")) {
    merger_condinit(x, q, dx, nn);
  } else if (same_text(condinit_kind, "ana_disk_potential")) {
    ana_disk_potential_condinit(x, q, dx, nn);
  } else {
    // Naming "region" outright takes the same branch without the message; an unknown name falls
    // back to it.
    if (!same_text(condinit_kind, "region") && first && myid == 1)
      std::printf(" [condinit] Void or invalid condinit_kind, using default IC\n");
    region_condinit(x, q, dx, nn);
  }
  // The recipes work in density, velocity and pressure, so the conversion sits here once, after
  // whichever of them has filled q.
  primitive_to_conservative(q, u, nn);
}

}  // namespace orvane
