/*
 * Computes the fluxes through the faces of the 2x2x2 cells of every grid in a batch. The conserved
 * stencil becomes primitive variables, these are predicted to the cell faces half a step ahead,
 * and one sweep per direction solves the Riemann problems between facing states. Diffusive fluxes
 * follow when enabled. The stages pass their results through one work object per thread, each
 * reading what the previous one left there, so their order is fixed.
 */
#include "hydro/unsplit.hpp"

#include <algorithm>
#include <memory>

#include "hydro/hydro_parameters.hpp"
#include "hydro/kernel_stop.hpp"
#include "hydro/plmde.hpp"
#include "hydro/riemann.hpp"
#include "hydro/slopes.hpp"

namespace orvane {

// The work object is allocated on a thread's first call and reused until the thread ends. Its
// arrays still hold the values of the previous batch, so a stage may read only what has been
// written for the current one.
UnsplitWork& unsplit_work() {
  thread_local std::unique_ptr<UnsplitWork> work;
  if (!work) work = std::make_unique<UnsplitWork>();
  return *work;
}

const StencilCells& kernel_stencil_cells() {
  // Recomputed when one of the settings it depends on changes (tests change them between cases).
  thread_local StencilCells cells;
  // The first entry of now is 0 or 1, so -1 can't match and the first call on each thread builds
  // the set.
  thread_local int settings[3] = {-1, -1, -1};
  const int now[3] = {same_text(scheme, "plmde") ? 1 : 0, slope_type, difmag > 0.0 ? 1 : 0};
  if (std::equal(now, now + 3, settings)) return cells;
  std::copy(now, now + 3, settings);
  // For plmde the set is used as constructed; the pruning below applies to the other scheme only.
  cells = StencilCells(now[0] == 1);
  if (now[0] == 1) return cells;
  const int reach = slope_type == 0 ? 0 : 1;             // how far the slopes look
  const bool diagonal = slope_type == 3;                   // along the diagonals too
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 3; ++j)
      for (int i = 0; i <= 3; ++i) {
        // Diffusion needs the whole block 0..3, including cells that touch no grid face, so this
        // insert has to precede the skip below.
        if (now[2] == 1) cells.insert(i, j, k);
        if (!cell_touches_grid_faces(i, j, k)) continue;
        // Without diagonals, at most one offset may be nonzero: the cell and its six face
        // neighbours, 7 of the 27 combinations. Starting from 0..3, a reach of 1 stays within the
        // stencil range -1..4.
        for (int c = -reach; c <= reach; ++c)
          for (int b = -reach; b <= reach; ++b)
            for (int a = -reach; a <= reach; ++a)
              if (diagonal || (a != 0) + (b != 0) + (c != 0) <= 1) cells.insert(i + a, j + b, k + c);
      }
  return cells;
}

// Converts conserved to primitive variables at the listed cells; other entries of stencil_prim
// keep their old contents. Velocities come out already advanced by half a step of gravity, so the
// later prediction has no gravity term.
void ctoprim(const StencilColumns& stencil_state, StencilPrim& stencil_prim,
             const StencilGravity& stencil_gravity, double dt, int ngrid,
             const StencilCells& cells) {
  // Smallest specific internal energy, the one whose sound speed is smallc, from c^2 = gamma *
  // (gamma - 1) * e. With gamma = 2 and smallc = 0.1 it is 0.005. Gamma must exceed 1.
  const double emin = smallc * smallc / (gamma * (gamma - 1.0));
  const double gm1 = gamma - 1.0;
  const double half_dt = 0.5 * dt;
  for (int k = -1; k <= 4; ++k)
    for (int j = -1; j <= 4; ++j)
      for (int i = -1; i <= 4; ++i) {
        if (!cells.contains(i, j, k)) continue;
        const double* d = stencil_state.at(1, i, j, k, 1);
        const double* mx = stencil_state.at(1, i, j, k, 2);
        const double* my = stencil_state.at(1, i, j, k, 3);
        const double* mz = stencil_state.at(1, i, j, k, 4);
        const double* et = stencil_state.at(1, i, j, k, 5);
        const double* gx = stencil_gravity.at(1, i, j, k, 1);
        const double* gy = stencil_gravity.at(1, i, j, k, 2);
        const double* gz = stencil_gravity.at(1, i, j, k, 3);
        double* r = stencil_prim.at(1, i, j, k, 1);
        double* u = stencil_prim.at(1, i, j, k, 2);
        double* v = stencil_prim.at(1, i, j, k, 3);
        double* w = stencil_prim.at(1, i, j, k, 4);
        double* p = stencil_prim.at(1, i, j, k, 5);
        ORVANE_SLOT_LOOP
        for (int l = 0; l < ngrid; ++l) {
          const double rho = std::max(d[l], smallr);
          const double inv = 1.0 / rho;
          const double vx = mx[l] * inv, vy = my[l] * inv, vz = mz[l] * inv;
          // The kinetic energy uses the velocities before the gravity half step, because the total
          // energy read here hasn't received that kick either.
          const double e = std::max(et[l] * inv - 0.5 * (vx * vx + vy * vy + vz * vz), emin);
          r[l] = rho;
          p[l] = gm1 * rho * e;
          u[l] = vx + gx[l] * half_dt;
          v[l] = vy + gy[l] * half_dt;
          w[l] = vz + gz[l] * half_dt;
        }
      }
}

