/*
 * Sets up gravity on a test mesh, feeds it and reads it back. Both builders fill the program's
 * global settings, build the mesh and end in the same closing step, so a test calls one of them
 * first. It can then set values on its own cells, run a solve and gather a level. The release call
 * puts the global state back for the next test.
 */
#include "common/gravity_fixture.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "hydro/hydro_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {

static void finish_gravity_mesh() {
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
  poisson_params_defaults();
  init_poisson();
}

void build_gravity_mesh(int lmin, int lmax, int ngrid, const RefineRule& rule) {
  set_mesh_params(lmin, lmax, ngrid);
  poisson = true;
  build_mesh(rule);
  finish_gravity_mesh();
}

void build_bounded_gravity_mesh(int kind, int lmin, int ngrid, double patch_radius) {
  set_mesh_params(lmin, patch_radius > 0.0 ? lmin + 1 : lmin, ngrid);
  set_bounded_box(kind);
  poisson = true;
  refine_params_defaults();
  if (patch_radius > 0.0) {
    // Every cell of levelmin inside the refinement region, as the start-up refinement marks them.
    init_refine_phase = 1;
    m_refine(lmin) = 0.0;
    x_refine(lmin) = y_refine(lmin) = z_refine(lmin) = 0.5;
    // The region's size is given as a diameter: a patch_radius of 0.125 is entered as 0.25.
    r_refine(lmin) = 2.0 * patch_radius;
  }
  init_amr();
  // Runs one pass more than there are levels: lmin 5 with a patch asks for 6 levels and so gets 7
  // passes. The phase and region set above must still hold here, so they are reset only
  // afterwards.
  for (int pass = 0; pass <= nlevelmax; ++pass) flag_and_refine(1);
  init_refine_phase = 0;
  refine_params_defaults();
  finish_gravity_mesh();
}

void release_gravity_mesh() {
  release_poisson();
  deallocate_amr();
  clear_bounded_box();
  poisson = verbose = false;
  poisson_params_defaults();
  mean_density = 0.0;
  multipole.fill(0.0);
  level_dt.fill(0.0);
  level_dt_prev.fill(0.0);
}

void set_own_cells(FArray<double, 1>& a, int ilevel, const Field& f) {
  for_own_cell_centres(ilevel, [&](std::int32_t c, const double* x) { a(c) = f(x); });
}

std::vector<CellValue> level_values(const FArray<double, 1>& a, int ilevel) {
  std::vector<double> mine;
  for_own_cell_centres(ilevel, [&](std::int32_t c, const double* x) {
    // Each cell travels as four doubles, z, y, x and value; the loop after the gather puts them
    // back in the order x, y, z.
    mine.insert(mine.end(), {x[2], x[1], x[0], a(c)});
  });
  const std::vector<double> all = gather_all(mine);
  std::vector<CellValue> cells;
  for (std::size_t k = 0; k + 3 < all.size(); k += 4) cells.push_back({{all[k + 2], all[k + 1], all[k]}, all[k + 3]});
  // Compares z first, then y, then x, so the order does not depend on which process held a cell.
  std::sort(cells.begin(), cells.end(), [](const CellValue& p, const CellValue& q) {
    for (int d = 2; d >= 0; --d)
      if (p.x[d] != q.x[d]) return p.x[d] < q.x[d];
    return false;
  });
  return cells;
}

std::string verbose_solve(int ilevel, int icount, std::vector<double>& step_errors) {
  verbose = true;
  testing::internal::CaptureStdout();
  multigrid_fine(ilevel, icount);
  const std::string out = testing::internal::GetCapturedStdout();
  verbose = false;
  step_errors.clear();
  std::istringstream lines(out);
  std::string root_lines, line;
  while (std::getline(lines, line)) {
    // A step line has this text at column 0, and its number starts six characters on from
    // "Error=". Such lines fill step_errors and stay out of the returned text.
    const std::size_t p = line.find("   ==> Step=");
    if (p == 0) step_errors.push_back(std::stod(line.substr(line.find("Error=") + 6)));
    // Process 1's own lines: everything but the verbose traces of the routines.
    if (myid == 1 && line.find("Entering") == std::string::npos && p != 0) root_lines += line + "\n";
  }
  return root_lines;
}

}  // namespace orvane::test
