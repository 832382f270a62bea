// Refinement criteria of the run parameters: the mass criterion (particle mark or gas mass) and
// the passive-variable cut and initial refinement map of the initial mesh, confined to the
// geometric refinement region of each level. Registered with the mesh as the first of the
// refinement criteria that flag_fine runs.
#pragma once

namespace orvane {

// Adds to flag1 the own cells of the level that the criteria select (none on a level the
// resolution cap keeps unrefined). flag_fine refreshes the ghost and boundary copies after all
// criteria have run.
void userflag_fine(int ilevel);

}  // namespace orvane
