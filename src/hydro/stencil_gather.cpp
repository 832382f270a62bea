#include "hydro/stencil_gather.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "hydro/hydro_commons.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

namespace {

// Stencil position along one axis of child bit p of father-level neighbour offset a (0..2).
constexpr int stencil_position(int a, int p) { return -1 + 2 * a + p; }

// Calls visit(ch, i, j, k) for the children ch of father-level neighbour (a, b, c) whose stencil
// position (i, j, k) is among `cells`, r outermost, then q, then p.
template <typename Visit>
void for_each_child(int a, int b, int c, const StencilCells& cells, Visit visit) {
  for (int r = 0; r <= 1; ++r)
    for (int q = 0; q <= 1; ++q)
      for (int p = 0; p <= 1; ++p) {
        const int i = stencil_position(a, p), j = stencil_position(b, q), k = stencil_position(c, r);
        if (cells.contains(i, j, k)) visit(1 + p + 2 * q + 4 * r, i, j, k);
      }
}

// Whether any child of father-level neighbour (a, b, c) lies among `cells`.
bool block_needed(int a, int b, int c, const StencilCells& cells) {
  bool needed = false;
  for_each_child(a, b, c, cells, [&](int, int, int, int) { needed = true; });
  return needed;
}

// Copies the children of grid g(m) that lie among `cells` into the stencil block of
// father-level neighbour (a, b, c) of slot slots(m), for m = 1..n. Where the entries form a few
// runs whose slots and grids both go up one by one, each run is copied column by column (a
// child position of consecutive grids is a contiguous block of uold and of son, and consecutive
// slots are contiguous in the stencils); otherwise entry by entry through the cell indexes.
// With `columns`, a single run over all the slots 1..ngrid is not copied: its columns of the
// state point into uold.
void copy_children(const BatchVector<std::int32_t>& slots, const BatchVector<std::int32_t>& g,
                   int n, int a, int b, int c, const StencilCells& cells,
                   StencilState& stencil_state, StencilRefined& stencil_refined,
                   StencilGravity* stencil_gravity, StencilColumns* columns, int ngrid) {
  constexpr int max_runs = 4;  // below about 8 entries per run the loops cost more than they save
  // The first entry of each run, while there are at most max_runs.
  int run_start[max_runs + 1];
  int runs = 0;
  for (int m = 1; m <= n && runs <= max_runs; ++m)
    if (m == 1 || slots(m) != slots(m - 1) + 1 || g(m) != g(m - 1) + 1) run_start[runs++] = m;
  const bool in_place = columns != nullptr && runs == 1 && slots(1) == 1 && n == ngrid;
  if (runs <= max_runs) {
    for (int r = 0; r < runs; ++r) {
      const int first = run_start[r];
      const int length = (r + 1 < runs ? run_start[r + 1] : n + 1) - first;
      const int s = slots(first);
      for_each_child(a, b, c, cells, [&](int ch, int i, int j, int k) {
        const std::int32_t cell = cell_index(ch, g(first));
        for (int v = 1; v <= nvar; ++v) {
          const double* u = uold.at(cell, v);
          if (in_place) {
            columns->point(i, j, k, v, u);
          } else {
            double* out = stencil_state.at(s, i, j, k, v);
            ORVANE_SLOT_LOOP
            for (int m = 0; m < length; ++m) out[m] = u[m];
          }
        }
        const std::int32_t* child_son = son.at(cell);
        std::int8_t* refined = stencil_refined.at(s, i, j, k);
        ORVANE_SLOT_LOOP
        for (int m = 0; m < length; ++m) refined[m] = child_son[m] > 0 ? 1 : 0;
        if (stencil_gravity)
          for (int dir = 1; dir <= 3; ++dir) {
            const double* f = force.at(cell, dir);
            double* out = stencil_gravity->at(s, i, j, k, dir);
            ORVANE_SLOT_LOOP
            for (int m = 0; m < length; ++m) out[m] = f[m];
          }
      });
    }
    return;
  }
  // Columns of uold and son (element 0 is cell 1), read through the cell indexes of one child
  // position. Each entry is copied whole, every variable and the refinement flag, in one pass
  // over the entries: their slots and cells are read once, not once per variable.
  const double* column[nvar];
  for (int v = 1; v <= nvar; ++v) column[v - 1] = uold.at(1, v);
  const std::int32_t* son_column = son.at(1);
  // The children to copy, in order; while one is copied, the lines of uold and son that the
  // next one reads are fetched.
  int child[8], pos[8][3];
  int nchild = 0;
  for_each_child(a, b, c, cells, [&](int ch, int i, int j, int k) {
    child[nchild] = ch;
    pos[nchild][0] = i;
    pos[nchild][1] = j;
    pos[nchild][2] = k;
    ++nchild;
  });
  // The variables of one stencil cell and slot lie a fixed distance apart: one pointer serves
  // all five, which leaves the column pointers in registers.
  constexpr std::ptrdiff_t var_stride = StencilState::count / nvar;
  for (int l = 0; l < nchild; ++l) {
    const int i = pos[l][0], j = pos[l][1], k = pos[l][2];
    const std::int32_t before = cell_index(child[l], 0) - 1;  // element of grid g's child: before + g
    // Grid g's child in these columns is element g, slot s's stencil entry element s.
    const double* in[nvar];
    for (int v = 0; v < nvar; ++v) in[v] = column[v] + before;
    const std::int32_t* in_son = son_column + before;
    double* out = stencil_state.at(1, i, j, k, 1) - 1;
    std::int8_t* refined = stencil_refined.at(1, i, j, k) - 1;
    const auto copy_entries = [&](auto fetch_next, std::int32_t ahead) {
      for (int m = 1; m <= n; ++m) {
        const std::int32_t e = g(m);
        const int s = slots(m);
        if constexpr (fetch_next) {
          for (int v = 0; v < nvar; ++v) __builtin_prefetch(in[v] + ahead + e);
          __builtin_prefetch(in_son + ahead + e);
        }
        for (int v = 0; v < nvar; ++v) out[s + v * var_stride] = in[v][e];
        refined[s] = in_son[e] > 0 ? 1 : 0;
      }
    };
    // The next child's elements lie `ahead` after this one's.
    if (l + 1 < nchild)
      copy_entries(std::true_type{}, cell_index(child[l + 1], 0) - 1 - before);
    else
      copy_entries(std::false_type{}, 0);
    if (stencil_gravity)
      for (int dir = 1; dir <= 3; ++dir)
        for (int m = 1; m <= n; ++m)
          (*stencil_gravity)(slots(m), i, j, k, dir) = force(before + 1 + g(m), dir);
  }
}

}  // namespace

