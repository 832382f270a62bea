// The five Riemann solvers on one table of cases: consistency, mirror symmetry, upwinding of
// supersonic faces, the stationary contact, the star state of the "exact" solver, near-vacuum
// states and states below the floors.
#include "hydro/riemann.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "hydro/hydro_parameters.hpp"
#include "kernel_settings.hpp"

namespace orvane {
namespace {

// A primitive state in the column order of the solvers.
struct State {
  double rho, u, p, v, w;
};

struct Flux {
  double f[6];
};

struct Solver {
  const char* name;
  RiemannSolver solve;
};

const Solver solvers[] = {{"exact", riemann_approx},
                          {"acoustic", riemann_acoustic},
                          {"llf", riemann_llf},
                          {"hll", riemann_hll},
                          {"hllc", riemann_hllc}};

// The physical flux of a state.
Flux physical_flux(const State& s) {
  const double e = s.p / (gamma - 1.0);
  const double etot = e + 0.5 * s.rho * (s.u * s.u + s.v * s.v + s.w * s.w);
  const double m = s.rho * s.u;
  return {{m, m * s.u + s.p, s.u * (etot + s.p), m * s.v, m * s.w, s.u * e}};
}

// Solves the problems left[i] | right[i] together in one row.
std::vector<Flux> solve_row(RiemannSolver solve, const std::vector<State>& left,
                            const std::vector<State>& right) {
  RiemannState ql, qr;
  RiemannFlux flux;
  const int n = static_cast<int>(left.size());
  for (int i = 0; i < n; ++i) {
    const State* s[2] = {&left[i], &right[i]};
    RiemannState* q[2] = {&ql, &qr};
    for (int side = 0; side < 2; ++side) {
      (*q[side])(i + 1, 1) = s[side]->rho;
      (*q[side])(i + 1, 2) = s[side]->u;
      (*q[side])(i + 1, 3) = s[side]->p;
      (*q[side])(i + 1, 4) = s[side]->v;
      (*q[side])(i + 1, 5) = s[side]->w;
    }
  }
  solve(ql, qr, flux, n);
  std::vector<Flux> out(n);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 6; ++c) out[i].f[c] = flux(i + 1, c + 1);
  return out;
}

Flux solve_one(RiemannSolver solve, const State& left, const State& right) {
  return solve_row(solve, {left}, {right})[0];
}

// The same problem seen from the other side: sides swapped, normal velocities negated.
State mirrored(const State& s) { return {s.rho, -s.u, s.p, s.v, s.w}; }

struct Case {
  const char* name;
  State left, right;
};

const Case cases[] = {
    {"equal states", {1.2, 0.3, 0.8, -0.4, 0.25}, {1.2, 0.3, 0.8, -0.4, 0.25}},
    {"at rest, equal density", {1.0, 0.0, 1.0, 0.0, 0.0}, {1.0, 0.0, 1.0, 0.0, 0.0}},
    {"stationary contact", {1.0, 0.0, 1.0, 0.5, -0.2}, {0.125, 0.0, 1.0, -0.3, 0.1}},
    {"Sod", {1.0, 0.0, 1.0, 0.0, 0.0}, {0.125, 0.0, 0.1, 0.0, 0.0}},
    {"Sod with transverse flow", {1.0, 0.0, 1.0, 0.7, 0.1}, {0.125, 0.0, 0.1, -0.2, 0.4}},
    {"supersonic towards +x", {1.0, 3.0, 1.0, 0.1, 0.2}, {0.5, 3.5, 0.6, -0.1, 0.0}},
    {"supersonic towards -x", {0.5, -3.5, 0.6, -0.1, 0.0}, {1.0, -3.0, 1.0, 0.1, 0.2}},
    {"strong shock", {1.0, 0.0, 1000.0, 0.0, 0.0}, {1.0, 0.0, 0.01, 0.0, 0.0}},
    {"colliding streams", {1.0, 2.0, 0.5, 0.3, 0.0}, {0.8, -1.5, 0.4, 0.0, -0.3}},
    {"rushing apart, near vacuum", {1.0, -4.0, 0.4, 0.0, 0.0}, {1.0, 4.0, 0.4, 0.0, 0.0}},
    {"rushing apart, unequal", {1.0, -3.0, 0.4, 0.2, 0.0}, {0.3, 5.0, 0.1, 0.0, 0.1}},
    {"below the floors", {1e-12, 0.5, 1e-30, 0.1, 0.1}, {1e-12, 0.5, 1e-30, 0.1, 0.1}},
    {"one side below the floors", {1.0, 0.2, 1.0, 0.0, 0.0}, {1e-13, -0.1, 0.0, 0.0, 0.0}},
};

class Riemann : public testing::Test {
 protected:
  void SetUp() override { use_kernel_defaults(); }
  void TearDown() override { use_kernel_defaults(); }
};

double scale_of(const Flux& a) {
  double s = 0.0;
  for (double v : a.f) s = std::max(s, std::abs(v));
  return s;
}

TEST_F(Riemann, EveryCaseGivesFiniteFluxesAndIsMirrorSymmetric) {
  for (const Solver& solver : solvers)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(solver.name) + ": " + c.name);
      const Flux f = solve_one(solver.solve, c.left, c.right);
      const Flux m = solve_one(solver.solve, mirrored(c.right), mirrored(c.left));
      const double tol = 1e-13 * std::max(1.0, scale_of(f));
      // Mass, energy, transverse momenta and internal energy change sign; the normal momentum
      // flux does not.
      const double sign[6] = {-1, 1, -1, -1, -1, -1};
      for (int col = 0; col < 6; ++col) {
        EXPECT_TRUE(std::isfinite(f.f[col])) << "column " << col + 1;
        EXPECT_NEAR(m.f[col], sign[col] * f.f[col], tol) << "column " << col + 1;
      }
    }
}

