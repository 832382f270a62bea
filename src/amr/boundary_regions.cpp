#include "amr/boundary_regions.hpp"

#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/flag_utils.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Reference cells per face: reflexive regions mirror across the face, outflow and imposed
// inflow regions take the cell of the reference grid's nearest layer at the same transverse
// position.
constexpr std::int32_t mirror_cells[6][8] = {
    {2, 1, 4, 3, 6, 5, 8, 7}, {2, 1, 4, 3, 6, 5, 8, 7}, {3, 4, 1, 2, 7, 8, 5, 6},
    {3, 4, 1, 2, 7, 8, 5, 6}, {5, 6, 7, 8, 1, 2, 3, 4}, {5, 6, 7, 8, 1, 2, 3, 4}};
constexpr std::int32_t continued_cells[6][8] = {
    {1, 1, 3, 3, 5, 5, 7, 7}, {2, 2, 4, 4, 6, 6, 8, 8}, {1, 2, 1, 2, 5, 6, 5, 6},
    {3, 4, 3, 4, 7, 8, 7, 8}, {1, 2, 3, 4, 1, 2, 3, 4}, {5, 6, 7, 8, 5, 6, 7, 8}};

// The references of region `ib`, stopping the run for a code that names no region kind.
void references_or_stop(int ib, std::int32_t ref_cells[8], int& face, int& ref_nbor) {
  if (!set_boundary_references(ib, ref_cells, face, ref_nbor)) {
    std::printf(" Error: boundary region %d has the code bound_type=%d, which names no boundary "
                "kind (tens digit 0 reflexive, 1 outflow, 2 imposed inflow) and face (units digit "
                "1 to 6)\n",
                ib, bound_type(ib));
    clean_stop();
  }
}

// Runs `work`(ind_grid, n) over the batches of `nvector` grids of `grids`, a parallel loop;
// returns the sum of what the calls return (the cells they changed).
template <typename Work>
long for_grid_batches(const std::vector<std::int32_t>& grids, Work work) {
  const std::int32_t ngrid = static_cast<std::int32_t>(grids.size());
  const std::int32_t nbatch = (ngrid + nvector - 1) / nvector;
  long changed = 0;
#pragma omp parallel for schedule(static) reduction(+ : changed)
  for (std::int32_t b = 0; b < nbatch; ++b) {
    BatchVector<std::int32_t> ind_grid;
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, ngrid - b * nvector));
    for (int i = 1; i <= n; ++i) ind_grid(i) = grids[b * nvector + i - 1];
    changed += work(ind_grid, n);
  }
  return changed;
}

// Runs `work`(ind_grid, n, ref_cells, ref_nbor) over the batches of every region's grids of
// `ilevel`, region by region and, within a region, layer by layer outward from the box, and
// again until a pass changes no cell. The layers settle a chain of references inside one
// region; the repetition settles the chains across regions: a grid of an edge or a corner
// region refers to a grid of another region (the x- region beside the y- face to the y-
// region), which may come later in region order. Every reference is one cell nearer the box,
// so the passes end after at most the regions' thickness in cells plus one.
template <typename Work>
void for_layers_from_box(int ilevel, Work work) {
  for (long changed = 1; changed > 0;) {
    changed = 0;
    for (int ib = 1; ib <= nboundary; ++ib) {
      const Communicator& list = bnd_grids(ib, ilevel);
      if (list.ngrid <= 0) continue;
      std::int32_t ref_cells[8];
      int face, ref_nbor;
      references_or_stop(ib, ref_cells, face, ref_nbor);
      for (const auto& layer : layers_from_box(list, face, ilevel))
        changed += for_grid_batches(layer, [&](const BatchVector<std::int32_t>& ind_grid, int n) {
          return work(ind_grid, n, ref_cells, ref_nbor);
        });
    }
  }
}

}  // namespace

