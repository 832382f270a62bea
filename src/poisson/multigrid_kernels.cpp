// Each kernel is written once, as a template over the level it works on: FineLevel reads and
// writes the per-cell arrays of the level being solved, CoarseLevel the lists of a coarse
// multigrid level. Both give, for cell position ind of the i-th own grid, a handle to the cell's
// solution, right-hand side, residual and mask, its scan flag, and its face neighbours (absent
// when there is no grid there or, on a coarse level, the grid has no place in the hierarchy).
#include "poisson/multigrid_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_constants.hpp"
#include "amr/nbors_utils.hpp"
#include "amr/thread_blocks.hpp"
#include "poisson/interpolation_tables.hpp"
#include "poisson/poisson_commons.hpp"

namespace orvane {

namespace {

// The faces in the order of the half sweeps, the scan test and the plain sums (x-, y-, z-,
// x+, y+, z+), and in the order of the masked residual (x-, x+, y-, y+, z-, z+): axis, side.
constexpr int sweep_faces[6][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}};
constexpr int residual_faces[6][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}};
// Sets of cell positions, as types: a kernel is compiled for each position, so that which faces
// of a cell lie in its own grid is known at compile time.
template <int... Positions>
struct PositionSet {};
using RedCells = PositionSet<1, 4, 6, 7>;
using BlackCells = PositionSet<2, 3, 5, 8>;
using AllCells = PositionSet<1, 2, 3, 4, 5, 6, 7, 8>;
// A cell of a coarse multigrid list: its column-1 entry and the column stride of its list.
struct ListCell {
  double* p;
  std::int64_t stride;
};

// The entry of the first cell of grid g of coarse level l and the length of its list, or a null
// entry when the grid has no place in the hierarchy.
struct GridEntry {
  double* first;
  std::int64_t n;
};
GridEntry grid_entry(std::int32_t g, int l) {
  const std::int32_t pos = mg_lookup(g);
  if (pos < 1) return {nullptr, 0};
  CommunicatorMg& list = mg_grids(cpu_map(father(g)), l);
  return {list.u.data() + pos - 1, list.ngrid};
}

// The position k (1..8) and grid g of a grid cell of index `cell`.
struct CellPlace {
  int k;
  std::int32_t g;
};
CellPlace cell_place(std::int32_t cell) {
  const int k = (cell - ncoarse - 1) / ngridmax + 1;
  return {k, cell - ncoarse - (k - 1) * ngridmax};
}

// The entry of a cell of coarse level l given by its cell index (a grid cell), or a null handle
// when its grid has no place in the hierarchy.
ListCell list_cell(std::int32_t cell, int l) {
  const CellPlace at = cell_place(cell);
  const GridEntry e = grid_entry(at.g, l);
  if (e.first == nullptr) return {nullptr, 0};
  return {e.first + (at.k - 1) * e.n, 8 * e.n};
}

// The coarse entries of the 27 cells around each own grid's father cell, which every V-cycle's
// interpolation reads, found by the first interpolation of a solve, for the level being solved
// and for each coarse level of its hierarchy. They point into the hierarchy's lists and are
// released with them; an interpolation after that finds them again.
using CorrectionTable = std::vector<const double*>;
template <typename Table>
Table& level_table(std::vector<Table>& tables, int level) {
  if (static_cast<int>(tables.size()) <= level) tables.resize(level + 1);
  return tables[level];
}
std::vector<CorrectionTable>& fine_tables() {
  static std::vector<CorrectionTable> tables;
  return tables;
}
std::vector<CorrectionTable>& coarse_tables() {
  static std::vector<CorrectionTable> tables;
  return tables;
}

