/*
 * Supplies two parts of the Godunov step: face states predicted by tracing waves through each
 * cell, and a diffusive flux that acts in compression. The predictor chooses a slope limiter,
 * fills the sound speed into the shared work space and then treats each cell once per direction
 * with the same templated kernel. The diffusion works in two stages, corner divergences first and
 * then their average over each face. That second stage adds to the fluxes, so these must already
 * be in place.
 */
#include "hydro/plmde.hpp"

#include <algorithm>
#include <cmath>

#include "hydro/hydro_parameters.hpp"
#include "hydro/slopes.hpp"
#include "hydro/unsplit.hpp"

namespace orvane {

// Covers indices -1 to 4 on each axis, two layers around the grid's own 2x2x2 cells. No floor is
// applied here, so density and pressure must arrive positive; the predictor later divides by this
// speed.
void cmp_sound_speed(const StencilPrim& stencil_prim, StencilScalar& stencil_sound_speed,
                     int ngrid) {
  for (int k = -1; k <= 4; ++k)
    for (int j = -1; j <= 4; ++j)
      for (int i = -1; i <= 4; ++i) {
        const double* r = stencil_prim.at(1, i, j, k, 1);
        const double* p = stencil_prim.at(1, i, j, k, 5);
        double* c = stencil_sound_speed.at(1, i, j, k);
        for (int l = 0; l < ngrid; ++l) c[l] = std::sqrt(gamma * p[l] / r[l]);
      }
}

namespace {

// Face states along direction Dir (0 x, 1 y, 2 z) of one cell, all slots. `q` are the cell's
// primitive columns, `s[var][dir]` its slope columns, `cs` its sound speed.
template <int Dir>
void characteristic_faces(const double* const* q, const double* const (*s)[ndim], const double* cs,
                          double* const* lo, double* const* hi, double lambda, double htrans,
                          int ngrid) {
  // Primitive variable numbers (0-based): density, velocities 1..3, pressure.
  constexpr int n = 1 + Dir;               // normal velocity
  // For Dir = 1 (y) this gives n = 2, e1 = 0, e2 = 2, t1 = 1 and t2 = 3: the normal velocity is
  // column 2, the transverse ones columns 1 and 3.
  constexpr int e1 = Dir == 0 ? 1 : 0;     // first transverse direction
  constexpr int e2 = Dir == 2 ? 1 : 2;     // second transverse direction
  constexpr int t1 = 1 + e1, t2 = 1 + e2;  // the velocities along them
  const double g = gamma;
  ORVANE_SLOT_LOOP
  for (int l = 0; l < ngrid; ++l) {
    const double r = q[0][l], p = q[4][l], c = cs[l];
    const double vel[ndim] = {q[1][l], q[2][l], q[3][l]};
    const double c2 = g * p / r;
    const double inv_r = 1.0 / r;

    // Transverse terms, the same for both faces.
    const double a1 = vel[e1], a2 = vel[e2];
    const double tdiv = s[t1][e1][l] + s[t2][e2][l];
    double tr[nvar];
    tr[0] = -a1 * s[0][e1][l] - a2 * s[0][e2][l] - r * tdiv;
    // Advection acts on all three velocities, but the pressure gradients added below act only on
    // the transverse two. The normal pressure gradient is already carried by the acoustic waves,
    // and adding it here would count it twice.
    for (int m = 1; m <= ndim; ++m) tr[m] = -a1 * s[m][e1][l] - a2 * s[m][e2][l];
    tr[t1] -= s[4][e1][l] * inv_r;
    tr[t2] -= s[4][e2][l] * inv_r;
    tr[4] = -a1 * s[4][e1][l] - a2 * s[4][e2][l] - g * p * tdiv;
    for (int m = 0; m < nvar; ++m) tr[m] *= htrans;

    // Wave strengths of the normal slope.
    const double drho = s[0][Dir][l], dn = s[n][Dir][l], dp = s[4][Dir][l];
    const double dt1 = s[t1][Dir][l], dt2 = s[t2][Dir][l];
    // The strengths are in density units and sum to drho. With r = 1, c = 2, drho = 1, dn = 0.5
    // and dp = 2 they are 0.125, 0.375 and 0.5; then (alpha_p - alpha_m) * c / r returns dn = 0.5
    // and (alpha_p + alpha_m) * c2 returns dp = 2.
    const double alpha_m = 0.5 * (dp / c2 - r * dn / c);
    const double alpha_p = 0.5 * (dp / c2 + r * dn / c);
    const double alpha_0 = drho - dp / c2;

    // Wave speeds: a velocity jump of more than three sound speeds lets all waves move with it.
    const double un = vel[Dir];
    // Only the speeds lose the sound speed; the strengths keep c. With cstar = 0 the three weights
    // coincide, the waves recombine into the full slope, and the cell is simply advected with un.
    const double cstar = std::abs(dn) > 3.0 * c ? 0.0 : c;
    const double sm = un - cstar, sp = un + cstar, s0 = un;
    const double nu_m = sm * lambda, nu_p = sp * lambda, nu_0 = s0 * lambda;

    // Low face: waves of speed <= 0; high face: waves of speed > 0.
    const double wm_lo = sm <= 0.0 ? 0.5 * (-1.0 - nu_m) : 0.0;
    const double wp_lo = sp <= 0.0 ? 0.5 * (-1.0 - nu_p) : 0.0;
    const double w0_lo = s0 <= 0.0 ? 0.5 * (-1.0 - nu_0) : 0.0;
    const double wm_hi = sm > 0.0 ? 0.5 * (1.0 - nu_m) : 0.0;
    const double wp_hi = sp > 0.0 ? 0.5 * (1.0 - nu_p) : 0.0;
    const double w0_hi = s0 > 0.0 ? 0.5 * (1.0 - nu_0) : 0.0;

    const double am_lo = wm_lo * alpha_m, ap_lo = wp_lo * alpha_p, a0_lo = w0_lo * alpha_0;
    const double am_hi = wm_hi * alpha_m, ap_hi = wp_hi * alpha_p, a0_hi = w0_hi * alpha_0;

    // Steep slopes or transverse terms can drive the sum below zero, hence the floor on density.
    lo[0][l] = std::max(smallr, r + ap_lo + am_lo + a0_lo + tr[0]);
    hi[0][l] = std::max(smallr, r + ap_hi + am_hi + a0_hi + tr[0]);
    // The acoustic waves change the normal velocity with opposite signs, and the entropy wave
    // leaves it alone.
    lo[n][l] = un + (ap_lo - am_lo) * c / r + tr[n];
    hi[n][l] = un + (ap_hi - am_hi) * c / r + tr[n];
    // Transverse velocity jumps travel with the flow itself, so they take the weight of the middle
    // wave.
    lo[t1][l] = q[t1][l] + w0_lo * dt1 + tr[t1];
    hi[t1][l] = q[t1][l] + w0_hi * dt1 + tr[t1];
    lo[t2][l] = q[t2][l] + w0_lo * dt2 + tr[t2];
    hi[t2][l] = q[t2][l] + w0_hi * dt2 + tr[t2];
    // The entropy wave carries no pressure jump, so a0 is absent.
    lo[4][l] = p + (ap_lo + am_lo) * c2 + tr[4];
    hi[4][l] = p + (ap_hi + am_hi) * c2 + tr[4];
  }
}

template <typename Limiter>
void tracexyz_with(const StencilPrim& q, const StencilScalar& sound_speed, FaceState& high,
                   FaceState& low, double dx, double dy, double dz, double dt, int ngrid,
                   CellSlopes& dq) {
  // Half a step, because the transverse terms bring the face states to mid-step.
  const double htrans = 0.5 * dt / dx;
  // The low states are passed before the high ones, the reverse of this function's own parameters.
  // Both have the same type, so a swap would compile unnoticed.
  for_each_predicted_cell<Limiter>(
      q, dq, low, high, ngrid, [&](const PredictedCell& c, int i, int j, int k) {
        const double* cs = sound_speed.at(1, i, j, k);
        characteristic_faces<0>(c.q, c.s, cs, c.lo[0], c.hi[0], dt / dx, htrans, ngrid);
        characteristic_faces<1>(c.q, c.s, cs, c.lo[1], c.hi[1], dt / dy, htrans, ngrid);
        characteristic_faces<2>(c.q, c.s, cs, c.lo[2], c.hi[2], dt / dz, htrans, ngrid);
      });
}

}  // namespace

void tracexyz(const StencilPrim& stencil_prim, FaceState& face_state_high,
              FaceState& face_state_low, double dx, double dy, double dz, double dt, int ngrid) {
  UnsplitWork& work = unsplit_work();
  // Turns the run-time slope_type into a limiter type, so the cell loop is instantiated per
  // limiter. The sound speed has to be filled before the trace reads it.
  with_slope_limiter(slope_type, [&](auto limiter) {
    cmp_sound_speed(stencil_prim, work.stencil_sound_speed, ngrid);
    tracexyz_with<decltype(limiter)>(stencil_prim, work.stencil_sound_speed, face_state_high,
                                     face_state_low, dx, dy, dz, dt, ngrid, work.cell_slopes);
  });
}

// Each component is differenced over the four cell pairs that straddle the corner and averaged,
// hence the factor 0.25. If u rises by 0.2 in every pair and dx is 0.1, dux is 0.8, fx is 2.5 and
// the contribution is 2. Corners 1 to 3 read cells 0 to 3.
void cmpdivu(const StencilPrim& stencil_prim, CornerDivergence& corner_divergence, double dx,
             double dy, double dz, int ngrid) {
  const double fx = 0.25 / dx, fy = 0.25 / dy, fz = 0.25 / dz;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        // Velocity component `var` of the eight cells around the corner: c(a, b, e) is the
        // cell (i - 1 + a, j - 1 + b, k - 1 + e).
        auto cell = [&](int var, int a, int b, int e) {
          return stencil_prim.at(1, i - 1 + a, j - 1 + b, k - 1 + e, var);
        };
        const double* u[2][2][2];
        const double* v[2][2][2];
        const double* w[2][2][2];
        for (int e = 0; e < 2; ++e)
          for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
              u[a][b][e] = cell(2, a, b, e);
              v[a][b][e] = cell(3, a, b, e);
              w[a][b][e] = cell(4, a, b, e);
            }
        double* div = corner_divergence.at(1, i, j, k);
        ORVANE_SLOT_LOOP
        for (int l = 0; l < ngrid; ++l) {
          const double dux = (u[1][0][0][l] + u[1][1][0][l] + u[1][0][1][l] + u[1][1][1][l]) -
                             (u[0][0][0][l] + u[0][1][0][l] + u[0][0][1][l] + u[0][1][1][l]);
          const double dvy = (v[0][1][0][l] + v[1][1][0][l] + v[0][1][1][l] + v[1][1][1][l]) -
                             (v[0][0][0][l] + v[1][0][0][l] + v[0][0][1][l] + v[1][0][1][l]);
          const double dwz = (w[0][0][1][l] + w[1][0][1][l] + w[0][1][1][l] + w[1][1][1][l]) -
                             (w[0][0][0][l] + w[1][0][0][l] + w[0][1][0][l] + w[1][1][0][l]);
          div[l] = fx * dux + fy * dvy + fz * dwz;
        }
      }
}