std::vector<std::vector<std::int32_t>> layers_from_box(const Communicator& list, int face,
                                                       int ilevel) {
  const int axis = (face - 1) / 2 + 1;
  const bool low = face % 2 == 1;
  const double box_edge = low ? (axis == 1 ? coarse_imin : axis == 2 ? coarse_jmin : coarse_kmin)
                              : (axis == 1 ? coarse_imax : axis == 2 ? coarse_jmax : coarse_kmax) + 1;
  const double grid_size = 1.0 / static_cast<double>(1 << (ilevel - 1));
  std::vector<std::vector<std::int32_t>> layers;
  for (std::int32_t i = 1; i <= list.ngrid; ++i) {
    const std::int32_t g = list.igrid(i);
    const double distance = low ? box_edge - xg(g, axis) : xg(g, axis) - box_edge;
    // Grid centres lie half a grid inside their layer, so the quotient names it exactly.
    const long m = distance > 0 ? static_cast<long>(distance / grid_size) : 0;
    if (static_cast<std::size_t>(m) >= layers.size()) layers.resize(m + 1);
    layers[m].push_back(g);
  }
  return layers;
}

bool set_boundary_references(int ibound, std::int32_t ref_cells[8], int& face, int& ref_nbor) {
  const int code = bound_type(ibound);
  face = code % 10;
  ref_nbor = face >= 1 && face <= 6 ? (face % 2 == 1 ? face + 1 : face - 1) : 1;
  const int kind = code / 10;
  if (code < 1 || face < 1 || face > 6 || kind > 2) return false;
  const std::int32_t* table = kind == 0 ? mirror_cells[face - 1] : continued_cells[face - 1];
  for (int k = 0; k < 8; ++k) ref_cells[k] = table[k];
  return true;
}

void make_boundary_coarse() {
  if (verbose) std::printf("  Entering make_boundary_coarse\n");
  if (nboundary < 1) return;
  const int stride[3] = {1, nx, nx * ny};
  // Region by region, and again until a pass changes no cell: a base cell of an edge or a
  // corner region copies a cell of another region, which may come later (see
  // for_layers_from_box).
  for (bool changed = true; changed;) {
    changed = false;
    for (int ib = 1; ib <= nboundary; ++ib) {
      std::int32_t ref_cells[8];
      int face, ref_nbor;
      references_or_stop(ib, ref_cells, face, ref_nbor);
      const int axis = (face - 1) / 2;
      const bool low = face % 2 == 1;
      const int offset = low ? stride[axis] : -stride[axis];
      const int lo[3] = {ibound_min(ib), jbound_min(ib), kbound_min(ib)};
      const int hi[3] = {ibound_max(ib), jbound_max(ib), kbound_max(ib)};
      const int n[3] = {nx, ny, nz};
      // The reference layer must be a layer of the base mesh.
      const int ref_layer = low ? hi[axis] + 1 : lo[axis] - 1;
      if (ref_layer < 0 || ref_layer >= n[axis]) {
        std::printf(" Error: boundary region %d on face %d has no base cells beside it towards "
                    "the box\n",
                    ib, face);
        clean_stop();
      }
      // Layer by layer outward from the box, so that every layer takes the value its inner
      // neighbour has just received and the box flags reach through the whole region.
      for (int step = 0; step <= hi[axis] - lo[axis]; ++step) {
        const int layer = low ? hi[axis] - step : lo[axis] + step;
        int a[3] = {lo[0], lo[1], lo[2]}, b[3] = {hi[0], hi[1], hi[2]};
        a[axis] = b[axis] = layer;
        for (int k = a[2]; k <= b[2]; ++k)
          for (int j = a[1]; j <= b[1]; ++j)
            for (int i = a[0]; i <= b[0]; ++i) {
              const std::int32_t c = 1 + i + j * nx + k * nx * ny;
              changed = changed || flag1(c) != flag1(c + offset);
              flag1(c) = flag1(c + offset);
            }
      }
    }
  }
}

