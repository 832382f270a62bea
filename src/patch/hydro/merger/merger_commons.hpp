// The two-disc merger set-up: the settings of MERGER_PARAMS (code units once read), the rotation
// curves of the two galaxies and the recipe that builds the gas of the two discs.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "hydro/init_hydro.hpp"

namespace orvane {

using Vec3 = std::array<double, 3>;

// Settings of MERGER_PARAMS. In the parameter file lengths are in kpc, masses in 10^9 solar
// masses and velocities in km/s; read_merger_params converts them in place to code units.
inline double ig_density_factor = 1e-5;
inline Vec3 gal_center1{0, 0, 0}, gal_center2{0, 0, 0};  // code length, from the box centre
inline double mgas_disk1 = 100.0, mgas_disk2 = 100.0;
inline double typ_radius1 = 3.0, typ_radius2 = 3.0;
inline double cut_radius1 = 10.0, cut_radius2 = 10.0;
inline double typ_height1 = 0.15, typ_height2 = 0.15;
inline double cut_height1 = 0.4, cut_height2 = 0.4;
inline std::string rad_profile = "exponential";  // 'exponential' or 'Toomre'
inline std::string z_profile = "gaussian";       // 'gaussian' or 'exponential'
inline std::string vcirc_dat_file1 = "Vcirc1.dat", vcirc_dat_file2 = "Vcirc2.dat";
inline std::string ic_part_file_gal1 = "ic_part1", ic_part_file_gal2 = "ic_part2";
inline Vec3 gal_axis1{0, 0, 1}, gal_axis2{0, 0, 1};
inline Vec3 vgal1{0, 0, 0}, vgal2{0, 0, 0};

// Rotation curves, one row per sample: radius and circular velocity in code units, radii
// strictly increasing, at least two rows.
struct VcircRow {
  double r, v;
};
inline std::vector<VcircRow> vcirc_dat1, vcirc_dat2;

// Restores the built-in settings, forgets the rotation curves and makes the next
// merger_condinit read the group again.
void merger_defaults();

// Reads and checks MERGER_PARAMS from the parameter file, converts it to code units and reads
// the rotation curves; stops the run on failure.
void read_merger_params();
// Fills vcirc_dat1 and vcirc_dat2 from vcirc_dat_file1 and vcirc_dat_file2; a file that cannot
// be read, a line without two numbers, fewer than two rows or radii that do not increase print
// an error and clear `ok`.
void read_vcirc_files(bool& ok);
// Circular velocity (code units) at cylindrical radius r of galaxy 1 (or 2 for any other number),
// linearly interpolated; a radius beyond the last row stops the run.
double find_vcirc(double r, int galaxy);

// Primitive state of the two gas discs (density, velocity, pressure).
void merger_condinit(const CellPositions& x, CellStates& q, double dx, int nn);

Vec3 vect_prod(const Vec3& a, const Vec3& b);
double norm2(const Vec3& v);

}  // namespace orvane
