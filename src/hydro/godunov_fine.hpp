// The fluid update of one level: the work state of the step (set_unew), the Godunov fluxes of
// the level's grids added to it with the corrections of coarser cells at level boundaries
// (godunov_fine), the gravity and pressure-work sources, and the copy back into
// the state (set_uold, with the dual-energy switch).
#pragma once

#include <cstdint>
#include <vector>

#include "hydro/hydro_kernel_types.hpp"
#include "hydro/stencil_gather.hpp"
#include "support/batch_array.hpp"

namespace orvane {

// unew = uold on the level's own cells, 0 on its ghost cells; the dual-energy and feedback work
// arrays prepared under their switches. No MPI call.
void set_unew(int ilevel);

// Adds the face fluxes of the level's own grids to unew of their cells and, at faces next to a
// coarser leaf cell, to unew of that cell (own or ghost). Nothing when `static` is set. No MPI
// call; the caller then runs the reverse exchange of unew on the level.
void godunov_fine(int ilevel);

// uold = unew on the level's own cells; with pressure_fix the total energy falls back to the
// advected internal energy where the conservative one is below the truncation estimate.
void set_uold(int ilevel);

// Half a time step of the acceleration on the momenta and the total energy of unew on the
// level's own cells, weighted by the density at the start of the step (poisson).
void add_gravity_source_terms(int ilevel);

// Pressure work -P div(v) on eint_adv of the level's own cells (pressure_fix).
void add_pdv_source_terms(int ilevel);

// Batch work arrays of the level update, one set per thread, made on the thread's first call.
// A flux correction of a coarser leaf cell beside a batch's grids: the value to add and where.
struct CoarseCorrection {
  double* target;
  double value;
};

struct GodunovWork {
  StencilState stencil_state{"stencil_state"};
  // What the kernel reads: the columns of stencil_state, or of uold where the gather left them.
  StencilColumns stencil_columns{stencil_state};
  StencilGravity stencil_gravity{"stencil_gravity"};
  StencilRefined stencil_refined{"stencil_refined"};
  FaceFlux face_flux{"face_flux"};
  FaceDualFlux face_dual_flux{"face_dual_flux"};
  GatherWork gather;
  bool gravity_gathered = false;  // stencil_gravity holds accelerations of an earlier batch
  // The corrections of the coarser cells beside the batch, in the order they were computed.
  std::vector<CoarseCorrection> coarse_corrections;
  GodunovWork() {
    stencil_gravity.fill(0.0);
    stencil_refined.fill(0);
  }
};
GodunovWork& godunov_work();

// The update of one batch: the grids ind_grid(1..ngrid) of `ilevel`: the gather of their
// stencils, the kernel, and the addition of the face fluxes.
void godfine1(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel, GodunovWork& work);

// The parts of godfine1 before and after the kernel. gather_batch_stencils fills the stencils of
// work (prolongating leaf neighbours on a refined mesh), the state to be read through
// work.stencil_columns; add_batch_fluxes adds work's face fluxes
// (the tracer fluxes first, the faces beside refined cells cleared) to unew of the grids' cells,
// and appends to work.coarse_corrections those of the coarser leaf cells beside them, which a
// coarser cell may receive from several batches: godunov_fine adds them after all batches, in
// batch order, so that the sums do not depend on which thread took which batch.
void gather_batch_stencils(const BatchVector<std::int32_t>& ind_grid, int ngrid, int ilevel,
                           GodunovWork& work);
void add_batch_fluxes(const BatchVector<std::int32_t>& ind_grid, int ngrid, GodunovWork& work);

}  // namespace orvane
