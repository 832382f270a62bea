// A test harness for the Godunov kernel: a uniform box of cells, periodic or outflow along each
// axis, tiled into grids of 2x2x2 cells. Every step gathers the 6x6x6 stencils of batches of up
// to 32 grids, calls the kernel and adds the face fluxes to the cells, as the level update does
// on a uniform mesh.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "hydro/courant.hpp"
#include "hydro/hydro_kernel_types.hpp"
#include "hydro/unsplit.hpp"

namespace orvane {
namespace harness {

struct Primitive {
  double rho, u, v, w, p;
};

class Box {
 public:
  // n cells along each axis (even), cell size dx; periodic or outflow (zero gradient) per axis.
  Box(std::array<int, 3> n, double dx, std::array<bool, 3> periodic)
      : n_(n),
        dx_(dx),
        periodic_(periodic),
        u_(5 * std::size_t(n[0]) * n[1] * n[2], 0.0),
        g_{0.0, 0.0, 0.0} {}

  int n(int d) const { return n_[d]; }
  double dx() const { return dx_; }
  double& u(int ix, int iy, int iz, int v) { return u_[index(ix, iy, iz, v)]; }
  double u(int ix, int iy, int iz, int v) const { return u_[index(ix, iy, iz, v)]; }
  void set_gravity(double gx, double gy, double gz) { g_ = {gx, gy, gz}; }

  void set(int ix, int iy, int iz, const Primitive& q, double gamma) {
    u(ix, iy, iz, 1) = q.rho;
    u(ix, iy, iz, 2) = q.rho * q.u;
    u(ix, iy, iz, 3) = q.rho * q.v;
    u(ix, iy, iz, 4) = q.rho * q.w;
    u(ix, iy, iz, 5) = q.p / (gamma - 1.0) + 0.5 * q.rho * (q.u * q.u + q.v * q.v + q.w * q.w);
  }

  // Sets every cell from its centre (x, y, z), the box starting at 0.
  template <typename F>
  void set_all(F profile, double gamma) {
    for (int iz = 0; iz < n_[2]; ++iz)
      for (int iy = 0; iy < n_[1]; ++iy)
        for (int ix = 0; ix < n_[0]; ++ix)
          set(ix, iy, iz, profile((ix + 0.5) * dx_, (iy + 0.5) * dx_, (iz + 0.5) * dx_), gamma);
  }

  // The Courant step of all cells, through cmpdt on lists of 32 cells.
  double courant_step() const {
    CellState state;
    CellAccel accel;
    double dt = std::numeric_limits<double>::infinity();
    int m = 0;
    auto flush = [&] {
      if (m > 0) dt = std::min(dt, cmpdt(state, accel, dx_, m));
      m = 0;
    };
    for (int iz = 0; iz < n_[2]; ++iz)
      for (int iy = 0; iy < n_[1]; ++iy)
        for (int ix = 0; ix < n_[0]; ++ix) {
          ++m;
          for (int v = 1; v <= 5; ++v) state(m, v) = u(ix, iy, iz, v);
          for (int d = 1; d <= 3; ++d) accel(m, d) = g_[d - 1];
          if (m == nvector) flush();
        }
    flush();
    return dt;
  }

  // One step of length dt: all grids, in batches of nvector.
  void step(double dt) {
    std::vector<double> unew = u_;
    const int gx = n_[0] / 2, gy = n_[1] / 2, gz = n_[2] / 2;
    const int ngrids = gx * gy * gz;
    int origin[nvector][3];
    for (int first = 0; first < ngrids; first += nvector) {
      const int ngrid = std::min(nvector, ngrids - first);
      for (int s = 0; s < ngrid; ++s) {
        const int g = first + s;
        origin[s][0] = 2 * (g % gx);
        origin[s][1] = 2 * ((g / gx) % gy);
        origin[s][2] = 2 * (g / (gx * gy));
      }
      for (int k = -1; k <= 4; ++k)
        for (int j = -1; j <= 4; ++j)
          for (int i = -1; i <= 4; ++i) {
            double* state[5];
            double* accel[3];
            for (int v = 0; v < 5; ++v) state[v] = stencil_->at(1, i, j, k, v + 1);
            for (int d = 0; d < 3; ++d) accel[d] = gravity_->at(1, i, j, k, d + 1);
            for (int s = 0; s < ngrid; ++s) {
              const std::size_t c =
                  index(wrap(origin[s][0] + i - 1, 0), wrap(origin[s][1] + j - 1, 1),
                        wrap(origin[s][2] + k - 1, 2), 1);
              for (int v = 0; v < 5; ++v) state[v][s] = u_[c + v];
              for (int d = 0; d < 3; ++d) accel[d][s] = g_[d];
            }
          }
      unsplit(*stencil_, *gravity_, *flux_, *dual_, dx_, dx_, dx_, dt, ngrid);
      // Each cell gains the flux through its low face and loses the one through its high face.
      for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q)
          for (int p = 0; p < 2; ++p)
            for (int d = 1; d <= 3; ++d)
              for (int v = 1; v <= 5; ++v) {
                const int c[3] = {1 + p, 1 + q, 1 + r};
                const double* low = flux_->at(1, c[0], c[1], c[2], v, d);
                const double* high =
                    flux_->at(1, c[0] + (d == 1), c[1] + (d == 2), c[2] + (d == 3), v, d);
                for (int s = 0; s < ngrid; ++s)
                  unew[index(origin[s][0] + p, origin[s][1] + q, origin[s][2] + r, v)] +=
                      low[s] - high[s];
              }
    }
    u_ = unew;
  }

