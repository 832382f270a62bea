// processes: 2 4
// The exchange of the tracer face fluxes after the fluid step of a level: the fluid step assigns
// the fluxes of the level's own cells, and the tracer moves of the level and of the coarser
// level beside it read them in ghost cells too. The forward exchange on the level gives every
// ghost its owner's values and leaves the owners alone; the accumulating exchange followed by the
// forward exchange on the coarser level (the order first written down for it) adds stale ghost
// values into the coarser owners and leaves the level's ghosts stale.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/boundary_hydro.hpp"
#include "hydro/hydro_commons.hpp"

namespace orvane::test {
namespace {

// A value of cell c and face f that every process computes alike from the cell's place.
double flux_of(std::int32_t c, int f) {
  int level;
  double x[3];
  cell_geometry(c, level, x);
  return f + 10.0 * level + 100.0 * x[0] + 1000.0 * x[1] + 10000.0 * x[2];
}

// Owner values assigned on the own cells of levels 3 and 4, a stale value in every ghost.
void assign() {
  for (int l = 3; l <= 4; ++l)
    for (int p = 1; p <= ncpu; ++p)
      for_level_cells(l, p != myid, [&](std::int32_t c) {
        for (int f = 1; f <= twondim; ++f)
          tracer_flux(c, f) = cpu_map(c) == myid ? flux_of(c, f) : -7.0;
      });
}

// Counts, over the cells of level l, ghosts that differ from their owner's value and owners
// that differ from what was assigned, over all processes.
void faults(int l, long& stale_ghosts, long& changed_owners) {
  long g = 0, o = 0;
  for_level_cells(l, false, [&](std::int32_t c) {
    for (int f = 1; f <= twondim; ++f) {
      if (tracer_flux(c, f) == flux_of(c, f)) continue;
      (cpu_map(c) == myid ? o : g)++;
    }
  });
  MPI_Allreduce(&g, &stale_ghosts, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&o, &changed_owners, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
}

TEST(TracerFluxExchange, ForwardOnTheLevelMakesGhostsEqualOwners) {
  set_mesh_params(3, 4, 8000);
  build_mesh(sphere_rule(0.5, 0.5, 0.5, 0.3));
  const std::int64_t ncell = ncoarse + 8 * static_cast<std::int64_t>(ngridmax);
  tracer_flux.allocate1({ncell, twondim}, "tracer_flux", 0.0);
  long stale, changed, ghosts = 0;
  for_level_cells(4, false, [&](std::int32_t c) { ghosts += cpu_map(c) != myid; });
  long all_ghosts = 0;
  MPI_Allreduce(&ghosts, &all_ghosts, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  ASSERT_GT(all_ghosts, 0);

  // The order first written down: accumulate and forward on the coarser level.
  assign();
  for (int f = 1; f <= twondim; ++f) {
    make_virtual_reverse_column(tracer_flux, f, 3);
    make_virtual_fine_column(tracer_flux, f, 3);
  }
  faults(4, stale, changed);
  EXPECT_GT(stale, 0);  // the level's ghosts keep stale values
  faults(3, stale, changed);
  EXPECT_GT(changed, 0);  // stale ghosts were added into the coarser owners

  // The order built: forward on the level that the fluid step wrote.
  assign();
  for (int f = 1; f <= twondim; ++f) make_virtual_fine_column(tracer_flux, f, 4);
  faults(4, stale, changed);
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(changed, 0);
  faults(3, stale, changed);
  EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace orvane::test