namespace {

// Predicts face states from the primitive Euler equations. The slopes are differences per cell,
// not per unit length, which is why h carries the division by the cell size and half a slope
// reaches from centre to face.
template <typename Limiter>
void trace3d_with(const StencilPrim& q, FaceState& high, FaceState& low, double dx, double dy,
                  double dz, double dt, int ngrid, CellSlopes& dq) {
  const double h[ndim] = {0.5 * dt / dx, 0.5 * dt / dy, 0.5 * dt / dz};
  const double g = gamma;
  for_each_predicted_cell<Limiter>(
      q, dq, low, high, ngrid, [&](const PredictedCell& c, int, int, int) {
        ORVANE_SLOT_LOOP
        for (int l = 0; l < ngrid; ++l) {
          const double r = c.q[0][l], u = c.q[1][l], v = c.q[2][l], w = c.q[3][l], p = c.q[4][l];
          const double inv_r = 1.0 / r;
          const double div = c.s[1][0][l] + c.s[2][1][l] + c.s[3][2][l];
          double src[nvar];
          src[0] = -(u * c.s[0][0][l] + v * c.s[0][1][l] + w * c.s[0][2][l]) - r * div;
          src[1] = -(u * c.s[1][0][l] + v * c.s[1][1][l] + w * c.s[1][2][l]) - c.s[4][0][l] * inv_r;
          src[2] = -(u * c.s[2][0][l] + v * c.s[2][1][l] + w * c.s[2][2][l]) - c.s[4][1][l] * inv_r;
          src[3] = -(u * c.s[3][0][l] + v * c.s[3][1][l] + w * c.s[3][2][l]) - c.s[4][2][l] * inv_r;
          src[4] = -(u * c.s[4][0][l] + v * c.s[4][1][l] + w * c.s[4][2][l]) - g * p * div;
          const double qv[nvar] = {r, u, v, w, p};
          for (int d = 0; d < ndim; ++d)
            for (int iv = 0; iv < nvar; ++iv) {
              // The time-advanced centre is shared by both faces of a direction. With value 1,
              // slope 0.4 and no source, the low face gets 0.8 and the high face 1.2.
              const double centre = qv[iv] + h[d] * src[iv];
              const double half_slope = 0.5 * c.s[iv][d][l];
              double ql = centre - half_slope, qh = centre + half_slope;
              if (iv == 0) {
                // A face density below the floor falls back to the cell's density.
                ql = ql < smallr ? r : ql;
                qh = qh < smallr ? r : qh;
              }
              c.lo[d][iv][l] = ql;
              c.hi[d][iv][l] = qh;
            }
        }
      });
}

// One sweep: a row of Riemann problems for each of the 12 face positions along `dir`.
void cmpflxm(const FaceState& high, const FaceState& low, int dir, RiemannSolver solver,
             double lambda, FaceFlux& face_flux, FaceDualFlux& face_dual_flux, int ngrid,
             UnsplitWork& work) {
  // Momentum variables normal to the faces and across them. Column c of the states and of the
  // fluxes 1..5 holds variable column_var[c] (density, normal, pressure or energy, first and
  // second transverse).
  static constexpr int normal[ndim] = {2, 3, 4};
  static constexpr int first_transverse[ndim] = {3, 2, 2};
  static constexpr int second_transverse[ndim] = {4, 4, 3};
  // The solver sees each direction as if it were the first. For dir = 2 the columns hold variables
  // 1, 3, 5, 2, 4, and the same table puts the fluxes back in their usual places.
  const int column_var[nvar] = {1, normal[dir - 1], 5, first_transverse[dir - 1],
                                second_transverse[dir - 1]};
  RiemannState& left = work.riemann_left;
  RiemannState& right = work.riemann_right;
  RiemannFlux& flux = work.riemann_flux;
  // The sweep direction gets one more face than cells: dir = 1 runs i over 1..3 and j, k over
  // 1..2, hence 3 * 2 * 2 = 12 faces.
  const int di = dir == 1, dj = dir == 2, dk = dir == 3;
  for (int k = 1; k <= 2 + dk; ++k)
    for (int j = 1; j <= 2 + dj; ++j)
      for (int i = 1; i <= 2 + di; ++i) {
        // Face (i, j, k) lies between cell (i, j, k) - e_dir (left) and cell (i, j, k) (right).
        for (int c = 0; c < nvar; ++c) {
          const double* ql = high.at(1, i - di, j - dj, k - dk, column_var[c], dir);
          const double* qr = low.at(1, i, j, k, column_var[c], dir);
          double* sl = left.at(1, c + 1);
          double* sr = right.at(1, c + 1);
          ORVANE_SLOT_LOOP
          for (int l = 0; l < ngrid; ++l) {
            sl[l] = ql[l];
            sr[l] = qr[l];
          }
        }
        solver(left, right, flux, ngrid);
        for (int c = 0; c < nvar; ++c) {
          const double* f = flux.at(1, c + 1);
          double* out = face_flux.at(1, i, j, k, column_var[c], dir);
          ORVANE_SLOT_LOOP
          for (int l = 0; l < ngrid; ++l) out[l] = lambda * f[l];
        }
        // Column 2 is the normal velocity, whose mean over the two sides is stored as the face
        // velocity. Sides of 1 and 3 with lambda = 0.1 give 0.2.
        const double* ul = left.at(1, 2);
        const double* ur = right.at(1, 2);
        const double* fe = flux.at(1, nvar + 1);
        double* velocity = face_dual_flux.at(1, i, j, k, 1, dir);
        double* internal = face_dual_flux.at(1, i, j, k, 2, dir);
        ORVANE_SLOT_LOOP
        for (int l = 0; l < ngrid; ++l) {
          velocity[l] = lambda * (0.5 * (ul[l] + ur[l]));
          internal[l] = lambda * fe[l];
        }
      }
}

}  // namespace

