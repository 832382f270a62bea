// processes: 1 2 4
// The multigrid solve of a level on 1, 2 and 4 processes and 1 and 4 threads: periodic
// uniform levels against the exact solutions of the 7-point operator (a sine and white noise)
// and against the continuum, the reduction of the error per V-cycle, and the end of the solve.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane::test {
namespace {

const RefineRule uniform = [](int, double, double, double) { return false; };
constexpr double fourpi = 12.5663706;

class Multigrid : public testing::Test {
 protected:
  void TearDown() override { release_gravity_mesh(); }
};

// Values of a level less their mean.
std::vector<double> without_mean(const std::vector<CellValue>& cells) {
  double mean = 0.0;
  for (const CellValue& c : cells) mean += c.v;
  mean /= static_cast<double>(cells.size());
  std::vector<double> v;
  for (const CellValue& c : cells) v.push_back(c.v - mean);
  return v;
}

// The exact solution of the periodic 7-point operator on an n^3 lattice of spacing h for the
// source s (x fastest), by a direct discrete Fourier transform, axis by axis.
std::vector<double> discrete_solution(const std::vector<double>& s, int n, double h) {
  using C = std::complex<double>;
  std::vector<C> a(s.begin(), s.end());
  auto transform = [&](int sign) {
    for (int axis = 0; axis < 3; ++axis) {
      const int stride = axis == 0 ? 1 : axis == 1 ? n : n * n;
      std::vector<C> line(n), out(n);
      for (int base = 0; base < n * n * n; ++base) {
        if ((base / stride) % n != 0) continue;
        for (int k = 0; k < n; ++k) line[k] = a[base + k * stride];
        for (int k = 0; k < n; ++k) {
          C sum = 0.0;
          for (int j = 0; j < n; ++j) sum += line[j] * std::polar(1.0, sign * 2.0 * M_PI * k * j / n);
          out[k] = sum;
        }
        for (int k = 0; k < n; ++k) a[base + k * stride] = out[k];
      }
    }
  };
  transform(-1);
  for (int k = 0; k < n * n * n; ++k) {
    const int kk[3] = {k % n, (k / n) % n, k / (n * n)};
    double lambda = 0.0;
    for (int d = 0; d < 3; ++d) lambda += 4.0 * std::pow(std::sin(M_PI * kk[d] / n), 2) / (h * h);
    a[k] = k == 0 ? 0.0 : -a[k] / lambda;
  }
  transform(1);
  std::vector<double> phi(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) phi[k] = a[k].real() / (n * n * n);
  return phi;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

// A periodic uniform level whose source is the given field, solved to epsilon 1e-10.
std::vector<double> solve_uniform(int level, int threads, const Field& source,
                                  std::vector<double>& step_errors) {
  set_threads(threads);
  build_gravity_mesh(level, level, 4 * (1 << (3 * (level - 1))) / 3 + 2000, uniform);
  epsilon = 1e-10;
  set_own_cells(rho, level, source);
  mean_density = 1.0;
  verbose_solve(level, 1, step_errors);
  return without_mean(level_values(phi, level));
}

const Field sine = [](const double x[3]) { return 1.0 + 0.1 * std::sin(2.0 * M_PI * x[0]); };

// Level 5 on 1 and 4 threads against the solution of the operator; levels 3 to 5 against the
// continuum, relative to the amplitude (the discrete solution is the continuum one times
// (pi h)^2 / sin^2(pi h)).
TEST_F(Multigrid, SineOnUniformLevelsIsTheExactSolutionOfTheOperator) {
  std::vector<double> continuum_error;
  for (const auto& [level, threads] : std::vector<std::pair<int, int>>{{5, 1}, {3, 4}, {4, 4}, {5, 4}}) {
    SCOPED_TRACE(testing::Message() << "level " << level << ", " << threads << " threads");
    std::vector<double> errors;
    const std::vector<double> got = solve_uniform(level, threads, sine, errors);
    const std::vector<CellValue> cells = level_values(phi, level);
    const double h = std::ldexp(1.0, -level);
    std::vector<CellValue> exact = cells, continuum = cells;
    for (CellValue& c : exact)
      c.v = -fourpi * 0.1 * std::sin(2.0 * M_PI * c.x[0]) * h * h / (4.0 * std::pow(std::sin(M_PI * h), 2));
    for (CellValue& c : continuum) c.v = -fourpi * 0.1 * std::sin(2.0 * M_PI * c.x[0]) / (4.0 * M_PI * M_PI);
    double amplitude = 0.0;
    for (const CellValue& c : continuum) amplitude = std::max(amplitude, std::abs(c.v));
    if (threads == 4) continuum_error.push_back(max_difference(got, without_mean(continuum)) / amplitude);
    if (level < 5) {
      release_gravity_mesh();
      continue;
    }
    EXPECT_LT(max_difference(got, without_mean(exact)), 1e-8);
    // At least a factor 10 per cycle, and the solve ends at the first cycle below epsilon.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_LT(errors[0], 0.1);
    for (std::size_t k = 1; k < errors.size(); ++k) EXPECT_GT(errors[k - 1] / errors[k], 10.0) << k;
    for (std::size_t k = 0; k + 1 < errors.size(); ++k) EXPECT_GE(errors[k], 1e-10);
    EXPECT_LT(errors.back(), 1e-10);
    EXPECT_EQ(coarsest_mg_level, 1);
    release_gravity_mesh();
  }
  // The error against the continuum falls as h^2: ratios 4.09 and 4.02 between levels 3, 4, 5.
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(continuum_error[k - 1] / continuum_error[k], 4.0, 0.12) << k;
}

TEST_F(Multigrid, WhiteNoiseIsTheFourierSolutionOfTheOperator) {
  const int n = 16;
  std::vector<double> noise(n * n * n);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform01(-1.0, 1.0);
  for (double& v : noise) v = uniform01(random);
  double mean = 0.0;
  for (double v : noise) mean += v / noise.size();
  const Field source = [&](const double x[3]) {
    const int i = int(x[0] * n), j = int(x[1] * n), k = int(x[2] * n);
    return 1.0 + noise[i + n * (j + n * k)] - mean;
  };
  std::vector<double> s(noise.size());
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = fourpi * (noise[k] - mean);
  const std::vector<double> want = discrete_solution(s, n, 1.0 / n);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<double> errors;
    const std::vector<double> got = solve_uniform(4, threads, source, errors);
    EXPECT_LT(max_difference(got, want), 1e-8);
    for (std::size_t k = 1; k < errors.size(); ++k) EXPECT_GT(errors[k - 1] / errors[k], 5.0) << k;
    release_gravity_mesh();
  }
}

// What process 1 prints in a solve without verbose (empty on the other processes).
std::string solve_lines(int level) {
  testing::internal::CaptureStdout();
  multigrid_fine(level, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  return myid == 1 ? out : "";
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A source whose mean the box does not have cannot be solved in a periodic box: every cycle
// leaves the error near 1.
void inconsistent_source() { mean_density = 0.9; }
void consistent_source() { mean_density = 1.0; }

TEST_F(Multigrid, SafeModeSwitchesOnAtASlowCycleAndOffAfterItsCountdown) {
  const std::string on = " CAUTION: Switching ON safe MG mode for level 3\n";
  const std::string off = " CAUTION: Switching OFF safe MG mode for level 3\n";
  const std::string warn = " WARN: Fine multigrid Poisson failed to converge...\n";
  for (int reset : {10, 0}) {
    SCOPED_TRACE(testing::Message() << "mg_safe_mode_reset " << reset);
    build_gravity_mesh(3, 3, 1000, uniform);
    mg_safe_mode_reset = reset;
    set_own_cells(rho, 3, sine);
    inconsistent_source();
    std::string out = solve_lines(3);
    if (myid == 1) {
      EXPECT_EQ(count_of(out, on), 1) << out;
      EXPECT_EQ(count_of(out, "   ==> Level=    3 Step=   10 Error="), 1) << out;
      EXPECT_EQ(out.substr(out.size() - warn.size()), warn) << out;
    }
    EXPECT_EQ(safe_mode(3), 1);
    EXPECT_EQ(solves_left(3), reset);
    consistent_source();
    for (int solve = 1; solve <= 12; ++solve) {
      out = solve_lines(3);
      const bool switches_off = reset == 10 && solve == 10;
      if (myid == 1) {
        EXPECT_EQ(count_of(out, on), 0) << solve;
        EXPECT_EQ(count_of(out, warn), 0) << solve;
        EXPECT_EQ(out.rfind(off, 0) == 0, switches_off) << solve << "\n" << out;
        EXPECT_EQ(count_of(out, off), switches_off ? 1 : 0) << solve;
      }
      EXPECT_EQ(safe_mode(3), reset == 0 || solve < 10 ? 1 : 0) << solve;
    }
    release_gravity_mesh();
  }
}

TEST_F(Multigrid, TheLastAllowedCycleWarnsOnlyWhenItMissedTheTolerance) {
  build_gravity_mesh(3, 3, 1000, uniform);
  set_own_cells(rho, 3, sine);
  consistent_source();
  epsilon = 1e-10;
  std::vector<double> errors;
  verbose_solve(3, 1, errors);
  const int needed = static_cast<int>(errors.size());
  ASSERT_GT(needed, 2);
  const std::string warn = "WARN: Fine multigrid Poisson failed to converge...";
  for (const auto& [maxiter, warns] : std::vector<std::pair<int, bool>>{{1, true}, {needed - 1, true}, {needed, false}}) {
    SCOPED_TRACE(testing::Message() << "mg_maxiter " << maxiter);
    mg_maxiter = maxiter;
    set_own_cells(phi, 3, [](const double*) { return 0.0; });
    const std::string out = verbose_solve(3, 1, errors);
    EXPECT_EQ(static_cast<int>(errors.size()), maxiter);
    if (myid == 1) {
      EXPECT_EQ(count_of(out, warn), warns ? 1 : 0) << out;
      EXPECT_EQ(count_of(out, "   ==> Level=    3 Step=" + std::string(maxiter < 10 ? "    " : "   ") +
                                  std::to_string(maxiter) + " Error="), 1) << out;
      // The last allowed cycle does not switch safe mode on.
      EXPECT_EQ(count_of(out, "CAUTION"), 0) << out;
    }
  }
}

TEST_F(Multigrid, ASourceOfZeroEndsAfterOneCycleWithErrorZero) {
  build_gravity_mesh(3, 3, 1000, uniform);
  set_own_cells(rho, 3, [](const double*) { return 1.0; });
  consistent_source();
  std::vector<double> errors;
  const std::string out = verbose_solve(3, 1, errors);
  EXPECT_EQ(errors, std::vector<double>{0.0});
  if (myid == 1) {
    EXPECT_EQ(out, "   ==> Level=    3 Step=    1 Error= 0.000E+00\n");
  }
  for (const CellValue& c : level_values(phi, 3)) EXPECT_EQ(c.v, 0.0);
}

}  // namespace
}  // namespace orvane::test
