/*
 * Two checks that lead to one common stop. The step check compares numbers without communicating,
 * so dt and the totals must be the same on every process; the gas check searches the local cells
 * and combines the answers. Either way all processes must enter stop_naming_a_cell together,
 * because it elects one cell's owner, broadcasts that cell and lets process 1 print it.
 */
#include "run/non_finite_stop.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "hydro/courant_fine.hpp"
#include "hydro/hydro_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

bool finite(double x) { return std::isfinite(x); }

std::string when() {
  return "after coarse step " + std::to_string(nstep_coarse) + ", at t=" + fmt_es(t, 12, 5);
}

// Whether any process holds a cell that is not usable. Collective.
bool unusable_cell_anywhere() {
  int level = 0, ind = 0;
  std::int32_t igrid = 0;
  // Without hydro no search is made, but the process still joins the reduction.
  int mine = hydro && find_unusable_cell(level, igrid, ind) ? 1 : 0, any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return any != 0;
}

// Prints `reason` and one cell that is not usable (from the process of lowest number that holds
// one), then stops every process. Collective.
[[noreturn]] void stop_naming_a_cell(const std::string& reason) {
  int level = 0, ind = 0;
  std::int32_t igrid = 0;
  const bool found = hydro && find_unusable_cell(level, igrid, ind);
  // ncpu + 1 stands for "none found" and loses to any real process number. With 4 processes and
  // cells found on 2 and 3, the values 5, 2, 3, 5 reduce to 2; if all give 5, there is no owner.
  int mine = found ? myid : ncpu + 1, owner = 0;
  MPI_Allreduce(&mine, &owner, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  // The level travels as a double so that one broadcast carries everything. Variable v sits at
  // index 3 + v, so density is cell[4]; printing up to cell[8] needs nvar of at least 5.
  double cell[4 + nvar] = {};  // level, x, y, z, conservative state
  if (owner == myid) {
    // cell_centres works on batches, so the single grid goes in as a batch of one and its centre
    // comes back in row 1.
    BatchVector<std::int32_t> grid;
    grid(1) = igrid;
    FArray<double, 2>& x = batch_positions();
    cell_centres(grid, ind, level, 1, x);
    cell[0] = level;
    for (int d = 1; d <= 3; ++d) cell[d] = x(1, d);
    for (int v = 1; v <= nvar; ++v) cell[3 + v] = uold(cell_index(ind, igrid), v);
  }
  // Process numbers start at 1 and MPI ranks at 0, hence owner - 1.
  if (owner <= ncpu) MPI_Bcast(cell, 4 + nvar, MPI_DOUBLE, owner - 1, MPI_COMM_WORLD);
  if (myid == 1) {
    std::printf(" Error: the run is no longer finite %s: %s\n", when().c_str(), reason.c_str());
    if (owner <= ncpu) {
      auto e = [](double v) { return fmt_es(v, 12, 5); };
      std::printf(" Cell of level %d at x=%s y=%s z=%s (process %d): density=%s momentum=%s%s%s "
                  "energy=%s\n",
                  static_cast<int>(cell[0]), e(cell[1]).c_str(), e(cell[2]).c_str(),
                  e(cell[3]).c_str(), owner, e(cell[4]).c_str(), e(cell[5]).c_str(),
                  e(cell[6]).c_str(), e(cell[7]).c_str(), e(cell[8]).c_str());
    } else {
      std::printf(" No cell holds a state that is not finite or gives no positive time step\n");
    }
    std::printf(" The run stops; no snapshot is written from this state\n");
  }
  clean_stop_all();
}

}  // namespace

void stop_if_step_not_finite(int ilevel, double dt) {
  // A NaN dt fails dt > 0, while an infinite one passes it and is caught by finite(dt).
  if (dt > 0.0 && finite(dt) && finite(mass_sum) && finite(ekin_total) && finite(eint_total) &&
      finite(epot_total))
    return;
  stop_naming_a_cell("level " + std::to_string(ilevel) + " has dt=" + fmt_es(dt, 10, 3) +
                     ", the totals are mass=" + fmt_es(mass_sum, 10, 3) +
                     " and energy=" + fmt_es(ekin_total, 10, 3));
}

void stop_if_gas_not_finite() {
  if (unusable_cell_anywhere())
    stop_naming_a_cell("a cell of the gas is not finite or gives no positive time step");
}

}  // namespace orvane