void trace3d(const StencilPrim& stencil_prim, FaceState& face_state_high, FaceState& face_state_low,
             double dx, double dy, double dz, double dt, int ngrid) {
  CellSlopes& dq = unsplit_work().cell_slopes;
  // The limiter is chosen once here and passed on as a type, so the loops over cells and slots
  // don't test slope_type.
  with_slope_limiter(slope_type, [&](auto limiter) {
    trace3d_with<decltype(limiter)>(stencil_prim, face_state_high, face_state_low, dx, dy, dz, dt,
                                    ngrid, dq);
  });
}

void unsplit(const StencilColumns& stencil_state, const StencilGravity& stencil_gravity,
             FaceFlux& face_flux, FaceDualFlux& face_dual_flux, double dx, double dy, double dz,
             double dt, int ngrid) {
  // An empty batch leaves both flux arrays untouched.
  if (ngrid <= 0) return;
  UnsplitWork& work = unsplit_work();
  const RiemannSolver solver = riemann_solver(riemann);

  // The caller must have filled the state at least at these cells, since the conversion reads each
  // of them.
  ctoprim(stencil_state, work.stencil_prim, stencil_gravity, dt, ngrid, kernel_stencil_cells());

  if (same_text(scheme, "muscl"))
    trace3d(work.stencil_prim, work.face_state_high, work.face_state_low, dx, dy, dz, dt, ngrid);
  else if (same_text(scheme, "plmde"))
    tracexyz(work.stencil_prim, work.face_state_high, work.face_state_low, dx, dy, dz, dt, ngrid);
  else
    kernel_stop("Error: unknown scheme, the hydro solver accepts muscl or plmde");

  // Checked before the sweeps, which call the solver through this pointer.
  if (!solver) kernel_stop("unknown Riemann solver");
  const double lambda = dt / dx;
  for (int dir = 1; dir <= ndim; ++dir)
    cmpflxm(work.face_state_high, work.face_state_low, dir, solver, lambda, face_flux,
            face_dual_flux, ngrid, work);

  // Comes after the sweeps because they assign face_flux and would overwrite a diffusive part
  // added earlier. The corner divergence has to be computed before consup reads it.
  if (difmag > 0.0) {
    cmpdivu(work.stencil_prim, work.corner_divergence, dx, dy, dz, ngrid);
    consup(stencil_state, face_flux, work.corner_divergence, dt, ngrid);
  }
}

}  // namespace orvane
