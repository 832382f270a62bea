// Gas of a level from grafic files. Each of the five fluid files of a level holds a 44-byte
// header record and then one record of n1*n2 single-precision values per z plane. Only one plane
// is held at a time; each process keeps in double precision just the box of initial-condition
// cells that its own cells of the level fall in.
#include "hydro/init_flow_grafic.hpp"
#include "support/text.hpp"

#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grafic_header.hpp"
#include "amr/grafic_window.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::string directory_of(int ilevel) { return trim_right(initfile(ilevel)); }

// One plane record read into `plane` (n1*n2 values); the reader checks the record's size.
void read_plane(RecordReader& in, std::vector<float>& plane) { in.read_array(plane.data(), plane.size()); }

// Reads the header record of `name` and stops unless it describes the level's grid.
void check_header(RecordReader& in, const std::string& name, int ilevel) {
  GraficHeader h;
  static_assert(sizeof h == 44, "the grafic header record holds 3 int32 and 8 real32 values");
  in.read_bytes(&h, sizeof h);
  const auto near = [](double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
  };
  if (h.n1 == n1(ilevel) && h.n2 == n2(ilevel) && h.n3 == n3(ilevel) && near(h.dx, dxini(ilevel)) &&
      near(h.xoff1, xoff1(ilevel)) && near(h.xoff2, xoff2(ilevel)) && near(h.xoff3, xoff3(ilevel)))
    return;
  std::printf(" Error: the header of file %s does not match the initial-condition grid of level %d\n",
              name.c_str(), ilevel);
  std::printf(" Found    n1= %d n2= %d n3= %d dx= %s offsets= %s %s %s\n", h.n1, h.n2, h.n3,
              free_real(h.dx).c_str(), free_real(h.xoff1).c_str(), free_real(h.xoff2).c_str(),
              free_real(h.xoff3).c_str());
  std::printf(" Expected n1= %d n2= %d n3= %d dx= %s offsets= %s %s %s\n", n1(ilevel), n2(ilevel),
              n3(ilevel), free_real(dxini(ilevel)).c_str(), free_real(xoff1(ilevel)).c_str(),
              free_real(xoff2(ilevel)).c_str(), free_real(xoff3(ilevel)).c_str());
  std::fflush(stdout);
  clean_stop();
}

}  // namespace

std::string grafic_fluid_file(int ilevel, int v, bool velb) {
  static const char* const plain[] = {"/ic_d", "/ic_u", "/ic_v", "/ic_w", "/ic_p"};
  static const char* const baryon[] = {"/ic_deltab", "/ic_velbx", "/ic_velby", "/ic_velbz", "/ic_tempb"};
  static const char* const cdm[] = {"/ic_deltab", "/ic_velcx", "/ic_velcy", "/ic_velcz", "/ic_tempb"};
  static const char* const split[] = {"/dir_deltab/ic_deltab.", "/dir_velcx/ic_velcx.",
                                      "/dir_velcy/ic_velcy.", "/dir_velcz/ic_velcz.",
                                      "/dir_tempb/ic_tempb."};
  const std::string dir = directory_of(ilevel);
  if (!cosmo) return dir + plain[v - 1];
  if (multiple) return dir + split[v - 1] + title(myid);
  return dir + (velb ? baryon : cdm)[v - 1];
}