// The face-neighbour grids of every own grid of a coarse level, six per grid by direction: the
// entry of the neighbour's cell 1 and the length of its list (null: no grid there, or no place
// in the hierarchy). Every sweep and residual of a coarse level looks its neighbours up here
// instead of through the father's process and the lookup of the grid's place, found once per
// solve and released with the correction tables.
using NeighbourTable = std::vector<GridEntry>;
std::vector<NeighbourTable>& neighbour_tables() {
  static std::vector<NeighbourTable> tables;
  return tables;
}
NeighbourTable& coarse_neighbours(int l, const CommunicatorMg& own) {
  NeighbourTable& table = level_table(neighbour_tables(), l);
  const std::int64_t n = own.ngrid;
  if (table.size() == static_cast<std::size_t>(6 * n)) return table;
  table.assign(6 * n, GridEntry{nullptr, 0});
  for (std::int64_t i = 1; i <= n; ++i)
    for (int code = 1; code <= 6; ++code) {
      // Every face of every grid is looked up here, also those no kernel asks for: a face with no
      // cell beyond it (neighbour 0) has no grid either.
      const std::int32_t cell = nbor(own.igrid(i), code);
      const std::int32_t g = cell > 0 ? son(cell) : 0;
      if (g != 0) table[(i - 1) * 6 + code - 1] = grid_entry(g, l);
    }
  return table;
}
// The face-neighbour grids of every own grid of the level being solved, six per grid by
// direction (0: no grid there), found by the first kernel of a solve instead of through nbor and
// son for every cell and face of every sweep and residual; released with the correction tables.
using FineNeighbourTable = std::vector<std::int32_t>;
std::vector<FineNeighbourTable>& fine_neighbour_tables() {
  static std::vector<FineNeighbourTable> tables;
  return tables;
}
const FineNeighbourTable& fine_neighbours(int l, const Communicator& own) {
  FineNeighbourTable& table = level_table(fine_neighbour_tables(), l);
  const std::int64_t n = own.ngrid;
  if (table.size() == static_cast<std::size_t>(6 * n)) return table;
  table.resize(6 * n);
  for (std::int64_t i = 1; i <= n; ++i)
    for (int code = 1; code <= 6; ++code) table[(i - 1) * 6 + code - 1] = son(nbor(own.igrid(i), code));
  return table;
}

class FineLevel {
 public:
  using Cell = std::int32_t;
  explicit FineLevel(int ilevel)
      : level(ilevel),
        grids(active(ilevel)),
        nbors_(fine_neighbours(ilevel, grids).data()),
        sol_(phi.data() - 1),
        res_(force.at(1, 1) - 1),
        rhs_(force.at(1, 2) - 1),
        mask_(force.at(1, 3) - 1) {}
  const int level;
  std::int64_t ngrid() const { return grids.ngrid; }
  std::int32_t grid(std::int64_t i) const { return grids.igrid(i); }
  Cell cell(int ind, std::int64_t i) const { return cell_index(ind, grids.igrid(i)); }
  double& sol(Cell c) const { return sol_[c]; }
  double& rhs(Cell c) const { return rhs_[c]; }
  double& res(Cell c) const { return res_[c]; }
  double mask(Cell c) const { return mask_[c]; }
  // set_flag leaves flag*ngridmax plus a remainder in 0..ngridmax-1. An old value of exactly
  // ngridmax is the flag of an earlier solve, not a remainder: kept, it would flag the cell for
  // good, and the solve (which then takes the masked stencil, equal but for rounding) would
  // depend on the solves before it, which a restart does not repeat.
  bool flagged(int, std::int64_t, Cell c) const { return scan_flagged_fine(c); }
  void set_flag(int, std::int64_t, Cell c, int flag) const {
    const std::int32_t old = flag2(c);
    flag2(c) = (old >= 0 && old < ngridmax ? old : 0) + flag * ngridmax;
  }
  // The face neighbour (axis, side) of cell ind of the i-th grid; false when there is no grid.
  bool neighbour(int ind, std::int64_t i, int axis, int side, Cell& nb) const {
    const std::int32_t g = neighbour_grid(ind, i, axis, side);
    if (g == 0) return false;
    nb = cell_index(nbor_cell_tab(axis, side, ind), g);
    return true;
  }
  // The same for a cell of scan flag 0, whose six neighbours are all there.
  Cell present_neighbour(int ind, std::int64_t i, int axis, int side) const {
    return cell_index(nbor_cell_tab(axis, side, ind), neighbour_grid(ind, i, axis, side));
  }
  CorrectionTable& corrections() const { return level_table(fine_tables(), level); }

 private:
  std::int32_t neighbour_grid(int ind, std::int64_t i, int axis, int side) const {
    const int code = nbor_grid_tab(axis, side, ind);
    return code == 0 ? grids.igrid(i) : nbors_[6 * (i - 1) + code - 1];
  }
  const Communicator& grids;
  const std::int32_t* nbors_;
  double* sol_;
  double* res_;
  double* rhs_;
  double* mask_;
};

