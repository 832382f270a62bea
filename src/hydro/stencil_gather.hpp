// Stencil gathering of the Godunov step: the 6x6x6 cells of a grid's level around each grid of
// a batch, copied where they exist and prolongated from the coarser leaf cells where they do
// not.
#pragma once

#include "amr/nbors_utils.hpp"
#include "hydro/hydro_kernel_types.hpp"
#include "hydro/interpol_hydro.hpp"

namespace orvane {

// Per-thread work lists of the gathering of leaf neighbours: the leaves of a batch (slot,
// father-level neighbour number, cell), the coarser cells' father stencils and the
// interpolated children.
struct GatherWork {
  struct Leaf {
    int slot, nb;
    std::int32_t cell;
  };
  Leaf leaves[27 * nvector];
  FatherStencil father_stencil{"father_stencil"};
  ChildStates child_states{"child_states"};
};

// The eight children of each of the coarser leaf cells(1..n) of the father level of `ilevel`,
// prolongated from the cell and its six face neighbours, into work.child_states.
void prolongate_leaves(const BatchVector<std::int32_t>& cells, int n, int ilevel, GatherWork& work);

// Fills stencil_state and stencil_refined of slots 1..ngrid at the stencil cells `cells` from the
// 27 father-level cells around each grid's father (father_cube, from get3cubefather),
// prolongating the leaves among them, nvector leaves of the batch at a time; `ilevel` is the
// level of the grids. A father-level neighbour none of whose children lies among `cells` is not
// looked at (not prolongated).
// With poisson, stencil_gravity of those cells takes force: of the existing cell, or of the
// coarser leaf for all eight of its children; without, it is left as it is (zero).
// With `columns`, the kernel is to read the state through it: the children of a father-level
// neighbour that make one run of consecutive grids over all the slots are left in uold, where
// their columns point; every other column points into stencil_state.
void gather_stencil_amr(const Cube27& father_cube, StencilState& stencil_state,
                        StencilGravity& stencil_gravity, StencilRefined& stencil_refined,
                        int ngrid, int ilevel, GatherWork& work,
                        const StencilCells& cells = StencilCells::every_cell(),
                        StencilColumns* columns = nullptr);

// The two halves of gather_stencil_amr. The first copies the children of the father-level
// neighbours that have them and lists the others (the leaves) in work.leaves, returning their
// number; the second prolongates the listed leaves, nvector at a time (the children of a cell do
// not depend on the cells it is prolongated with), and fills their stencil blocks. Both fill
// stencil_gravity too when it is given.
int gather_existing_neighbours(const Cube27& father_cube, StencilState& stencil_state,
                               StencilRefined& stencil_refined, int ngrid, GatherWork& work,
                               const StencilCells& cells, StencilGravity* stencil_gravity = nullptr,
                               StencilColumns* columns = nullptr);
void gather_leaf_neighbours(int nleaves, StencilState& stencil_state,
                            StencilRefined& stencil_refined, int ilevel, GatherWork& work,
                            const StencilCells& cells, StencilGravity* stencil_gravity = nullptr);

// The same on a uniform mesh, where every father-level cell has a child grid.
void gather_stencil_unigrid(const Cube27& father_cube, StencilState& stencil_state,
                            StencilGravity& stencil_gravity, StencilRefined& stencil_refined,
                            int ngrid, const StencilCells& cells = StencilCells::every_cell(),
                            StencilColumns* columns = nullptr);

}  // namespace orvane