void prolongate_leaves(const BatchVector<std::int32_t>& cells, int n, int ilevel, GatherWork& work) {
  FatherNbors around;
  getnborfather(cells, around, n, ilevel);
  FatherStencil& u1 = work.father_stencil;
  // Every variable of a cell in one pass over the cells: each cell index is read once.
  const double* column[nvar];
  for (int v = 1; v <= nvar; ++v) column[v - 1] = uold.at(1, v);  // element 0 is cell 1
  // The variables of one cell and position lie a fixed distance apart in the stencil.
  constexpr std::ptrdiff_t var_stride = FatherStencil::count / nvar;
  for (int t = 0; t <= twondim; ++t) {
    double* out = u1.at(1, t, 1);
    for (int m = 0; m < n; ++m) {
      const std::int32_t e = around(m + 1, t) - 1;
      for (int v = 0; v < nvar; ++v) out[m + v * var_stride] = column[v][e];
    }
  }
  interpol_hydro(u1, work.child_states, n);
}

int gather_existing_neighbours(const Cube27& father_cube, StencilState& stencil_state,
                               StencilRefined& stencil_refined, int ngrid, GatherWork& work,
                               const StencilCells& cells, StencilGravity* stencil_gravity,
                               StencilColumns* columns) {
  if (columns) columns->point_all(stencil_state);
  int nleaves = 0;
  for (int nb = 1; nb <= 27; ++nb) {
    const int a = (nb - 1) % 3, b = ((nb - 1) / 3) % 3, c = (nb - 1) / 9;
    if (!block_needed(a, b, c, cells)) continue;
    BatchVector<std::int32_t> exist_slot, exist_grid;
    int nexist = 0;
    for (int s = 1; s <= ngrid; ++s) {
      const std::int32_t m = father_cube(s, nb);
      const std::int32_t g = son(m);
      if (g > 0) {
        ++nexist;
        exist_slot(nexist) = s;
        exist_grid(nexist) = g;
      } else {
        work.leaves[nleaves++] = {s, nb, m};
      }
    }
    if (nexist > 0)
      copy_children(exist_slot, exist_grid, nexist, a, b, c, cells, stencil_state,
                    stencil_refined, stencil_gravity, columns, ngrid);
  }
  return nleaves;
}