class CoarseLevel {
 public:
  using Cell = ListCell;
  explicit CoarseLevel(int l) : level(l), own(mg_grids(myid, l)), nbors_(coarse_neighbours(l, own)) {}
  const int level;
  std::int64_t ngrid() const { return own.ngrid; }
  std::int32_t grid(std::int64_t i) const { return own.igrid(i); }
  Cell cell(int ind, std::int64_t i) const {
    const std::int64_t n = own.ngrid;
    return {own.u.data() + (ind - 1) * n + i - 1, 8 * n};
  }
  double& sol(Cell c) const { return c.p[0]; }
  double& rhs(Cell c) const { return c.p[c.stride]; }
  double& res(Cell c) const { return c.p[2 * c.stride]; }
  double mask(Cell c) const { return c.p[3 * c.stride]; }
  bool flagged(int ind, std::int64_t i, Cell) const { return own.f((ind - 1) * own.ngrid + i, 1) == 1; }
  void set_flag(int ind, std::int64_t i, Cell, int flag) const {
    own.f((ind - 1) * own.ngrid + i, 1) = flag;
  }
  bool neighbour(int ind, std::int64_t i, int axis, int side, Cell& nb) const {
    const int code = nbor_grid_tab(axis, side, ind);
    if (code != 0 && nbors_[(i - 1) * 6 + code - 1].first == nullptr) return false;
    nb = present_neighbour(ind, i, axis, side);
    return true;
  }
  Cell present_neighbour(int ind, std::int64_t i, int axis, int side) const {
    const int code = nbor_grid_tab(axis, side, ind);
    const int j = nbor_cell_tab(axis, side, ind);
    if (code == 0) return cell(j, i);
    const GridEntry& e = nbors_[(i - 1) * 6 + code - 1];
    return {e.first + (j - 1) * e.n, 8 * e.n};
  }
  CorrectionTable& corrections() const { return level_table(coarse_tables(), level); }

 private:
  CommunicatorMg& own;
  const NeighbourTable& nbors_;
};

// Runs visit(ind, i) for the cell positions (outer, ind a std::integral_constant) and the own
// grids (inner) of a level, each thread one contiguous block of ceil(ngrid/threads) grids.
template <typename Level, int... Positions, typename Visit>
void for_level_cells(const Level& lev, PositionSet<Positions...>, Visit visit) {
  const std::int64_t n = lev.ngrid();
  if (n == 0) return;
#pragma omp parallel if (n > nvector)
  {
    std::int64_t first, last;
    thread_block(n, first, last);
    (
        [&] {
          for (std::int64_t i = first; i <= last; ++i) visit(std::integral_constant<int, Positions>{}, i);
        }(),
        ...);
  }
}

template <typename Level>
void scan_flags(const Level& lev) {
  for_level_cells(lev, AllCells{}, [&](auto ind, std::int64_t i) {
    const typename Level::Cell c = lev.cell(ind, i);
    int flag = 1;
    if (lev.mask(c) == 1.0) {
      flag = 0;
      for (const auto& f : sweep_faces) {
        typename Level::Cell nb = c;
        if (!lev.neighbour(ind, i, f[0], f[1], nb) || lev.mask(nb) <= 0.0) {
          flag = 1;
          break;
        }
      }
    }
    lev.set_flag(ind, i, c, flag);
  });
}

template <typename Level>
void half_sweep(const Level& lev, bool safe, bool red) {
  const double dx = std::ldexp(1.0, -lev.level);
  const double dx2 = dx * dx;
  const auto visit = [&](auto ind, std::int64_t i) {
    const typename Level::Cell c = lev.cell(ind, i);
    if (!lev.flagged(ind, i, c)) {
      double s = 0.0;
      for (const auto& f : sweep_faces) s += lev.sol(lev.present_neighbour(ind, i, f[0], f[1]));
      lev.sol(c) = (s - dx2 * lev.rhs(c)) * 0.16666666666666666;
      return;
    }
    typename Level::Cell nb = c;
    const double m = lev.mask(c);
    if (!(m > 0.0) || (safe && m < 1.0)) return;
    double s = 0.0, w = 0.0;
    for (const auto& f : sweep_faces) {
      if (!lev.neighbour(ind, i, f[0], f[1], nb)) {
        w -= 1.0 / m;
      } else {
        const double mn = lev.mask(nb);
        if (mn > 0.0)
          s += lev.sol(nb);
        else
          w += mn / m;
      }
    }
    lev.sol(c) = (s - dx2 * lev.rhs(c)) / (6.0 - w);
  };
  if (red)
    for_level_cells(lev, RedCells{}, visit);
  else
    for_level_cells(lev, BlackCells{}, visit);
}

