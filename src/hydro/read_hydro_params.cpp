#include "amr/amr_commons.hpp"
#include "amr/read_group.hpp"
#include "hydro/hydro_parameters.hpp"

namespace orvane {

// The fluid groups are not read by this version yet: their per-level settings keep their
// defaults and the base mesh is one cell across the box. A file that holds one of the groups
// is refused rather than silently ignored.
void read_hydro_params(const NamelistFile& file, bool& ok) {
  initfile.fill("");
  x_refine.fill(0.0);
  y_refine.fill(0.0);
  z_refine.fill(0.0);
  r_refine.fill(-1.0);
  a_refine.fill(1.0);
  b_refine.fill(1.0);
  exp_refine.fill(2.0);
  m_refine.fill(-1.0);
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  has_boundaries = false;
  for (const char* group : {"INIT_PARAMS", "HYDRO_PARAMS", "REFINE_PARAMS", "BOUNDARY_PARAMS",
                            "COOLING_PARAMS", "FEEDBACK_PARAMS", "SF_PARAMS", "UNITS_PARAMS",
                            "PHYSICS_PARAMS"})
    if (group_present(file, group))
      namelist_error(std::string("The group &") + group + " is not read by this version yet",
                     ok);
}

}  // namespace orvane