void make_boundary_flag(int ilevel) {
  if (!has_boundaries) return;
  if (verbose) std::printf("   Entering make_boundary_flag for level %s\n", fmt_i(ilevel, 2).c_str());
  for_layers_from_box(ilevel, [](const BatchVector<std::int32_t>& ind_grid, int n,
                                 const std::int32_t* ref_cells, int ref_nbor) {
    BatchVector<std::int32_t> ref_grid;
    for (int i = 1; i <= n; ++i) ref_grid(i) = son(nbor(ind_grid(i), ref_nbor));
    int changed = 0;
    for (int p = 1; p <= twotondim; ++p)
      for (int i = 1; i <= n; ++i) {
        // A boundary grid beside a cell without children on this process has nothing to
        // copy: it is not refined, like the box beside it.
        const std::int32_t value = ref_grid(i) > 0 ? flag1(cell_index(ref_cells[p - 1], ref_grid(i))) : 0;
        std::int32_t& flag = flag1(cell_index(p, ind_grid(i)));
        changed += flag != value;
        flag = value;
      }
    return changed;
  });
}

void init_boundary_fine(int ilevel) {
  if (ilevel == nlevelmax) return;
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering init_boundary_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  constexpr int threshold[3] = {1, 2, 3};
  auto set_cells = [ilevel](FArray<std::int32_t, 1>& f, bool only_marked) {
    for (int ib = 1; ib <= nboundary; ++ib)
      sum_over_batches(bnd_grids(ib, ilevel), [&](const BatchVector<std::int32_t>& ind_grid, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            if (!only_marked)
              f(c) = 0;
            else if (flag1(c) == 1)
              f(c) = 1;
          }
        return 0;
      });
  };
  flag2(0) = 0;
  set_cells(flag2, false);
  for (int pass = 0; pass < 3; ++pass) {
    set_cells(flag1, false);
    const int t = threshold[pass];
    for (int ib = 1; ib <= nboundary; ++ib)
      sum_over_batches(bnd_grids(ib, ilevel), [t](const BatchVector<std::int32_t>& ind_grid, int n) {
        GridNbors igridn;
        for (int d = 0; d <= twondim; ++d)
          for (int i = 1; i <= n; ++i) igridn(i, d) = 0;
        getnborgrids_check(ind_grid, igridn, n);
        for (int ind = 1; ind <= twotondim; ++ind) count_nbors2(igridn, ind, t, n);
        return 0;
      });
    set_cells(flag2, true);
  }
  // A boundary cell may hold a child grid only where the cell beside it towards the box does
  // too: that child is the reference grid of its own child, which copies flags and fluid state
  // from it. The spreading above also marks boundary cells through their neighbours along the
  // face, beside box cells that are not authorised here (a ghost region of staircase shape, as
  // the old and new domains of a load balance give); such a mark would make, or keep in the
  // shrink of a load balance, a boundary grid with nothing to copy. So a mark is kept only where
  // the cell towards the box holds one, resolved layer by layer outward from the box.
  for_layers_from_box(ilevel, [](const BatchVector<std::int32_t>& ind_grid, int n,
                                 const std::int32_t* /*ref_cells*/, int ref_nbor) {
    const int bit = 1 << ((ref_nbor - 1) / 2);           // the cell index bit of the face axis
    const int towards_box = ref_nbor % 2 == 0 ? bit : 0;  // that bit in the cells beside the box
    int changed = 0;
    // The cells beside the reference grid first, then those behind them in the same grid.
    for (int side = 0; side < 2; ++side)
      for (int ind = 1; ind <= twotondim; ++ind) {
        const bool beside = ((ind - 1) & bit) == towards_box;
        if (beside != (side == 0)) continue;
        const int nind = ((ind - 1) ^ bit) + 1;  // the neighbour cell's position
        for (int i = 1; i <= n; ++i) {
          const std::int32_t g = ind_grid(i);
          const std::int32_t ng = beside ? son(nbor(g, ref_nbor)) : g;
          std::int32_t& mark = flag2(cell_index(ind, g));
          if (mark != 0 && (ng <= 0 || flag2(cell_index(nind, ng)) != 1)) {
            mark = 0;
            ++changed;
          }
        }
      }
    return changed;
  });
}

}  // namespace orvane
