// The initial fluid state of a fresh run: every level from the finest down, the levels from
// levelmin up filled at their cell centres by the analytic set-up, every refined cell restricted
// from its children, and the ghost and boundary cells refreshed level by level.
#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "amr/thread_blocks.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_flow_grafic.hpp"
#include "hydro/init_hydro.hpp"
#include "hydro/quist_parameters.hpp"
#include "hydro/upload_fine.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Whether the initial-condition directory of `ilevel` holds grafic files. A blank directory
// holds none (its names would otherwise point at the root of the file system).
bool grafic_files(int ilevel) {
  const std::string dir = trim_right(initfile(ilevel));
  if (dir.empty()) return false;
  return file_exists(dir + "/ic_d") ||
         file_exists(dir + (multiple ? "/dir_deltab/ic_deltab.00001" : "/ic_deltab"));
}

// Stops every process together when any of them meets `refused` (each tests the files itself).
void refuse_everywhere(bool refused, const std::string& message) {
  int mine = refused ? 1 : 0, any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (any == 0) return;
  print_root(message);
  clean_stop_all();
}

// The disc-particle path: the fluid of the level from the gas particles, with the shares that
// fell into ghost cells gathered by their owners first. A refinement mask has no variable to go
// to in this build (it would overwrite density, momentum or energy) and is refused.
void init_flow_gas_particles(int ilevel) {
  refuse_everywhere(ivar_refine >= 1 && (ic_mask_ptype >= 0 || (ic_mask_ivar >= 1 && ic_mask_ivar <= nvar)),
                    "Error: ic_mask_ivar/ic_mask_ptype ask for a refinement mask of the disc gas, which "
                    "needs a passive variable this version does not have");
  gas_particle_flow_step(ilevel);
}

}  // namespace

void init_flow_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering init_flow_fine for level %s\n", fmt_i(ilevel, 2).c_str());

  if (grafic_files(ilevel)) {
    init_flow_grafic(ilevel);
    return;
  }
  if (same_text(filetype, "quist")) {
    init_flow_gas_particles(ilevel);
    return;
  }

  const Communicator& own = active(ilevel);
  if (own.ngrid == 0) return;
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double dx_loc = std::ldexp(1.0, -ilevel) * scale;
  const auto fill = [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    FArray<double, 2>& xx = batch_positions();
    CellPositions x;
    CellStates u;
    for (int ind = 1; ind <= twotondim; ++ind) {
      cell_centres(ind_grid, ind, ilevel, ngrid, xx);
      for (int d = 1; d <= 3; ++d)
        for (int i = 1; i <= ngrid; ++i) x(i, d) = xx(i, d);
      condinit(x, u, dx_loc, ngrid);
      for (int v = 1; v <= nvar; ++v)
        for (int i = 1; i <= ngrid; ++i) uold(cell_index(ind, ind_grid(i)), v) = u(i, v);
    }
  };
  // The first batch on the calling thread, so that a set-up that reads its own parameters or
  // files at its first call does so once, then the others shared out among the threads.
  BatchVector<std::int32_t> first;
  const int nfirst = std::min<std::int32_t>(nvector, own.ngrid);
  for (int i = 1; i <= nfirst; ++i) first(i) = own.igrid(i);
  fill(first, nfirst);
#pragma omp parallel if (threads_pay(own))
  for_thread_batches(own, [&](const BatchVector<std::int32_t>& ind_grid, int ngrid) {
    if (ind_grid(1) != first(1)) fill(ind_grid, ngrid);
  });
}

void init_flow() {
  if (verbose) std::printf(" Entering init_flow\n");
  for (int ilevel = nlevelmax; ilevel >= 1; --ilevel) {
    if (ilevel >= levelmin) init_flow_fine(ilevel);
    upload_fine(ilevel);
    make_virtual_fine_columns(uold, 1, nvar, ilevel);
    if (has_boundaries) make_boundary_hydro(ilevel);
  }
  if (verbose) std::printf(" Complete init_flow\n");
}

}  // namespace orvane
