// Meshes for tests: parameters of a small periodic run, a mesh refined from a geometric rule, and
// brute-force checks of the mesh tables against the geometry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

// Run parameters of a periodic box of side 1 with one base cell and the given levels.
void set_mesh_params(int levelmin, int nlevelmax, int ngridmax, const std::string& ordering = "hilbert");

// Whether a cell of `level` centred at (x, y, z) (box units) is to be refined.
using RefineRule = std::function<bool(int level, double x, double y, double z)>;

// Sets flag1 of every own cell (base cell included) from the rule; levels below levelmin are
// always refined.
void flag_from_rule(const RefineRule& rule);

// init_amr, then flagging and refine() until the mesh stops changing (at most nlevelmax times).
void build_mesh(const RefineRule& rule);

// Centre of a cell in base-cell units (box units when the mesh is one base cell) and its level
// (0 for base cells).
void cell_geometry(std::int32_t cell, int& level, double x[3]);

// visit(cell, centre) for the 8 cells of every own grid of `ilevel`, the centre as cell_geometry
// gives it.
void for_own_cell_centres(int ilevel, const std::function<void(std::int32_t, const double*)>& visit);

// visit(cell) for the 8 cells of every grid this process holds on `ilevel`: its own grids and,
// unless own_only, the ghost grids of every other process, in process order.
void for_level_cells(int ilevel, bool own_only, const std::function<void(std::int32_t)>& visit);

// Grids of every level summed over processes, counted on the lattice of each level from the rule
// alone (index: level 1..nlevelmax).
std::vector<std::int64_t> expected_grids(const RefineRule& rule);

// Checks that hold on every process for any mesh (returns the faults found, empty when none):
// free slots plus listed grids equal ngridmax; every list is linked both ways and has its count;
// son and father are inverse; nbor matches the geometry (the base mesh of nx*ny*nz cells wraps
// round); free slots hold zeros.
std::vector<std::string> mesh_faults();

// Sets the thread count of the threaded loops (nothing in the build without threads).
void set_threads(int n);

// Reports the faults of every process as test failures; true when no process found any.
bool all_ok(const std::vector<std::string>& faults);

// The concatenation, in process order, of every process's `mine` (on every process).
std::vector<long> gather_all(const std::vector<long>& mine);
std::vector<double> gather_all(const std::vector<double>& mine);

// Nested spheres, slabs and corners: the region of each level is that of the next finer level
// widened by 5 cells of the finer level, so that refinement obeys the nesting rules.
RefineRule sphere_rule(double cx, double cy, double cz, double r_top);
RefineRule slab_rule(double x0, double w_top);
RefineRule corner_rule();

// One pass of flag_fine over every level (finest first), flag_coarse and refine.
void flag_and_refine(int icount);

// Base mesh of (2w+1)^3 cells, the box in the middle, six boundary regions of kind `kind`
// (bound_type 10 kind + face), w cells thick, that tile the rest, listed from the z faces or,
// with x_first, from the x faces (the edge and corner regions then come before the regions they
// copy); clear_bounded_box restores the periodic single base cell.
void set_bounded_box(int kind, int w = 1, bool x_first = false);
void clear_bounded_box();

}  // namespace orvane::test
