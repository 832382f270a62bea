// Two-galaxy particle initial conditions: each galaxy is a text file of particles in the
// galaxy's own frame (centred on the origin, spin along z), one line of seven numbers per
// particle: position (kpc), velocity (km/s), mass (10^9 solar masses), separated by blanks or
// commas; blank lines are passed over. Process 1 reads the files in batches of nvector records
// and broadcasts each batch; every process keeps the particles it owns that lie strictly inside
// the box.
#include <mpi.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "patch/hydro/merger/merger_commons.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

using Matrix3 = std::array<Vec3, 3>;

// The rotation that turns the z axis onto the unit vector `a`: the identity for a = z, the half
// turn about x for a = -z, else the rotation about u = z x a / |z x a|.
Matrix3 rotation_to_axis(const Vec3& a) {
  Matrix3 r{};
  if (a[0] == 0.0 && a[1] == 0.0 && a[2] == 1.0) {
    for (int i = 0; i < 3; ++i) r[i][i] = 1.0;
    return r;
  }
  Vec3 u;
  double c, s;
  if (a[0] == 0.0 && a[1] == 0.0 && a[2] == -1.0) {
    u = {1.0, 0.0, 0.0};
    c = -1.0;
    s = 0.0;
  } else {
    s = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    u = {-a[1] / s, a[0] / s, 0.0};
    c = a[2];
  }
  const double q[3][3] = {{0.0, -u[2], u[1]}, {u[2], 0.0, -u[0]}, {-u[1], u[0], 0.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double p = u[i] * u[j];
      r[i][j] = p + ((i == j ? 1.0 : 0.0) - p) * c + q[i][j] * s;
    }
  return r;
}

// Reads the records of one galaxy file, seven numbers each, on process 1.
class GalaxyReader {
 public:
  explicit GalaxyReader(const std::string& path) : path_(path), in_(path) {
    if (!in_) stop("the file cannot be opened");
  }

  // The next record into `v`; false at the end of the file. A line that is not seven finite
  // numbers stops the run: a record never continues on the next line, so that a value missing
  // from one line cannot shift every later particle.
  bool next(double v[7]) {
    std::string line;
    for (;;) {
      if (!std::getline(in_, line)) return false;
      ++line_;
      int have = 0;
      std::size_t pos = 0;
      for (;;) {
        pos = line.find_first_not_of(" \t\r,", pos);
        if (pos == std::string::npos) break;
        if (have == 7) stop("the line holds more than 7 values");
        const std::size_t end = std::min(line.find_first_of(" \t\r,", pos), line.size());
        std::string token = line.substr(pos, end - pos);
        for (char& ch : token)
          if (ch == 'd' || ch == 'D') ch = 'e';  // Fortran exponents
        char* stop_at = nullptr;
        errno = 0;
        const double x = std::strtod(token.c_str(), &stop_at);
        if (stop_at != token.c_str() + token.size() || !std::isfinite(x) || errno == ERANGE)
          stop("'" + line.substr(pos, end - pos) + "' is not a finite number");
        v[have++] = x;
        pos = end;
      }
      if (have == 0) continue;
      if (have < 7) {
        if (in_.peek() == std::ifstream::traits_type::eof())
          stop("the file ends inside the record (" + std::to_string(have) + " of 7 numbers)");
        stop("the line holds " + std::to_string(have) + " numbers, not 7");
      }
      ++records_;
      return true;
    }
  }

 private:
  [[noreturn]] void stop(const std::string& what) {
    std::printf(" Error in galaxy file %s, record %ld (line %ld): %s\n", path_.c_str(),
                records_ + 1, line_, what.c_str());
    std::fflush(stdout);
    clean_stop();
  }

  std::string path_;
  std::ifstream in_;
  long records_ = 0;
  long line_ = 0;
};

struct Galaxy {
  std::string file;
  Vec3 axis, center, velocity;
};

// One batch: rows 1..jpart of positions, velocities, masses, identities and packed types.
struct Batch {
  double real[7 * nvector];  // x (3 columns), v (3 columns), m, each nvector long
  std::int32_t integer[2 * nvector + 2];  // identity, packed type, then eof and jpart
  double& x(int i, int d) { return real[(d - 1) * nvector + i - 1]; }
  double& v(int i, int d) { return real[(2 + d) * nvector + i - 1]; }
  double& m(int i) { return real[6 * nvector + i - 1]; }
  std::int32_t& id(int i) { return integer[i - 1]; }
  std::int32_t& type(int i) { return integer[nvector + i - 1]; }
  std::int32_t& eof() { return integer[2 * nvector]; }
  std::int32_t& jpart() { return integer[2 * nvector + 1]; }
};

void load_galaxy(const Galaxy& gal, std::int64_t& indglob, std::int32_t& kept, double scale_l,
                 double scale_v, double scale_m) {
  const Matrix3 rot = rotation_to_axis(gal.axis);
  std::unique_ptr<GalaxyReader> reader;
  if (myid == 1) reader = std::make_unique<GalaxyReader>(gal.file);
  const double to_length = kpc2cm / scale_l, to_velocity = 1e5 / scale_v;
  const double to_mass = 1e9 * M_sun / scale_m;
  const std::int32_t dm = part2int(part_t{FAM_DM, 0});
  FArray<double, 2> xx;
  xx.allocate1({nvector, 3}, "xx");
  FArray<std::int32_t, 1> cc;
  cc.allocate1({nvector}, "cc");
  Batch b;
  do {
    for (double& r : b.real) r = 0.0;
    for (std::int32_t& k : b.integer) k = 0;
    if (myid == 1) {
      double rec[7];
      int j = 0;
      while (j < nvector && reader->next(rec)) {
        ++j;
        ++indglob;
        if (indglob > std::numeric_limits<std::int32_t>::max()) {
          std::printf(" Error in galaxy file %s: more than %d particles in both files, the "
                      "largest identity\n",
                      gal.file.c_str(), std::numeric_limits<std::int32_t>::max());
          clean_stop();
        }
        const double pos[3] = {rec[0] * to_length, rec[1] * to_length, rec[2] * to_length};
        const double vel[3] = {rec[3] * to_velocity, rec[4] * to_velocity, rec[5] * to_velocity};
        for (int d = 1; d <= 3; ++d) {
          const Vec3& row = rot[d - 1];
          b.x(j, d) = row[0] * pos[0] + row[1] * pos[1] + row[2] * pos[2] + gal.center[d - 1] +
                      0.5 * boxlen;
          b.v(j, d) = row[0] * vel[0] + row[1] * vel[1] + row[2] * vel[2] + gal.velocity[d - 1];
        }
        b.m(j) = rec[6] * to_mass;
        b.id(j) = static_cast<std::int32_t>(indglob);
        b.type(j) = dm;
      }
      b.jpart() = j;
      b.eof() = j < nvector ? 1 : 0;
    }
    MPI_Bcast(b.real, 7 * nvector, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(b.integer, 2 * nvector + 2, MPI_INT, 0, MPI_COMM_WORLD);
    const int jpart = b.jpart();
    for (int i = 1; i <= jpart; ++i)
      for (int d = 1; d <= 3; ++d) xx(i, d) = b.x(i, d);
    cmp_cpumap(xx, cc, jpart);
    for (int i = 1; i <= jpart; ++i) {
      if (cc(i) != myid) continue;
      double far = 0.0;
      for (int d = 1; d <= 3; ++d) far = std::max(far, std::abs(b.x(i, d) - 0.5 * boxlen));
      if (!(far < 0.5 * boxlen)) continue;
      ++kept;
      if (kept > npartmax) {
        std::printf(" Maximum number of particles incorrect\n");
        std::printf(" npartmax should be greater than %d\n", kept);
        std::fflush(stdout);
        clean_stop();
      }
      for (int d = 1; d <= 3; ++d) {
        xp(kept, d) = b.x(i, d);
        vp(kept, d) = b.v(i, d);
      }
      mp(kept) = b.m(i);
      levelp(kept) = levelmin;
      idp(kept) = b.id(i);
      typep(kept) = int2part(b.type(i));
    }
  } while (!b.eof());
}

}  // namespace

void load_ascii() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double scale_m = scale_d * scale_l * scale_l * scale_l;
  std::int32_t kept = 0;
  const std::string dir = trim_right(initfile(levelmin));
  if (!dir.empty()) {
    print_root("Init particles : rotated/shifted/kicked galaxies");
    const Galaxy galaxies[2] = {
        {dir + "/" + trim_right(ic_part_file_gal1), gal_axis1, gal_center1, vgal1},
        {dir + "/" + trim_right(ic_part_file_gal2), gal_axis2, gal_center2, vgal2}};
    // Every process meets the same names: a name that does not fit its field, or a missing
    // file, stops all of them before any broadcast.
    for (const Galaxy& g : galaxies) {
      if (g.file.size() > initfile_length) {
        print_root("Error: the galaxy file path '" + g.file + "' is longer than " +
                   std::to_string(initfile_length) + " characters");
        clean_stop_all();
      }
      int missing = 0;
      if (myid == 1) missing = std::ifstream(g.file).good() ? 0 : 1;
      MPI_Bcast(&missing, 1, MPI_INT, 0, MPI_COMM_WORLD);
      if (missing) {
        print_root("Error: the galaxy particle file '" + g.file + "' does not exist");
        clean_stop_all();
      }
    }
    std::int64_t indglob = 0;
    for (const Galaxy& g : galaxies) load_galaxy(g, indglob, kept, scale_l, scale_v, scale_m);
  }
  npart = kept;
  std::vector<std::int32_t> mine(static_cast<std::size_t>(ncpu), 0), all(static_cast<std::size_t>(ncpu), 0);
  mine[static_cast<std::size_t>(myid - 1)] = npart;
  MPI_Allreduce(mine.data(), all.data(), ncpu, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (debug) {
    long total = 0;
    for (std::int32_t c : all) total += c;
    std::printf(" npart=%d/%ld\n", npart, total);
  }
}

}  // namespace orvane
