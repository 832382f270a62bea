// Initial-condition headers: the cosmological start (init_cosmo) and the grid geometry of
// non-cosmological grafic starts (init_file).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grafic_header.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/gadget_files.hpp"
#include "run/friedman.hpp"
#include "run/init_time.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

// Stops the run unless the initial-condition grid of `levelmin` spans mx, my, mz base cells
// along the three axes (n1(levelmin) / 2^levelmin = mx in integer division, and so on).
static void check_ic_grid(std::int32_t mx, std::int32_t my, std::int32_t mz) {
  // n / 2^levelmin in integer division; the sizes are positive and the division by a power of
  // two is exact in double precision.
  const double cells = std::ldexp(1.0, levelmin);
  const auto covers = [&](std::int32_t n, std::int32_t m) {
    return std::floor(static_cast<double>(n) / cells) == static_cast<double>(m);
  };
  if (covers(n1(levelmin), mx) && covers(n2(levelmin), my) && covers(n3(levelmin), mz)) return;
  std::printf(" coarser grid is not compatible with initial conditions file\n");
  std::printf(" Found    n1= %d n2= %d n3= %d\n", n1(levelmin), n2(levelmin), n3(levelmin));
  std::printf(" Expected n1= %.0f n2= %.0f n3= %.0f\n", mx * cells, my * cells, mz * cells);
  clean_stop();
}

// The grid geometry of level `ilevel`, in the file's units.
static void store_geometry(std::int32_t ilevel, const GraficHeader& h) {
  n1(ilevel) = h.n1;
  n2(ilevel) = h.n2;
  n3(ilevel) = h.n3;
  dxini(ilevel) = h.dx;
  xoff1(ilevel) = h.xoff1;
  xoff2(ilevel) = h.xoff2;
  xoff3(ilevel) = h.xoff3;
}

// Grafic path: the x-velocity headers of every level with files.
static void read_cosmo_headers() {
  aexp = 2.0;  // the minimum below is taken over the files
  ic_levelmax = levelmin - 1;
  for (std::int32_t ilevel = levelmin; ilevel <= nlevelmax; ++ilevel) {
    if (is_blank(initfile(ilevel))) continue;
    const std::string filename =
        multiple ? trim_right(initfile(ilevel)) + "/dir_velcx/ic_velcx." + title(myid)
                 : trim_right(initfile(ilevel)) + "/ic_velcx";
    const GraficHeader h = read_grafic_header(filename);
    store_geometry(ilevel, h);
    astart(ilevel) = h.astart;
    ic_levelmax = ic_levelmax + 1;
    omega_m = h.omega_m;
    omega_l = h.omega_l;
    h0 = h.h0;
    aexp = std::min(aexp, astart(ilevel));
    mass_sph = omega_b / omega_m * std::pow(0.5, 3 * ilevel);
  }
  // The parameter overrides the headers' epoch when it is given.
  if (aexp_ini < 1.0)
    aexp = aexp_ini;
  else
    aexp_ini = aexp;
  if (!multiple) check_ic_grid(nx, ny, nz);
  boxlen_ini = (h0 * 0.01) * dxini(levelmin) * (nx * std::ldexp(1.0, levelmin));
}

// Gadget path: the cosmology, the epoch and the box of the set's first header; the particles
// must all be dark matter of one common mass.
static void read_gadget_header() {
  const std::string base = trim_right(initfile(levelmin));
  if (verbose) std::printf(" Reading in gadget format from %s\n", base.c_str());
  gadgetheadertype header;
  bool ok = false;
  gadgetreadheader(base, 0, header, ok);
  // Every process reads the same header and meets the same fault.
  if (!ok) clean_stop_all();
  for (int i = 1; i <= 6; ++i)
    if (i != 2 && gadget_total(header, i - 1) != 0) {
      std::printf(" Non DM particles present in bin %d\n", i);
      clean_stop_all();
    }
  if (header.mass[1] == 0.0) {
    std::printf(" Particles have different masses, not supported\n");
    clean_stop_all();
  }
  omega_m = header.omega0;
  omega_l = header.omegalambda;
  h0 = 100.0 * header.hubbleparam;
  boxlen_ini = header.boxsize;
  aexp = header.time;
  aexp_ini = aexp;
  dxini(levelmin) = boxlen_ini / ((h0 * 0.01) * nx * std::ldexp(1.0, levelmin));
  astart(levelmin) = aexp;
  xoff1(levelmin) = xoff2(levelmin) = xoff3(levelmin) = 0.0;
  ic_levelmax = levelmin;
  mass_sph = std::pow(0.5, 3 * levelmin) * omega_b / omega_m;
}

