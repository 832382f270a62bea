#include "hydro/riemann.hpp"

#include <algorithm>
#include <cmath>

#include "hydro/hydro_parameters.hpp"

namespace orvane {

namespace {

// Columns of one row of states, as plain pointers to the slots.
struct StateColumns {
  const double* rho;
  const double* un;  // normal velocity
  const double* p;
  const double* v;  // first transverse velocity
  const double* w;  // second transverse velocity
  explicit StateColumns(const RiemannState& q)
      : rho(q.at(1, 1)), un(q.at(1, 2)), p(q.at(1, 3)), v(q.at(1, 4)), w(q.at(1, 5)) {}
};

struct FluxColumns {
  double* f[nvar + 1];
  explicit FluxColumns(RiemannFlux& flux) {
    for (int c = 0; c < nvar + 1; ++c) f[c] = flux.at(1, c + 1);
  }
};

// Pressure floor per unit of (floored) density.
inline double pressure_floor_per_density() { return smallc * smallc / gamma; }

// Star state of the two-state solvers, their upwind data, and the sampling of the wave fan
// shared by the "exact" and "acoustic" solvers. Inputs per face: floored densities and
// pressures, raw normal velocities, the sound speeds (acoustic) or W (exact) of both sides,
// and the star pressure and velocity.
struct TwoStateRow {
  double rl[nvector], ul[nvector], pl[nvector], rr[nvector], ur[nvector], pr[nvector];
  double cl[nvector], cr[nvector];  // acoustic: sound speeds
  double wl[nvector], wr[nvector];  // exact: Lagrangian wave speeds at the star pressure
  double pstar[nvector], ustar[nvector];

