// The settings of QUIST_PARAMS that the gas deposited from disc-generator particles uses (the
// group is read with the rest of it in run/read_quist_params.cpp).
#pragma once

#include <cstdint>

namespace orvane {

inline bool amr_struct;        // nearest-grid-point deposit (else cloud-in-cell)
// The gas that fills the box outside the discs: density (H/cc), T/mu in kelvin, metallicity.
inline double ig_rho, ig_t2, ig_metal;
// Cell mask: variable (0 = none), range and particle type; refused by this build, whose fluid
// has no passive variable to hold it.
inline std::int32_t ic_mask_ivar;
inline double ic_mask_min, ic_mask_max;
inline std::int32_t ic_mask_ptype;

}  // namespace orvane
