// The steps registered with the mesh run in slot order whatever the order of registration; a
// slot holds one step of each kind, and clearing forgets them all.
#include <gtest/gtest.h>

#include <string>

#include "amr/mesh_steps.hpp"

namespace orvane {
namespace {

// Exercises the step registry through free functions that append a letter and digits of their
// arguments to one shared string, so a single comparison shows which steps ran, in what order and
// with which arguments. The registrations outlive a test body, so the test clears them before it
// starts and again before it ends.
std::string trace;

void flag_a(int l) { trace += "a" + std::to_string(l); }
void flag_b(int l) { trace += "b" + std::to_string(l); }
void flag_c(int l) { trace += "c" + std::to_string(l); }
void new_hydro(const BatchVector<std::int32_t>& g, const BatchVector<std::int32_t>& c, int l, int n) {
  trace += "H" + std::to_string(g(1)) + std::to_string(c(1)) + std::to_string(l) + std::to_string(n);
}
void new_particles(const BatchVector<std::int32_t>&, const BatchVector<std::int32_t>&, int, int) {
  trace += "P";
}
void killed_hydro(const BatchVector<std::int32_t>& g, int n) {
  trace += "h" + std::to_string(g(1)) + std::to_string(n);
}
void killed_tracers(const BatchVector<std::int32_t>&, int) { trace += "t"; }

TEST(MeshSteps, RunInSlotOrderAndReplaceWithinASlot) {
  clear_mesh_steps();
  register_flag_step(MeshStepSlot::particles, flag_c);
  register_flag_step(MeshStepSlot::hydro, flag_b);
  register_flag_step(MeshStepSlot::run_criteria, flag_a);
  register_new_grid_step(MeshStepSlot::particles, new_particles);
  register_new_grid_step(MeshStepSlot::hydro, new_hydro);
  register_killed_grid_step(MeshStepSlot::tracers, killed_tracers);
  register_killed_grid_step(MeshStepSlot::hydro, killed_hydro);
  BatchVector<std::int32_t> grids, cells;
  grids(1) = 7;
  cells(1) = 3;
  trace.clear();
  run_flag_steps(4);
  run_new_grid_steps(grids, cells, 5, 1);
  run_killed_grid_steps(grids, 2);
  // Flag steps were registered c, b, a but run a, b, c. H7351 is grid 7, cell 3, level argument 5
  // and count 1; h72 is grid 7 and count 2.
  EXPECT_EQ(trace, "a4b4c4H7351Ph72t");

  // The c in the next result comes from the hydro slot, because the null pointer empties the
  // particles slot.
  register_flag_step(MeshStepSlot::hydro, flag_c);  // replaces flag_b
  register_flag_step(MeshStepSlot::particles, nullptr);
  trace.clear();
  run_flag_steps(1);
  EXPECT_EQ(trace, "a1c1");

  clear_mesh_steps();
  trace.clear();
  run_flag_steps(1);
  run_new_grid_steps(grids, cells, 1, 1);
  run_killed_grid_steps(grids, 1);
  EXPECT_EQ(trace, "");
}

}  // namespace
}  // namespace orvane