template <typename Level>
void residual(const Level& lev) {
  const double dx = std::ldexp(1.0, -lev.level);
  const double oneoverdx2 = 1.0 / (dx * dx);
  for_level_cells(lev, AllCells{}, [&](auto ind, std::int64_t i) {
    const typename Level::Cell c = lev.cell(ind, i);
    typename Level::Cell nb = c;
    const double phi_c = lev.sol(c);
    double s = 0.0;
    if (!lev.flagged(ind, i, c)) {
      for (const auto& f : sweep_faces) s += lev.sol(lev.present_neighbour(ind, i, f[0], f[1]));
    } else {
      const double m = lev.mask(c);
      if (!(m > 0.0)) {
        lev.res(c) = 0.0;
        return;
      }
      for (const auto& f : residual_faces) {
        if (!lev.neighbour(ind, i, f[0], f[1], nb)) {
          s -= phi_c / m;
        } else {
          const double mn = lev.mask(nb);
          s += mn > 0.0 ? lev.sol(nb) : phi_c * mn / m;
        }
      }
    }
    lev.res(c) = lev.rhs(c) - oneoverdx2 * (s - 6.0 * phi_c);
  });
}

// The coarse entry of the father cell of own grid i of `lev`, at level lev.level - 1.
template <typename Level>
ListCell father_entry(const Level& lev, std::int64_t i) {
  return list_cell(father(lev.grid(i)), lev.level - 1);
}

// visit(fc, i) for the own grids i of the level with fc the coarse entry of the grid's father
// cell, grid by grid, so that the entry is found once for the eight children; each father cell
// takes its children's parts in the order of their positions.
template <typename Level, typename Visit>
void for_level_fathers(const Level& lev, Visit visit) {
  const std::int64_t n = lev.ngrid();
  if (n == 0) return;
#pragma omp parallel if (n > nvector)
  {
    std::int64_t first, last;
    thread_block(n, first, last);
    for (std::int64_t i = first; i <= last; ++i) visit(father_entry(lev, i), i);
  }
}

template <typename Level>
void restrict_mask(const Level& lev) {
  for_level_fathers(lev, [&](const ListCell& fc, std::int64_t i) {
    for (int ind = 1; ind <= 8; ++ind) fc.p[3 * fc.stride] += (lev.mask(lev.cell(ind, i)) + 1.0) * 0.0625;
  });
}

template <typename Level>
void restrict_residual(const Level& lev) {
  for_level_fathers(lev, [&](const ListCell& fc, std::int64_t i) {
    if (!(fc.p[3 * fc.stride] > 0.0)) return;
    for (int ind = 1; ind <= 8; ++ind) {
      const typename Level::Cell c = lev.cell(ind, i);
      if (lev.mask(c) > 0.0) fc.p[fc.stride] += 0.125 * lev.res(c);
    }
  });
}

// What a block cell with no place in the hierarchy (no cell there, or its grid not a member)
// contributes to an interpolation: 0. Reading it like any other entry keeps the sums free of
// tests; a term w*0 added to a sum that starts from 0 leaves it unchanged bit for bit.
constexpr double no_correction = 0.0;

// The correction entries of the 27 cells around the father cell of every own grid of the level,
// in batches of nvector grids, each thread one contiguous block of batches. The 27 cells lie in
// the 2x2x2 block of grids around the father cell: each of those eight grids is looked up once
// and the cells are placed in them by the block tables.
template <typename Level>
void build_corrections(const Level& lev) {
  const std::int64_t n = lev.ngrid();
  std::vector<const double*>& table = lev.corrections();
  table.assign(27 * n, &no_correction);
  const std::int64_t nbatch = (n + nvector - 1) / nvector;
#pragma omp parallel if (nbatch > 1)
  {
    std::int64_t first, last;
    thread_block(nbatch, first, last);
    BatchVector<std::int32_t> fathers;
    Cube8 grids;
    for (std::int64_t b = first; b <= last; ++b) {
      const std::int64_t start = (b - 1) * nvector;
      const int ng = static_cast<int>(std::min<std::int64_t>(nvector, n - start));
      for (int k = 1; k <= ng; ++k) fathers(k) = father(lev.grid(start + k));
      get3cubefather_grids(fathers, grids, ng, lev.level);
      for (int k = 1; k <= ng; ++k) {
        GridEntry block[8];
        for (int q = 1; q <= 8; ++q)
          block[q - 1] = grids(k, q) >= 1 ? grid_entry(grids(k, q), lev.level - 1) : GridEntry{nullptr, 0};
        const int pos = cell_place(fathers(k)).k;
        const double** entries = table.data() + (start + k - 1) * 27;
        for (int m = 0; m < 27; ++m) {
          const GridEntry& e = block[cube27_tables.grid[pos - 1][m] - 1];
          if (e.first != nullptr) entries[m] = e.first + (cube27_tables.cell[pos - 1][m] - 1) * e.n;
        }
      }
    }
  }
}

