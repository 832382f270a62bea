// Gravity solves on meshes of the mesh fixture: the gravity state on a mesh built from a rule,
// sources set cell by cell, and the values of a level gathered in the order of their positions,
// so that runs on any number of processes can be compared entry by entry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/mesh_fixture.hpp"
#include "support/farray.hpp"

namespace orvane::test {

using Field = std::function<double(const double x[3])>;

// set_mesh_params, build_mesh with poisson set, build_comm of every level, the POISSON_PARAMS
// defaults and init_poisson.
void build_gravity_mesh(int levelmin, int nlevelmax, int ngridmax, const RefineRule& rule);
// The same on the bounded box of set_bounded_box(kind), refined uniformly to levelmin; with
// patch_radius > 0 also one level more on the sphere of that radius about the box centre.
void build_bounded_gravity_mesh(int kind, int levelmin, int ngridmax, double patch_radius = 0.0);
// release_poisson, deallocate_amr and the defaults back.
void release_gravity_mesh();

// a(cell) = f(centre) on the own cells of the level (centres in base-cell units).
void set_own_cells(FArray<double, 1>& a, int ilevel, const Field& f);

// (x, y, z, value) of every own cell of the level on every process, sorted by position.
struct CellValue {
  double x[3];
  double v;
};
std::vector<CellValue> level_values(const FArray<double, 1>& a, int ilevel);

// multigrid_fine(ilevel, icount) with verbose set; returns what process 1 printed (empty on the
// others) and the errors of the "==> Step=" lines of the calling process.
std::string verbose_solve(int ilevel, int icount, std::vector<double>& step_errors);

}  // namespace orvane::test