void init_flow_grafic(int ilevel) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const Communicator& own = active(ilevel);
  const std::int32_t ncache = own.ngrid;
  const int nx1 = n1(ilevel), nx2 = n2(ilevel), nx3 = n3(ilevel);
  if (nx1 < 1 || nx2 < 1 || nx3 < 1 || !(dxini(ilevel) > 0.0)) {
    print_root("Error: level " + std::to_string(ilevel) +
               " has no initial-condition grid (no grafic header was read for it)");
    clean_stop_all();
  }

  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double dx_loc = dx * scale;
  const CellMap map{dx, dxini(ilevel) / dx, dxini(ilevel), {xoff1(ilevel), xoff2(ilevel), xoff3(ilevel)},
                    {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)}};

  // 1. The box of initial-condition cells under the own cells, checked against the grid.
  IcBox box{{std::int64_t(nx1) + 1, std::int64_t(nx2) + 1, std::int64_t(nx3) + 1}, {0, 0, 0}};
  if (ncache > 0) {
    for (std::int32_t k = 1; k <= ncache; ++k)
      for (int ind = 1; ind <= twotondim; ++ind)
        for (int d = 0; d < 3; ++d) {
          const std::int64_t i = map.index(own.igrid(k), ind, d);
          box.lo[d] = std::min(box.lo[d], i);
          box.hi[d] = std::max(box.hi[d], i);
        }
    if (box.lo[0] < 1 || box.hi[0] > nx1 || box.lo[1] < 1 || box.hi[1] > nx2 || box.lo[2] < 1 ||
        box.hi[2] > nx3) {
      std::printf(" Some grid are outside initial conditions sub-volume\n");
      std::printf(" for ilevel= %d\n", ilevel);
      for (int d = 0; d < 3; ++d)
        std::printf(" %lld %lld\n", static_cast<long long>(box.lo[d]), static_cast<long long>(box.hi[d]));
      std::printf(" %d %d %d\n", nx1, nx2, nx3);
      std::fflush(stdout);
      clean_stop();
    }
  }

  // 2. Work storage: the own box in double precision and one plane.
  std::vector<double> work;
  if (ncache > 0) work.assign(box.size(), 0.0);
  std::vector<float> plane(static_cast<std::size_t>(nx1) * static_cast<std::size_t>(nx2));
  const auto at = [&](std::int64_t i1, std::int64_t i2, std::int64_t i3) -> double& {
    return work[box.offset(i1, i2, i3)];
  };

  const bool velb = cosmo && !multiple && exists(directory_of(ilevel) + "/ic_velbx");
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  for (int v = 1; v <= 5; ++v) {
    const std::string name = grafic_fluid_file(ilevel, v, velb);
    // Process 1 alone reads a shared file, so its view of the file decides for all.
    int present = exists(name) ? 1 : 0;
    if (!multiple) MPI_Bcast(&present, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (present) {
      print_root("Reading file " + name);
      if (!multiple) {
        std::unique_ptr<RecordReader> in;
        if (myid == 1) {
          in = std::make_unique<RecordReader>(name);
          check_header(*in, name, ilevel);
        }
        for (std::int64_t i3 = 1; i3 <= nx3; ++i3) {
          if (myid == 1)
            read_plane(*in, plane);
          else
            std::fill(plane.begin(), plane.end(), 0.0f);
          MPI_Bcast(plane.data(), nx1 * nx2, MPI_FLOAT, 0, MPI_COMM_WORLD);
          if (ncache > 0) keep_plane(plane, i3, box, nx1, work);
        }
      } else {
        if (IOGROUPSIZE > 0 && (myid - 1) % group_size != 0) {
          std::int32_t token = 0;
          MPI_Recv(&token, 1, MPI_INT, myid - 2, 1107, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        {
          RecordReader in(name);
          check_header(in, name, ilevel);
          for (std::int64_t i3 = 1; i3 <= nx3; ++i3) {
            read_plane(in, plane);
            if (ncache > 0) keep_plane(plane, i3, box, nx1, work);
          }
        }
        if (IOGROUPSIZE > 0 && myid % group_size != 0 && myid < ncpu) {
          std::int32_t token = 1;
          MPI_Send(&token, 1, MPI_INT, myid, 1107, MPI_COMM_WORLD);
        }
      }
    } else if (cosmo) {
      // A cosmological run starts from the mean state for that variable.
      print_root("File " + name + " not found");
      print_root("Initialize corresponding variable to default value");
      std::fill(work.begin(), work.end(), 0.0);
    } else {
      // Without cosmology a zero density or pressure is no usable state.
      const std::string text = "Error: grafic file " + name + " not found (variable " +
                               std::to_string(v) + " of level " + std::to_string(ilevel) + ")";
      if (!multiple) {
        print_root(text);
        clean_stop_all();
      }
      std::printf(" %s\n", text.c_str());
      std::fflush(stdout);
      clean_stop();
    }

    // Conversion of cosmological files to code units.
    if (cosmo) {
      if (!cooling) t2_start = 1.356e-2 / (aexp * aexp);
      if (v == 1) {
        for (double& w : work) w = (1.0 + dfact(ilevel) * w) * omega_b / omega_m;
      } else if (v <= 4) {
        const double f = (dx_loc * dfact(ilevel) * vfact(1)) / dxini(ilevel);
        for (double& w : work) w = f * w / vfact(ilevel);
      } else {
        for (double& w : work) w = (1.0 + w) * t2_start / scale_T2;
      }
    }
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t k = 1; k <= ncache; ++k) {
        const std::int32_t g = own.igrid(k);
        uold(cell_index(ind, g), v) = at(map.index(g, ind, 0), map.index(g, ind, 1), map.index(g, ind, 2));
      }
  }

  // Pressure from the temperature of cosmological runs, then conservative variables.
  const double rho_floor = 0.1 * omega_b / omega_m;
  for (int ind = 1; ind <= twotondim; ++ind)
    for (std::int32_t k = 1; k <= ncache; ++k) {
      const std::int32_t c = cell_index(ind, own.igrid(k));
      if (cosmo) {
        uold(c, 1) = std::max(uold(c, 1), rho_floor);
        uold(c, 5) = uold(c, 5) * uold(c, 1);
      }
      const double d = uold(c, 1), u = uold(c, 2), w = uold(c, 3), z = uold(c, 4);
      uold(c, 5) = 0.5 * d * (u * u + w * w + z * z) + uold(c, 5) / (gamma - 1.0);
      uold(c, 2) = d * u;
      uold(c, 3) = d * w;
      uold(c, 4) = d * z;
    }
}

}  // namespace orvane