TEST_F(Riemann, EqualStatesGiveThePhysicalFlux) {
  const State states[] = {{1.2, 0.3, 0.8, -0.4, 0.25},
                          {0.01, -2.0, 5.0, 1.0, 0.0},
                          {3.0, 0.0, 0.2, 0.0, 0.7},
                          {1.0, 10.0, 1.0, 0.0, 0.0}};
  for (const Solver& solver : solvers)
    for (const State& s : states) {
      SCOPED_TRACE(solver.name);
      const Flux f = solve_one(solver.solve, s, s);
      const Flux want = physical_flux(s);
      for (int col = 0; col < 6; ++col)
        EXPECT_NEAR(f.f[col], want.f[col], 1e-12 * std::max(1.0, scale_of(want)))
            << "column " << col + 1;
    }
}

TEST_F(Riemann, SupersonicFacesTakeTheUpwindFlux) {
  // Every solver but the Lax-Friedrichs flux upwinds completely when both sides move faster
  // than sound in the same direction.
  const Case& right_moving = cases[5];
  const Case& left_moving = cases[6];
  for (const Solver& solver : solvers) {
    if (std::string(solver.name) == "llf") continue;
    SCOPED_TRACE(solver.name);
    const Flux fr = solve_one(solver.solve, right_moving.left, right_moving.right);
    const Flux fl = solve_one(solver.solve, left_moving.left, left_moving.right);
    const Flux up_r = physical_flux(right_moving.left);
    const Flux up_l = physical_flux(left_moving.right);
    for (int col = 0; col < 6; ++col) {
      EXPECT_NEAR(fr.f[col], up_r.f[col], 1e-13 * scale_of(up_r)) << "column " << col + 1;
      EXPECT_NEAR(fl.f[col], up_l.f[col], 1e-13 * scale_of(up_l)) << "column " << col + 1;
    }
  }
  // The Lax-Friedrichs flux keeps its dissipation there.
  const Flux f = solve_one(riemann_llf, right_moving.left, right_moving.right);
  EXPECT_GT(std::abs(f.f[0] - physical_flux(right_moving.left).f[0]), 1e-3);
}

TEST_F(Riemann, StatesAtRestWithEqualPressure) {
  // A stationary contact: the two-state solvers and HLLC carry no mass and only the pressure.
  const Case& contact = cases[2];
  for (const char* name : {"exact", "acoustic", "hllc"}) {
    SCOPED_TRACE(name);
    const Flux f = solve_one(riemann_solver(name), contact.left, contact.right);
    EXPECT_EQ(f.f[0], 0.0);
    EXPECT_NEAR(f.f[1], 1.0, 1e-15);
    EXPECT_EQ(f.f[2], 0.0);
    EXPECT_EQ(f.f[3], 0.0);
    EXPECT_EQ(f.f[4], 0.0);
    EXPECT_EQ(f.f[5], 0.0);
  }
  // HLL and LLF smear the contact.
  EXPECT_GT(std::abs(solve_one(riemann_hll, contact.left, contact.right).f[0]), 1e-2);
  EXPECT_GT(std::abs(solve_one(riemann_llf, contact.left, contact.right).f[0]), 1e-2);
  // With equal densities as well, every solver gives zero mass flux and the pressure.
  for (const Solver& solver : solvers) {
    const Flux f = solve_one(solver.solve, cases[1].left, cases[1].right);
    EXPECT_EQ(f.f[0], 0.0) << solver.name;
    EXPECT_DOUBLE_EQ(f.f[1], 1.0) << solver.name;
  }
}

