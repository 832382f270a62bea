/*
 * Keeps one table of function pointers per kind of mesh event and calls the filled entries in slot
 * order. Subsystems fill the tables through the register functions, and the mesh triggers them
 * through the run functions, which pass their arguments on unchanged. The tables are shared by the
 * whole process and have no lock, so they must not change while a run function may be reading
 * them.
 */
#include "amr/mesh_steps.hpp"

#include <array>

#include "amr/amr_commons.hpp"

namespace orvane {

namespace {

// The enumerator count comes after the five real slots and so equals their number; a new slot has
// to be placed before it.
constexpr int nslot = static_cast<int>(MeshStepSlot::count);

// Registrations are made at start-up, before any threaded loop; the threaded loops only read.
std::array<NewGridStep, nslot> new_grid_steps{};
std::array<KilledGridStep, nslot> killed_grid_steps{};
std::array<DyingGridStep, nslot> dying_grid_steps{};
std::array<FlagStep, nslot> flag_steps{};

int index(MeshStepSlot slot) { return static_cast<int>(slot); }

}  // namespace

// Passing a null step empties the slot, since the run functions skip null entries.
void register_new_grid_step(MeshStepSlot slot, NewGridStep step) {
  new_grid_steps[index(slot)] = step;
}
void register_killed_grid_step(MeshStepSlot slot, KilledGridStep step) {
  killed_grid_steps[index(slot)] = step;
}
void register_dying_grid_step(MeshStepSlot slot, DyingGridStep step) {
  dying_grid_steps[index(slot)] = step;
}
void register_flag_step(MeshStepSlot slot, FlagStep step) { flag_steps[index(slot)] = step; }

void clear_mesh_steps() {
  new_grid_steps.fill(nullptr);
  killed_grid_steps.fill(nullptr);
  dying_grid_steps.fill(nullptr);
  flag_steps.fill(nullptr);
}

void run_new_grid_steps(const BatchVector<std::int32_t>& ind_grid_son,
                        const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn) {
  for (NewGridStep step : new_grid_steps)
    if (step != nullptr) step(ind_grid_son, ind_cell, ilevel, nn);
}

void run_killed_grid_steps(const BatchVector<std::int32_t>& ind_grid, int nn) {
  for (KilledGridStep step : killed_grid_steps)
    if (step != nullptr) step(ind_grid, nn);
}

void run_dying_grid_steps(const BatchVector<std::int32_t>& ind_cell, int ilevel, int nn) {
  for (DyingGridStep step : dying_grid_steps)
    if (step != nullptr) step(ind_cell, ilevel, nn);
}

void run_flag_steps(int ilevel) {
  for (FlagStep step : flag_steps)
    if (step != nullptr) step(ilevel);
}

bool new_cells_filled_elsewhere() { return balance_phase != 0 || init_refine_phase != 0; }

}  // namespace orvane