// Each thread one contiguous block of grids, in runs of nvector grids: the eight corrections of
// each grid of a run from its 27 block values, then added column by column (cell position by
// cell position), so that the level's arrays are walked in their order in memory.
template <typename Level>
void interpolate_and_correct(const Level& lev) {
  const std::int64_t n = lev.ngrid();
  if (n == 0) return;
  const std::vector<const double*>& table = lev.corrections();
  if (table.size() != static_cast<std::size_t>(27 * n)) build_corrections(lev);
#pragma omp parallel if (n > nvector)
  {
    std::int64_t first, last;
    thread_block(n, first, last);
    double v[27][nvector], corr[8][nvector];
    for (std::int64_t start = first; start <= last; start += nvector) {
      const int run = static_cast<int>(std::min<std::int64_t>(nvector, last - start + 1));
      // The block values of the run first, block cell by block cell, so that the sums below
      // run over the grids of the run side by side (each sum in the order of its eight terms).
      for (int k = 0; k < run; ++k) {
        const double* const* entry = table.data() + (start + k - 1) * 27;
        for (int m = 0; m < 27; ++m) v[m][k] = *entry[m];
      }
      for (int ind = 0; ind < 8; ++ind)
        for (int k = 0; k < run; ++k) {
          double s = 0.0;
          for (int j = 0; j < 8; ++j) s += interp_weights[j] * v[interp_cube_cells.cell[ind][j] - 1][k];
          corr[ind][k] = s;
        }
      for (int ind = 1; ind <= 8; ++ind)
        for (int k = 0; k < run; ++k) {
          const typename Level::Cell c = lev.cell(ind, start + k);
          if (lev.mask(c) > 0.0) lev.sol(c) += corr[ind - 1][k];
        }
    }
  }
}

}  // namespace

void set_scan_flag_fine(int ilevel) { scan_flags(FineLevel(ilevel)); }
void set_scan_flag_coarse(int ilevel) { scan_flags(CoarseLevel(ilevel)); }

void gauss_seidel_mg_fine(int ilevel, bool red_sweep) {
  half_sweep(FineLevel(ilevel), safe_mode(ilevel) != 0, red_sweep);
}
void gauss_seidel_mg_coarse(int ilevel, bool safe_on, bool red_sweep) {
  half_sweep(CoarseLevel(ilevel), safe_on, red_sweep);
}

void cmp_residual_mg_fine(int ilevel) { residual(FineLevel(ilevel)); }
void cmp_residual_mg_coarse(int ilevel) { residual(CoarseLevel(ilevel)); }

double cmp_residual_norm2_fine(int ilevel) {
  const FineLevel lev(ilevel);
  const std::int64_t n = lev.ngrid();
  if (n == 0) return 0.0;
  const double dx = std::ldexp(1.0, -ilevel);
  double norm = 0.0;
#pragma omp parallel if (n > nvector)
  {
    // Blocks of whole multiples of 16 grids, one per thread, summed grid by grid.
    const std::int64_t nt = thread_count(), id = thread_number();
    const std::int64_t chunk = ((n + nt - 1) / nt + 15) / 16 * 16;
    const std::int64_t first = id * chunk + 1, last = std::min(n, first + chunk - 1);
    double part = 0.0;
    for (std::int64_t i = first; i <= last; ++i)
      for (int ind = 1; ind <= 8; ++ind) {
        const FineLevel::Cell c = lev.cell(ind, i);
        if (lev.mask(c) > 0.0) part += lev.res(c) * lev.res(c);
      }
#pragma omp for ordered schedule(static, 1)
    for (int t = 0; t < static_cast<int>(nt); ++t) {
#pragma omp ordered
      norm += part;
    }
  }
  return ((dx * dx) * dx) * norm;
}

void release_multigrid_tables() {
  fine_tables().clear();
  fine_tables().shrink_to_fit();
  coarse_tables().clear();
  coarse_tables().shrink_to_fit();
  neighbour_tables().clear();
  neighbour_tables().shrink_to_fit();
  fine_neighbour_tables().clear();
  fine_neighbour_tables().shrink_to_fit();
}

void restrict_mask_fine_reverse(int ilevel) { restrict_mask(FineLevel(ilevel)); }
void restrict_mask_coarse_reverse(int ilevel) { restrict_mask(CoarseLevel(ilevel)); }
void restrict_residual_fine_reverse(int ilevel) { restrict_residual(FineLevel(ilevel)); }
void restrict_residual_coarse_reverse(int ilevel) { restrict_residual(CoarseLevel(ilevel)); }
void interpolate_and_correct_fine(int ilevel) { interpolate_and_correct(FineLevel(ilevel)); }
void interpolate_and_correct_coarse(int ilevel) { interpolate_and_correct(CoarseLevel(ilevel)); }

}  // namespace orvane