// The star state of the "exact" solver: both waves treated by the shock relation,
// (p - p_K) / W_K(p) with W_K^2 = gamma p_K rho_K (1 + (gamma+1)/(2 gamma) (p - p_K)/p_K),
// the velocity difference closed by bisection.
struct StarState {
  double p, u;
};

StarState two_shock_star(const State& l, const State& r) {
  auto f = [](const State& s, double p) {
    const double w2 = gamma * s.p * s.rho * (1.0 + (gamma + 1.0) / (2.0 * gamma) * (p - s.p) / s.p);
    return (p - s.p) / std::sqrt(w2);
  };
  double lo = 0.0, hi = 100.0 * std::max(l.p, r.p);
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (f(l, mid) + f(r, mid) + r.u - l.u > 0.0 ? hi : lo) = mid;
  }
  const double p = 0.5 * (lo + hi);
  return {p, 0.5 * (l.u + r.u) + 0.5 * (f(r, p) - f(l, p))};
}

// Flux of the left star state of a problem whose left wave is a rarefaction and whose face
// lies between the rarefaction and the contact.
Flux left_star_flux(const State& l, const StarState& star) {
  const double rho = l.rho * std::pow(star.p / l.p, 1.0 / gamma);
  Flux f = physical_flux({rho, star.u, star.p, l.v, l.w});
  f.f[5] = f.f[0] * l.p / (l.rho * (gamma - 1.0));
  return f;
}

TEST_F(Riemann, ExactSolverGivesTheTwoShockStarStateForSod) {
  const State l{1.0, 0.0, 1.0, 0.0, 0.0}, r{0.125, 0.0, 0.1, 0.0, 0.0};
  const StarState star = two_shock_star(l, r);
  // The two-shock pressure, a little above the true 0.30313 of the rarefaction-shock solution.
  EXPECT_NEAR(star.p, 0.30325, 5e-5);
  EXPECT_GT(star.p, 0.3031 + 1e-4);
  const Flux want = left_star_flux(l, star);
  const Flux f = solve_one(riemann_approx, l, r);
  for (int col = 0; col < 6; ++col)
    EXPECT_NEAR(f.f[col], want.f[col], 1e-9) << "column " << col + 1;
}

TEST_F(Riemann, ExactSolverWithoutIterationsUsesTheClampedLinearGuess) {
  const State l{1.0, 0.0, 1.0, 0.0, 0.0}, r{0.125, 0.0, 0.1, 0.0, 0.0};
  const double wl = std::sqrt(gamma * l.p * l.rho), wr = std::sqrt(gamma * r.p * r.rho);
  StarState guess;
  guess.p = std::max(0.0, (wr * l.p + wl * r.p + wl * wr * (l.u - r.u)) / (wl + wr));
  auto w_at = [](const State& s, double p) {
    return std::sqrt(gamma * s.p * s.rho * (1.0 + (gamma + 1.0) / (2.0 * gamma) * (p - s.p) / s.p));
  };
  guess.u =
      0.5 * (l.u + (l.p - guess.p) / w_at(l, guess.p) + r.u - (r.p - guess.p) / w_at(r, guess.p));
  niter_riemann = 0;
  const Flux f0 = solve_one(riemann_approx, l, r);
  const Flux want = left_star_flux(l, guess);
  for (int col = 0; col < 6; ++col)
    EXPECT_NEAR(f0.f[col], want.f[col], 1e-13) << "column " << col + 1;
  niter_riemann = 10;
  const Flux f10 = solve_one(riemann_approx, l, r);
  EXPECT_GT(std::abs(f10.f[1] - f0.f[1]), 1e-2);
}

TEST_F(Riemann, StatesRushingApart) {
  const Case& apart = cases[9];
  // Linear guess below zero: the "exact" solver starts from 0 and stays at or above it, the
  // "acoustic" solver keeps the negative star pressure.
  const Flux exact = solve_one(riemann_approx, apart.left, apart.right);
  EXPECT_EQ(exact.f[0], 0.0);
  EXPECT_GE(exact.f[1], 0.0);
  EXPECT_LT(exact.f[1], 0.4);
  niter_riemann = 0;
  EXPECT_EQ(solve_one(riemann_approx, apart.left, apart.right).f[1], 0.0);
  niter_riemann = 10;
  const Flux acoustic = solve_one(riemann_acoustic, apart.left, apart.right);
  EXPECT_EQ(acoustic.f[0], 0.0);
  EXPECT_LT(acoustic.f[1], 0.0);
  EXPECT_TRUE(std::isfinite(acoustic.f[2]));
  // The symmetric problem carries no mass with any solver.
  for (const Solver& solver : solvers)
    EXPECT_NEAR(solve_one(solver.solve, apart.left, apart.right).f[0], 0.0, 1e-15) << solver.name;
}

