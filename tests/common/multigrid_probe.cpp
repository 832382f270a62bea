// Multigrid solves whose results are compared across process and thread counts:
// "multigrid_probe uniform" solves a periodic uniform level 4 with a noisy source;
// "multigrid_probe patch" solves levels 3, 4 and 5 of a periodic box refined around a dense
// sphere, each finer level from the potential of the one before. Process 1 prints the solver's
// lines and then the potential of every cell of the solved levels in the order of their
// positions, one number per line.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/gravity_fixture.hpp"
#include "poisson/multigrid_fine.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/initialize_mpi.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  initialize_mpi(&argc, &argv);
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  const bool patch = mode == "patch";
  const int lmin = patch ? 3 : 4, lmax = patch ? 5 : 4;
  const test::RefineRule rule = patch ? test::sphere_rule(0.5, 0.5, 0.5, 0.12)
                                      : test::RefineRule([](int, double, double, double) { return false; });
  test::build_gravity_mesh(lmin, lmax, 8000, rule);
  epsilon = 1e-10;
  // A source without symmetry: a dense off-centre sphere on a wavy background, or noise.
  const test::Field source = [patch](const double x[3]) {
    if (patch) {
      const double r = std::hypot(x[0] - 0.52, x[1] - 0.47, x[2] - 0.5);
      return (r < 0.1 ? 10.0 : 1.0) + 0.3 * std::sin(2.0 * M_PI * (x[0] + 2.0 * x[1]));
    }
    const double h = std::sin(x[0] * 12.9898 + x[1] * 78.233 + x[2] * 37.719) * 43758.5453;
    return 1.0 + (h - std::floor(h));
  };
  for (int l = lmin; l <= lmax; ++l) test::set_own_cells(rho, l, source);
  // The mean of the base level, summed in the order of the positions.
  double mean = 0.0;
  const std::vector<test::CellValue> base = test::level_values(rho, lmin);
  for (const test::CellValue& c : base) mean += c.v;
  mean_density = mean / static_cast<double>(base.size());
  for (int l = lmin; l <= lmax; ++l) multigrid_fine(l, 1);
  for (int l = lmin; l <= lmax; ++l)
    for (const test::CellValue& c : test::level_values(phi, l))
      if (myid == 1) std::printf("%.17g\n", c.v);
  test::release_gravity_mesh();
  clean_end();
}
