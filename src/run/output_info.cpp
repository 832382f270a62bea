// The two text files that describe a snapshot: header_NNNNN.txt (particle counts per family)
// and info_NNNNN.txt (sizes, time, cosmology, units, the division of the box).
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/particle_families.hpp"
#include "pm/pm_commons.hpp"
#include "run/snapshot.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// Code c is counted at index c + 5, so -5 goes to 0 and 5 to 10; the arrays below have one more
// element, index 11, for the total.
constexpr int nfamily = 11;  // family codes -5..5

// Collective, although only process 1 writes: every process must call it to add its counts to the
// reductions.
void output_header(const std::string& filename) {
  if (verbose) std::printf(" Entering output_header\n");
  std::FILE* f = nullptr;
  if (myid == 1) {
    f = std::fopen(filename.c_str(), "w");
    if (!f) {
      std::printf(" Error - Could not write %s\n", filename.c_str());
      clean_stop();
    }
  }

  // Live particles (level > 0) of this process per family code (index code+5) and in total.
  std::int64_t local[nfamily + 1] = {};
  // All npartmax slots are scanned and the level picks out the live ones, so nothing is assumed
  // about where free slots lie. Without allocated particle arrays the loop ends at once and the
  // counts stay zero.
  for (std::int32_t i = 1; i <= npartmax && levelp.allocated(); ++i) {
    if (levelp(i) <= 0) continue;
    const int code = typep(i).family;
    // A code outside -5..5 is left out of the family counts but still enters the total, which is
    // how it shows up as undefined.
    if (code >= -5 && code <= 5) ++local[code + 5];
    ++local[nfamily];
  }
  std::int64_t global[nfamily + 1] = {};
  MPI_Allreduce(local, global, nfamily, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&local[nfamily], &global[nfamily], 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);

  // The file is open on process 1 alone; f is null on the others, so they must leave here.
  if (myid != 1) return;
  std::int64_t listed = 0;
  std::fprintf(f, "#%s%s\n", right_align("Family", 12).c_str(), right_align("Count", 15).c_str());
  for (int code = -5; code <= 5; ++code) {
    std::fprintf(f, "%s%s\n", family_name(code).c_str(), fmt_i(global[code + 5], 15).c_str());
    listed += global[code + 5];
  }
  // The total minus the listed families: 100 live particles with 97 in known families print 3.
  std::fprintf(f, "%s%s\n", right_align("undefined", 13).c_str(),
               fmt_i(global[nfamily] - listed, 15).c_str());
  std::fprintf(f, " Particle fields\n");
  std::string fields = "pos vel mass iord level family tag ";
  // Metallicity is listed only together with the formation time, never by itself.
  if (star || sink) {
    fields += "tform ";
    if (metal) fields += "metal ";
  }
  std::fprintf(f, "%s\n", fields.c_str());
  // Buffered output may reach the disk only at the close, so a full disk can first show up here.
  if (std::fclose(f) != 0) {
    std::printf(" Error - Could not write %s\n", filename.c_str());
    clean_stop();
  }
}

// Makes no reduction and writes on whichever process calls it, so a single process should call it
// for a given name; output_frame does so on process 1.
void output_info(const std::string& filename) {
  if (verbose) std::printf(" Entering output_info\n");
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  std::FILE* f = std::fopen(filename.c_str(), "w");
  if (!f) {
    std::string field = filename;
    if (field.size() < 80) field.resize(80, ' ');
    std::printf(" Error - Could not write %s\n", field.c_str());
    clean_stop();
  }
  // Labels are padded to one length and values have a fixed width, so the columns line up for
  // readers that go by position.
  auto integer = [&](const char* label, std::int64_t v) {
    std::fprintf(f, "%s%s\n", label, fmt_i(v, 11).c_str());
  };
  auto real = [&](const char* label, double v) {
    std::fprintf(f, "%s%s\n", label, fmt_e(v, 23, 15).c_str());
  };
  integer("ncpu        =", ncpu);
  integer("ndim        =", ndim);
  integer("levelmin    =", levelmin);
  integer("levelmax    =", nlevelmax);
  integer("ngridmax    =", ngridmax);
  integer("nstep_coarse=", nstep_coarse);
  std::fprintf(f, "\n");
  // Divides by the number of coarse cells along x between coarse_imin and coarse_imax: a range of
  // 1 to 2 halves boxlen, and a single cell leaves it as it is.
  real("boxlen      =", boxlen / static_cast<double>(coarse_imax - coarse_imin + 1));
  real("time        =", t);
  real("aexp        =", aexp);
  real("H0          =", h0);
  real("omega_m     =", omega_m);
  real("omega_l     =", omega_l);
  real("omega_k     =", omega_k);
  real("omega_b     =", omega_b);
  real("unit_l      =", scale_l);
  real("unit_d      =", scale_d);
  real("unit_t      =", scale_t);
  std::fprintf(f, "\n");
  // Cut or blank-padded to exactly 80 characters, so the line has the same length for every
  // ordering.
  std::string order = ordering.substr(0, 80);
  order.resize(80, ' ');
  std::fprintf(f, "ordering type=%s\n", order.c_str());

  if (!ordering_is("bisection")) {
    std::fprintf(f, "   DOMAIN   ind_min                 ind_max\n");
    // The keys run from index 0 to ndomain, and neighbours share one: the upper key of domain 1,
    // bound_key(1), is the lower key of domain 2.
    for (int d = 1; d <= ndomain; ++d)
      std::fprintf(f, "%s %s %s\n", fmt_i(d, 8).c_str(), fmt_e(bound_key(d - 1), 23, 15).c_str(),
                   fmt_e(bound_key(d), 23, 15).c_str());
  } else {
    // Bisection has no key ranges, so each process gets seven lines without a title: three lower
    // box corners, three upper ones and its load. Four processes give 28 lines.
    for (int p = 1; p <= ncpu; ++p) {
      for (int k = 1; k <= 3; ++k) std::fprintf(f, "%s\n", fmt_e(bisec_box_min(p, k), 23, 15).c_str());
      for (int k = 1; k <= 3; ++k) std::fprintf(f, "%s\n", fmt_e(bisec_box_max(p, k), 23, 15).c_str());
      std::fprintf(f, "%s\n", fmt_e(static_cast<double>(bisec_proc_load(p)), 23, 15).c_str());
    }
  }
  if (std::fclose(f) != 0) {
    std::printf(" Error - Could not write %s\n", filename.c_str());
    clean_stop();
  }
}

}  // namespace orvane