  // Advances to time `t_end` with Courant steps; returns the number of steps.
  int run(double t_end) {
    double t = 0.0;
    int steps = 0;
    while (t < t_end) {
      const double dt = std::min(courant_step(), t_end - t);
      step(dt);
      t += dt;
      ++steps;
    }
    return steps;
  }

  double total(int v) const {
    double sum = 0.0;
    for (int iz = 0; iz < n_[2]; ++iz)
      for (int iy = 0; iy < n_[1]; ++iy)
        for (int ix = 0; ix < n_[0]; ++ix) sum += u(ix, iy, iz, v);
    return sum;
  }

 private:
  std::size_t index(int ix, int iy, int iz, int v) const {
    return std::size_t(v - 1) + 5 * (ix + std::size_t(n_[0]) * (iy + std::size_t(n_[1]) * iz));
  }
  int wrap(int c, int d) const {
    if (periodic_[d]) return (c % n_[d] + n_[d]) % n_[d];
    return std::clamp(c, 0, n_[d] - 1);
  }

  std::array<int, 3> n_;
  double dx_;
  std::array<bool, 3> periodic_;
  std::vector<double> u_;
  std::array<double, 3> g_;
  std::unique_ptr<StencilState> stencil_ = std::make_unique<StencilState>("stencil_state");
  std::unique_ptr<StencilGravity> gravity_ = std::make_unique<StencilGravity>("stencil_gravity");
  std::unique_ptr<FaceFlux> flux_ = std::make_unique<FaceFlux>("face_flux");
  std::unique_ptr<FaceDualFlux> dual_ = std::make_unique<FaceDualFlux>("face_dual_flux");
};

// Exact solution of a one-dimensional Riemann problem of an ideal gas: the density at x/t = s.
class ExactRiemann {
 public:
  ExactRiemann(Primitive l, Primitive r, double gamma) : l_(l), r_(r), g_(gamma) {
    cl_ = std::sqrt(g_ * l.p / l.rho);
    cr_ = std::sqrt(g_ * r.p / r.rho);
    double lo = 0.0, hi = 10.0 * std::max(l.p, r.p);
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (f(l_, cl_, mid) + f(r_, cr_, mid) + r.u - l.u > 0.0 ? hi : lo) = mid;
    }
    ps_ = 0.5 * (lo + hi);
    us_ = 0.5 * (l.u + r.u) + 0.5 * (f(r_, cr_, ps_) - f(l_, cl_, ps_));
  }
  double star_pressure() const { return ps_; }

  double density(double s) const {
    const bool left = s < us_;
    const Primitive& k = left ? l_ : r_;
    const double c = left ? cl_ : cr_;
    const double sg = left ? -1.0 : 1.0;  // direction of the wave away from the contact
    const double gm = (g_ - 1.0) / (g_ + 1.0);
    if (ps_ > k.p) {
      // Shock.
      const double speed =
          k.u + sg * c * std::sqrt((g_ + 1.0) / (2.0 * g_) * ps_ / k.p + (g_ - 1.0) / (2.0 * g_));
      const bool beyond = left ? s < speed : s > speed;
      return beyond ? k.rho : k.rho * (ps_ / k.p + gm) / (gm * ps_ / k.p + 1.0);
    }
    // Rarefaction.
    const double cs = c * std::pow(ps_ / k.p, (g_ - 1.0) / (2.0 * g_));
    const double head = k.u + sg * c, tail = us_ + sg * cs;
    if (left ? s < head : s > head) return k.rho;
    if (left ? s > tail : s < tail) return k.rho * std::pow(ps_ / k.p, 1.0 / g_);
    const double factor = 2.0 / (g_ + 1.0) - sg * (g_ - 1.0) / ((g_ + 1.0) * c) * (k.u - s);
    return k.rho * std::pow(factor, 2.0 / (g_ - 1.0));
  }

 private:
  double f(const Primitive& k, double c, double p) const {
    if (p > k.p) {
      const double a = 2.0 / ((g_ + 1.0) * k.rho), b = (g_ - 1.0) / (g_ + 1.0) * k.p;
      return (p - k.p) * std::sqrt(a / (p + b));
    }
    return 2.0 * c / (g_ - 1.0) * (std::pow(p / k.p, (g_ - 1.0) / (2.0 * g_)) - 1.0);
  }
  Primitive l_, r_;
  double g_, cl_, cr_, ps_, us_;
};

}  // namespace harness
}  // namespace orvane