  // Floored densities and pressures and raw normal velocities of face l.
  void load(const StateColumns& ql, const StateColumns& qr, int l, double smallp) {
    rl[l] = std::max(ql.rho[l], smallr);
    ul[l] = ql.un[l];
    pl[l] = std::max(ql.p[l], rl[l] * smallp);
    rr[l] = std::max(qr.rho[l], smallr);
    ur[l] = qr.un[l];
    pr[l] = std::max(qr.p[l], rr[l] * smallp);
  }
};

template <bool Exact>
void sample_wave_fan(const TwoStateRow& s, const StateColumns& left, const StateColumns& right,
                     RiemannFlux& flux, int n) {
  FluxColumns fc(flux);
  const double gm1 = gamma - 1.0;
  const double inv_gamma = 1.0 / gamma;
  for (int l = 0; l < n; ++l) {
    const double ustar = s.ustar[l], pstar = s.pstar[l];
    const bool from_left = !std::signbit(ustar);
    const double sgn = from_left ? 1.0 : -1.0;
    const double ro = from_left ? s.rl[l] : s.rr[l];
    const double uo = from_left ? s.ul[l] : s.ur[l];
    const double po = from_left ? s.pl[l] : s.pr[l];
    double co, rstar;
    if (Exact) {
      const double wo = from_left ? s.wl[l] : s.wr[l];
      co = std::max(smallc, std::sqrt(std::abs(gamma * po / ro)));
      rstar = (po > pstar) ? ro * std::pow(pstar / po, inv_gamma)
                           : ro / (1.0 + ro * (po - pstar) / (wo * wo));
      rstar = std::max(rstar, smallr);
    } else {
      co = from_left ? s.cl[l] : s.cr[l];
      rstar = std::max(smallr, ro + (pstar - po) / (co * co));
    }
    const double cstar = std::max(smallc, std::sqrt(std::abs(gamma * pstar / rstar)));
    double s_head = co - sgn * uo;
    double s_tail = cstar - sgn * ustar;
    double s_shock;
    if (Exact) {
      const double wo = from_left ? s.wl[l] : s.wr[l];
      s_shock = wo / ro - sgn * uo;
    } else {
      s_shock = std::max(0.5 * (s_tail + s_head), -sgn * ustar);
    }
    if (pstar >= po) s_head = s_tail = s_shock;

    double rho, u, p;
    const bool upwind = Exact ? (s_head <= 0.0) : (s_head < 0.0);
    if (upwind) {
      rho = ro;
      u = uo;
      p = po;
    } else if (s_tail >= 0.0) {
      rho = rstar;
      u = ustar;
      p = pstar;
    } else {
      const double f = s_head / (s_head - s_tail);
      u = f * ustar + (1.0 - f) * uo;
      p = f * pstar + (1.0 - f) * po;
      rho = Exact ? ro * std::pow(p / po, inv_gamma) : f * rstar + (1.0 - f) * ro;
    }
    const double v = from_left ? left.v[l] : right.v[l];
    const double w = from_left ? left.w[l] : right.w[l];
    const double eo = po / (ro * gm1);
    const double mass = rho * u;
    fc.f[0][l] = mass;
    fc.f[1][l] = rho * u * u + p;
    fc.f[2][l] = u * (p / gm1 + 0.5 * rho * (u * u + v * v + w * w) + p);
    fc.f[3][l] = mass * v;
    fc.f[4][l] = mass * w;
    fc.f[5][l] = mass * eo;
  }
}

// Conservative vector U = (rho, rho u, E, rho v, rho w, e) and physical flux
// F = (rho u, rho u u + p, u (E + p), u rho v, u rho w, u e) of one raw state.
struct PhysicalFlux {
  double u[nvar + 1], f[nvar + 1];
  PhysicalFlux(double rho, double un, double p, double v, double w) {
    const double e = p / (gamma - 1.0);
    const double etot = e + 0.5 * rho * (un * un + v * v + w * w);
    u[0] = rho;
    u[1] = rho * un;
    u[2] = etot;
    u[3] = rho * v;
    u[4] = rho * w;
    u[5] = e;
    f[0] = rho * un;
    f[1] = rho * un * un + p;
    f[2] = un * (etot + p);
    f[3] = un * (rho * v);
    f[4] = un * (rho * w);
    f[5] = un * e;
  }
};

// The two sides as the LLF and HLL fluxes use them: the sound speeds of the floored states and
// the conservative vectors and physical fluxes of the raw states.
struct RawSides {
  double cl, cr;
  PhysicalFlux fl, fr;
  RawSides(const StateColumns& ql, const StateColumns& qr, int l, double smallp)
      : cl(floored_sound_speed(ql.rho[l], ql.p[l], smallp)),
        cr(floored_sound_speed(qr.rho[l], qr.p[l], smallp)),
        fl(ql.rho[l], ql.un[l], ql.p[l], ql.v[l], ql.w[l]),
        fr(qr.rho[l], qr.un[l], qr.p[l], qr.v[l], qr.w[l]) {}
  static double floored_sound_speed(double rho, double p, double smallp) {
    const double r = std::max(rho, smallr);
    return std::sqrt(gamma * std::max(p, r * smallp) / r);
  }
};

}  // namespace

void riemann_approx(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n) {
  if (n <= 0) return;
  const StateColumns ql(left), qr(right);
  const double smallp = pressure_floor_per_density();
  const double g = (gamma + 1.0) / (2.0 * gamma);
  TwoStateRow s;
  double kl[nvector], kr[nvector];

  // Floored states, squared Lagrangian sound speeds and the linear first guess.
  for (int l = 0; l < n; ++l) {
    s.load(ql, qr, l, smallp);
    kl[l] = gamma * s.pl[l] * s.rl[l];
    kr[l] = gamma * s.pr[l] * s.rr[l];
    const double wl = std::sqrt(kl[l]), wr = std::sqrt(kr[l]);
    s.pstar[l] =
        std::max(0.0, (wr * s.pl[l] + wl * s.pr[l] + wl * wr * (s.ul[l] - s.ur[l])) / (wl + wr));
  }

  // Newton passes over the faces still open; the open faces stay at the front of the list.
  int open[nvector];
  int nopen = n;
  for (int l = 0; l < n; ++l) open[l] = l;
  const double pconv = smallr * smallp;
  for (int pass = 0; pass < niter_riemann && nopen > 0; ++pass) {
    int still_open = 0;
    for (int m = 0; m < nopen; ++m) {
      const int l = open[m];
      const double p = s.pstar[l];
      const double wl = std::sqrt(kl[l] * (1.0 + g * (p - s.pl[l]) / s.pl[l]));
      const double wr = std::sqrt(kr[l] * (1.0 + g * (p - s.pr[l]) / s.pr[l]));
      const double zl = 2.0 * wl * wl * wl / (wl * wl + kl[l]);
      const double zr = 2.0 * wr * wr * wr / (wr * wr + kr[l]);
      const double ul_star = s.ul[l] - (p - s.pl[l]) / wl;
      const double ur_star = s.ur[l] + (p - s.pr[l]) / wr;
      double dp = (ul_star - ur_star) * zl * zr / (zl + zr);
      if (dp < -p) dp = -p;
      const double pnew = p + dp;
      s.pstar[l] = pnew;
      if (!(std::abs(dp / (pnew + pconv)) <= 1e-6)) open[still_open++] = l;
    }
    nopen = still_open;
  }

  // Wave speeds and velocity at the final star pressure.
  for (int l = 0; l < n; ++l) {
    const double p = s.pstar[l];
    s.wl[l] = std::sqrt(kl[l] * (1.0 + g * (p - s.pl[l]) / s.pl[l]));
    s.wr[l] = std::sqrt(kr[l] * (1.0 + g * (p - s.pr[l]) / s.pr[l]));
    s.ustar[l] = 0.5 * (s.ul[l] + (s.pl[l] - p) / s.wl[l] + s.ur[l] - (s.pr[l] - p) / s.wr[l]);
  }
  sample_wave_fan<true>(s, ql, qr, flux, n);
}

void riemann_acoustic(const RiemannState& left, const RiemannState& right, RiemannFlux& flux,
                      int n) {
  if (n <= 0) return;
  const StateColumns ql(left), qr(right);
  const double smallp = pressure_floor_per_density();
  TwoStateRow s;
  for (int l = 0; l < n; ++l) {
    s.load(ql, qr, l, smallp);
    s.cl[l] = std::sqrt(gamma * s.pl[l] / s.rl[l]);
    s.cr[l] = std::sqrt(gamma * s.pr[l] / s.rr[l]);
    const double wl = s.rl[l] * s.cl[l], wr = s.rr[l] * s.cr[l];
    s.pstar[l] = (wr * s.pl[l] + wl * s.pr[l] + wl * wr * (s.ul[l] - s.ur[l])) / (wl + wr);
    s.ustar[l] = (wl * s.ul[l] + wr * s.ur[l] + (s.pl[l] - s.pr[l])) / (wl + wr);
  }
  sample_wave_fan<false>(s, ql, qr, flux, n);
}

// The fluxes built from the raw states of both sides, LLF and HLL: face by face
// flux = a F_L + b F_R + c (U_R - U_L), with the weights (a, b, c) that `weights` gives from the
// two sides and their normal velocities.
template <typename Weights>
static void raw_state_flux(const RiemannState& left, const RiemannState& right, RiemannFlux& flux,
                           int n, Weights weights) {
  if (n <= 0) return;
  const StateColumns ql(left), qr(right);
  FluxColumns fc(flux);
  const double smallp = pressure_floor_per_density();
  for (int l = 0; l < n; ++l) {
    const RawSides sides(ql, qr, l, smallp);
    double a, b, c;
    weights(sides, ql.un[l], qr.un[l], a, b, c);
    for (int col = 0; col < nvar + 1; ++col)
      fc.f[col][l] =
          a * sides.fl.f[col] + b * sides.fr.f[col] + c * (sides.fr.u[col] - sides.fl.u[col]);
  }
}

void riemann_llf(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n) {
  // flux = (F_L + F_R - c_max (U_R - U_L)) / 2 with the fastest signal speed of the two sides.
  raw_state_flux(left, right, flux, n,
                 [](const RawSides& s, double ul, double ur, double& a, double& b, double& c) {
                   const double cmax = std::max(std::abs(ul) + s.cl, std::abs(ur) + s.cr);
                   a = b = 0.5;
                   c = -0.5 * cmax;
                 });
}

void riemann_hll(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n) {
  // flux = (S_R F_L - S_L F_R + S_R S_L (U_R - U_L)) / (S_R - S_L); the wave speeds clamped at 0
  // give the upwind flux of supersonic faces.
  raw_state_flux(left, right, flux, n,
                 [](const RawSides& s, double ul, double ur, double& a, double& b, double& c) {
                   const double cmax = std::max(s.cl, s.cr);
                   const double sl = std::min(0.0, std::min(ul, ur) - cmax);
                   const double sr = std::max(0.0, std::max(ul, ur) + cmax);
                   const double inv = 1.0 / (sr - sl);
                   a = sr * inv;
                   b = -sl * inv;
                   c = sr * sl * inv;
                 });
}

void riemann_hllc(const RiemannState& left, const RiemannState& right, RiemannFlux& flux, int n) {
  if (n <= 0) return;
  const StateColumns ql(left), qr(right);
  FluxColumns fc(flux);
  const double smallp = pressure_floor_per_density();
  const double gm1 = gamma - 1.0;
  const double smallc2 = smallc * smallc;
  const double g = gamma, rho_floor = smallr;  // locals: the flux stores cannot change them
  ORVANE_SLOT_LOOP
  for (int l = 0; l < n; ++l) {
    const double rl = std::max(ql.rho[l], rho_floor), rr = std::max(qr.rho[l], rho_floor);
    const double ul = ql.un[l], ur = qr.un[l];
    const double pl = std::max(ql.p[l], rl * smallp), pr = std::max(qr.p[l], rr * smallp);
    const double cl = std::sqrt(std::max(g * pl / rl, smallc2));
    const double cr = std::sqrt(std::max(g * pr / rr, smallc2));
    const double cmax = std::max(cl, cr);
    const double sl = std::min(ul, ur) - cmax;
    const double sr = std::max(ul, ur) + cmax;
    // Lagrangian wave speeds, then the star velocity and pressure.
    const double ml = rl * (ul - sl);
    const double mr = rr * (sr - ur);
    const double ustar = (mr * ur + ml * ul + (pl - pr)) / (ml + mr);
    const double pstar = (mr * pl + ml * pr + ml * mr * (ul - ur)) / (ml + mr);
    const double vl = ql.v[l], wl = ql.w[l], vr = qr.v[l], wr = qr.w[l];
    const double el = pl / gm1, er = pr / gm1;
    const double etl = el + 0.5 * rl * (ul * ul + vl * vl + wl * wl);
    const double etr = er + 0.5 * rr * (ur * ur + vr * vr + wr * wr);

    // Both star states are formed and the face's state is selected among the four, so that the
    // loop over the faces has no branch and vectorises (a star state that is not selected may
    // divide by zero; its value is never used).
    const double ql_star = (sl - ul) / (sl - ustar);
    const double qr_star = (sr - ur) / (sr - ustar);
    const double rl_star = rl * ql_star, rr_star = rr * qr_star;
    const double el_star = el * ql_star, er_star = er * qr_star;
    const double etl_star = ((sl - ul) * etl - pl * ul + pstar * ustar) / (sl - ustar);
    const double etr_star = ((sr - ur) * etr - pr * ur + pstar * ustar) / (sr - ustar);
    // Right state, overridden by the right star state, the left star state and the left state
    // in turn where the face lies in them.
    double ro = rr, uo = ur, po = pr, eto = etr, eo = er, vo = vr, wo = wr;
    if (sr > 0.0) ro = rr_star, uo = ustar, po = pstar, eto = etr_star, eo = er_star;
    if (ustar > 0.0) ro = rl_star, uo = ustar, po = pstar, eto = etl_star, eo = el_star, vo = vl, wo = wl;
    if (sl > 0.0) ro = rl, uo = ul, po = pl, eto = etl, eo = el;
    const double mass = ro * uo;
    fc.f[0][l] = mass;
    fc.f[1][l] = mass * uo + po;
    fc.f[2][l] = uo * (eto + po);
    fc.f[3][l] = mass * vo;
    fc.f[4][l] = mass * wo;
    fc.f[5][l] = uo * eo;
  }
}

RiemannSolver riemann_solver(const std::string& name) {
  if (same_text(name, "acoustic")) return riemann_acoustic;
  if (same_text(name, "exact")) return riemann_approx;
  if (same_text(name, "llf")) return riemann_llf;
  if (same_text(name, "hllc")) return riemann_hllc;
  if (same_text(name, "hll")) return riemann_hll;
  return nullptr;
}

}  // namespace orvane