TEST_F(Riemann, StatesBelowTheFloors) {
  // Equal states below the density and pressure floors: LLF and HLL build their fluxes from the
  // raw states (the floors enter their wave speeds only); the others from the floored states.
  const State raw{1e-12, 0.5, 1e-30, 0.1, 0.1};
  const State floored{smallr, 0.5, smallr * smallc * smallc / gamma, 0.1, 0.1};
  const Flux want_raw = physical_flux(raw), want_floored = physical_flux(floored);
  for (const Solver& solver : solvers) {
    SCOPED_TRACE(solver.name);
    const std::string name = solver.name;
    const Flux f = solve_one(solver.solve, raw, raw);
    const Flux& want = (name == "llf" || name == "hll") ? want_raw : want_floored;
    for (int col = 0; col < 6; ++col)
      EXPECT_NEAR(f.f[col], want.f[col], 1e-12 * scale_of(want)) << "column " << col + 1;
    if (name != "llf" && name != "hll") {
      // The floored solvers see the floored state, however far below the floor the input lies.
      const Flux g = solve_one(solver.solve, floored, {0.0, 0.5, -1.0, 0.1, 0.1});
      for (int col = 0; col < 6; ++col) EXPECT_NEAR(g.f[col], f.f[col], 1e-12 * scale_of(f));
    }
  }
}

TEST_F(Riemann, ARowOfProblemsEqualsTheProblemsSolvedOneByOne) {
  // All cases in one row (the "exact" solver iterates only the faces still open, so the rows
  // converge at different passes), checked against single-face calls.
  std::vector<State> left, right;
  for (int i = 0; i < nvector; ++i) {
    const Case& c = cases[i % (sizeof(cases) / sizeof(cases[0]))];
    const bool flip = (i / (sizeof(cases) / sizeof(cases[0]))) % 2 == 1;
    left.push_back(flip ? mirrored(c.right) : c.left);
    right.push_back(flip ? mirrored(c.left) : c.right);
  }
  for (const Solver& solver : solvers) {
    SCOPED_TRACE(solver.name);
    const std::vector<Flux> row = solve_row(solver.solve, left, right);
    for (int i = 0; i < nvector; ++i) {
      const Flux one = solve_one(solver.solve, left[i], right[i]);
      for (int col = 0; col < 6; ++col) EXPECT_EQ(row[i].f[col], one.f[col]) << "face " << i + 1;
    }
  }
}

TEST_F(Riemann, OnlyTheGivenFacesAreWritten) {
  RiemannState ql, qr;
  for (int i = 1; i <= nvector; ++i) {
    ql(i, 1) = qr(i, 1) = 1.0;
    ql(i, 3) = qr(i, 3) = 1.0;
  }
  for (const Solver& solver : solvers) {
    RiemannFlux flux;
    flux.fill(-7.0);
    solver.solve(ql, qr, flux, 0);
    for (int i = 1; i <= nvector; ++i) EXPECT_EQ(flux(i, 1), -7.0) << solver.name;
    solver.solve(ql, qr, flux, 3);
    for (int i = 1; i <= nvector; ++i)
      for (int c = 1; c <= 6; ++c)
        if (i <= 3) {
          EXPECT_NE(flux(i, c), -7.0) << solver.name;
        } else {
          EXPECT_EQ(flux(i, c), -7.0) << solver.name;
        }
  }
}

TEST_F(Riemann, SolverNamesAreBlankPaddedAndCaseSensitive) {
  EXPECT_EQ(riemann_solver("exact"), riemann_approx);
  EXPECT_EQ(riemann_solver("acoustic"), riemann_acoustic);
  EXPECT_EQ(riemann_solver("llf   "), riemann_llf);
  EXPECT_EQ(riemann_solver("hll"), riemann_hll);
  EXPECT_EQ(riemann_solver("hllc      "), riemann_hllc);
  EXPECT_EQ(riemann_solver("LLF"), nullptr);
  EXPECT_EQ(riemann_solver(" llf"), nullptr);
  EXPECT_EQ(riemann_solver("hl"), nullptr);
  EXPECT_EQ(riemann_solver(""), nullptr);
}

}  // namespace
}  // namespace orvane