void gather_leaf_neighbours(int nleaves, StencilState& stencil_state,
                            StencilRefined& stencil_refined, int ilevel, GatherWork& work,
                            const StencilCells& cells, StencilGravity* stencil_gravity) {
  const ChildStates& u2 = work.child_states;
  // Distances between the variables of one entry of the stencil and of the child states.
  constexpr std::ptrdiff_t state_stride = StencilState::count / nvar;
  constexpr std::ptrdiff_t child_stride = ChildStates::count / nvar;
  for (int first = 0; first < nleaves; first += nvector) {
    const int n = std::min(nvector, nleaves - first);
    BatchVector<std::int32_t> leaf_cells;
    for (int m = 1; m <= n; ++m) leaf_cells(m) = work.leaves[first + m - 1].cell;
    prolongate_leaves(leaf_cells, n, ilevel, work);
    for (int m = 1; m <= n; ++m) {
      const GatherWork::Leaf& leaf = work.leaves[first + m - 1];
      const int a = (leaf.nb - 1) % 3, b = ((leaf.nb - 1) / 3) % 3, c = (leaf.nb - 1) / 9;
      for_each_child(a, b, c, cells, [&](int ch, int i, int j, int k) {
        double* out = stencil_state.at(leaf.slot, i, j, k, 1);
        const double* in = u2.at(m, ch, 1);
        for (int v = 0; v < nvar; ++v) out[v * state_stride] = in[v * child_stride];
        stencil_refined(leaf.slot, i, j, k) = 0;
        // The eight children share the coarser cell's acceleration.
        if (stencil_gravity)
          for (int dir = 1; dir <= 3; ++dir)
            (*stencil_gravity)(leaf.slot, i, j, k, dir) = force(leaf.cell, dir);
      });
    }
  }
}

void gather_stencil_amr(const Cube27& father_cube, StencilState& stencil_state,
                        StencilGravity& stencil_gravity, StencilRefined& stencil_refined,
                        int ngrid, int ilevel, GatherWork& work, const StencilCells& cells,
                        StencilColumns* columns) {
  StencilGravity* gravity = poisson ? &stencil_gravity : nullptr;
  const int nleaves = gather_existing_neighbours(father_cube, stencil_state, stencil_refined, ngrid,
                                                 work, cells, gravity, columns);
  gather_leaf_neighbours(nleaves, stencil_state, stencil_refined, ilevel, work, cells, gravity);
}

void gather_stencil_unigrid(const Cube27& father_cube, StencilState& stencil_state,
                            StencilGravity& stencil_gravity, StencilRefined& stencil_refined,
                            int ngrid, const StencilCells& cells, StencilColumns* columns) {
  StencilGravity* gravity = poisson ? &stencil_gravity : nullptr;
  if (columns) columns->point_all(stencil_state);
  BatchVector<std::int32_t> slots, g;
  for (int s = 1; s <= ngrid; ++s) slots(s) = s;
  for (int nb = 1; nb <= 27; ++nb) {
    const int a = (nb - 1) % 3, b = ((nb - 1) / 3) % 3, c = (nb - 1) / 9;
    if (!block_needed(a, b, c, cells)) continue;
    for (int s = 1; s <= ngrid; ++s) g(s) = son(father_cube(s, nb));
    copy_children(slots, g, ngrid, a, b, c, cells, stencil_state, stencil_refined, gravity, columns,
                  ngrid);
  }
}

}  // namespace orvane