void init_cosmo() {
  if (verbose) std::printf(" Entering init_cosmo\n");
  if (is_blank(initfile(levelmin))) {
    std::printf(" You need to specifiy at least one level of initial condition\n");
    clean_stop();
  }
  const std::string kind = trim_right(filetype);
  if (kind == "quist") {
    print_root("Error: filetype='quist' asks for the gas of disc particle files, which is not part "
               "of this program");
    clean_stop_all();
  }
  if (kind == "gadget") {
    read_gadget_header();
  } else if (kind == "ascii" || kind == "grafic") {
    read_cosmo_headers();
  } else {
    std::string padded = filetype.substr(0, filetype_length);
    padded.resize(filetype_length, ' ');
    std::printf(" Unsupported input format %s\n", padded.c_str());
    clean_stop();
  }

  if (myid == 1) {
    std::printf(" Cosmological parameters:\n");
    std::printf(" aexp=%s H0=%s km s-1 Mpc-1\n", fmt_es(aexp, 10, 3).c_str(),
                fmt_es(h0, 10, 3).c_str());
    std::printf(" omega_m=%s omega_l=%s omega_b=%s\n", fmt_f(omega_m, 7, 3).c_str(),
                fmt_f(omega_l, 7, 3).c_str(), fmt_f(omega_b, 7, 3).c_str());
    std::printf(" box size=%s h-1 Mpc\n", fmt_es(boxlen_ini, 10, 3).c_str());
  }
  omega_k = 1.0 - (omega_m + omega_l);

  // Growth from each level's epoch to the start epoch, and the velocity factor of that epoch.
  const auto hubble = [](double a) { return std::sqrt(omega_m / a + omega_l * a * a + omega_k); };
  for (std::int32_t ilevel = levelmin; ilevel <= ic_levelmax; ++ilevel) {
    dfact(ilevel) = d1a(aexp) / d1a(astart(ilevel));
    const double a = astart(ilevel);
    vfact(ilevel) = fpeebl(a) * hubble(a) * h0;
  }

  for (std::int32_t ilevel = levelmin; ilevel <= ic_levelmax; ++ilevel) {
    const double hunit = h0 / 100.0;
    if (myid == 1) {
      std::printf(" Initial conditions for level =%s\n", fmt_i(ilevel, 4).c_str());
      std::printf(" dx=%s h-1 Mpc\n", fmt_es(dxini(ilevel) * hunit, 10, 3).c_str());
    }
    // Per-process files give every process its own grid; a single file, process 1's.
    if (multiple || myid == 1) {
      const std::string who = multiple ? " myid=" + fmt_i(myid, 4) : "";
      std::printf("%s n1=%s n2=%s n3=%s\n", who.c_str(), fmt_i(n1(ilevel), 4).c_str(),
                  fmt_i(n2(ilevel), 4).c_str(), fmt_i(n3(ilevel), 4).c_str());
      std::printf("%s xoff=%s yoff=%s zoff=%s h-1 Mpc\n", who.c_str(),
                  fmt_es(xoff1(ilevel) * hunit, 10, 3).c_str(),
                  fmt_es(xoff2(ilevel) * hunit, 10, 3).c_str(),
                  fmt_es(xoff3(ilevel) * hunit, 10, 3).c_str());
    }
  }

  // Displacement-to-velocity factor of the start epoch, in units of H0.
  vfact(1) = aexp * fpeebl(aexp) * hubble(aexp);
}

// Non-cosmological grafic start: the geometry of every level from its density file.
void init_file() {
  if (verbose) std::printf(" Entering init_file\n");
  ic_levelmax = levelmin - 1;
  for (std::int32_t ilevel = levelmin; ilevel <= nlevelmax; ++ilevel) {
    if (is_blank(initfile(ilevel))) continue;
    store_geometry(ilevel, read_grafic_header(trim_right(initfile(ilevel)) + "/ic_d"));
    ic_levelmax = ic_levelmax + 1;
  }

  // Without cosmology the files must cover the box itself, boundary layers excluded.
  check_ic_grid(coarse_imax - coarse_imin + 1, coarse_jmax - coarse_jmin + 1,
                coarse_kmax - coarse_kmin + 1);

  if (myid != 1) return;
  for (std::int32_t ilevel = levelmin; ilevel <= ic_levelmax; ++ilevel) {
    std::printf(" Initial conditions for level =%s\n", fmt_i(ilevel, 4).c_str());
    std::printf(" n1=%s n2=%s n3=%s\n", fmt_i(n1(ilevel), 4).c_str(), fmt_i(n2(ilevel), 4).c_str(),
                fmt_i(n3(ilevel), 4).c_str());
    std::printf(" dx=%s\n", fmt_es(dxini(ilevel), 10, 3).c_str());
    std::printf(" xoff=%s yoff=%s zoff=%s\n", fmt_es(xoff1(ilevel), 10, 3).c_str(),
                fmt_es(xoff2(ilevel), 10, 3).c_str(), fmt_es(xoff3(ilevel), 10, 3).c_str());
  }
}

}  // namespace orvane