// Call it after cmpdivu and once the fluxes are computed, since it only increments them. Face i
// lies between cells i-1 and i along dir.
void consup(const StencilColumns& stencil_state, FaceFlux& face_flux,
            const CornerDivergence& corner_divergence, double dt, int ngrid) {
  for (int dir = 1; dir <= ndim; ++dir) {
    // Unit offsets along the direction and along the two directions across the faces.
    int e[ndim] = {0, 0, 0}, t1[ndim] = {0, 0, 0}, t2[ndim] = {0, 0, 0};
    e[dir - 1] = 1;
    // For dir = 2 the face spans x (t1) and z (t2); for dir = 3 it spans x and y.
    t1[dir == 1 ? 1 : 0] = 1;
    t2[dir == 3 ? 1 : 2] = 1;
    // Two cells have three faces along dir and two positions across it, so 12 faces are visited
    // per direction, and the corner offsets reach index 3 at most.
    for (int k = 1; k <= 2 + e[2]; ++k)
      for (int j = 1; j <= 2 + e[1]; ++j)
        for (int i = 1; i <= 2 + e[0]; ++i) {
          const double* d00 = corner_divergence.at(1, i, j, k);
          const double* d10 = corner_divergence.at(1, i + t1[0], j + t1[1], k + t1[2]);
          const double* d01 = corner_divergence.at(1, i + t2[0], j + t2[1], k + t2[2]);
          const double* d11 =
              corner_divergence.at(1, i + t1[0] + t2[0], j + t1[1] + t2[1], k + t1[2] + t2[2]);
          double coef[nvector];
          ORVANE_SLOT_LOOP
          for (int l = 0; l < ngrid; ++l) {
            const double div = 0.25 * (d00[l] + d10[l] + d01[l] + d11[l]);
            // Expansion gives 0. With dt = 0.1, difmag = 0.1 and div = -2 the factor is -0.02;
            // values 1 below and 3 above then add -0.04, a flux from the larger value to the
            // smaller. One factor serves all variables of the face.
            coef[l] = dt * (difmag * std::min(0.0, div));
          }
          for (int ivar = 1; ivar <= nvar; ++ivar) {
            const double* above = stencil_state.at(1, i, j, k, ivar);
            const double* below = stencil_state.at(1, i - e[0], j - e[1], k - e[2], ivar);
            double* f = face_flux.at(1, i, j, k, ivar, dir);
            ORVANE_SLOT_LOOP
            for (int l = 0; l < ngrid; ++l) f[l] += coef[l] * (above[l] - below[l]);
          }
        }
  }
}

}  // namespace orvane
