// Shared state of the sink particles: the sink table, held whole and identical on every process
// (slots 1..nsink live, nsinkmax slots in all), with its work arrays. init_sink allocates every
// array once; each routine that changes the table does the same work on every process, or sums
// its per-process part with a reduction. Per-level arrays run over levels 1..nlevelmax; the
// indices are (sink, component, level).
#pragma once

#include <cstdint>

#include "support/farray.hpp"

namespace orvane {

// ---- The table proper (the columns of the sink table file) ---------------------------------
inline FArray<std::int32_t, 1> sink_id;  // identity, unique over the run
inline FArray<double, 1> msink;          // mass; a sink is live while it is > 0
inline FArray<double, 2> sink_pos;       // (sink, 1..3): position, code length (0..boxlen)
inline FArray<double, 2> vsink;          // velocity
inline FArray<double, 2> sink_lmom;      // angular momentum
inline FArray<double, 1> sink_tform;     // birth time
inline FArray<double, 1> acc_rate;       // Bondi accretion rate
inline FArray<double, 1> del_mass;       // mass accreted since the last feedback event
inline FArray<double, 1> rho_gas, sink_cs2, etherm;  // accretion-zone gas averages
inline FArray<double, 2> sink_vgas;                  // accretion-zone gas velocity
inline FArray<double, 1> mbh;            // black-hole mass
inline FArray<double, 1> dmfsink;        // accreted mass not yet turned into stellar objects
inline FArray<double, 3> sink_vel_level, sink_vel_level_old;  // velocity seen by each level's clouds

// ---- Accretion rates and zone state ---------------------------------------------------------
inline FArray<double, 1> sink_mdot;      // adopted accretion rate of the sink
inline FArray<double, 1> bh_bondi_rate;  // Bondi rate with the black-hole mass
inline FArray<double, 1> bh_mdot;        // adopted rate of the black hole
inline FArray<double, 1> sink_vol_gas;   // summed volume weight of the accretion zone
inline FArray<std::int8_t, 1> agn_blast_ok;  // the accumulated mass may heat the zone

// ---- Forces and motion ----------------------------------------------------------------------
inline FArray<std::int8_t, 1> sink_direct_force;  // gravity summed directly, not through clouds
inline FArray<double, 2> sink_force_total;  // acceleration of the last kick
inline FArray<double, 2> sink_force, sink_force_local;  // gas pull of one level: sum, this process
inline FArray<double, 3> sink_force_level;  // acceleration from each level
inline FArray<double, 2> sink_sink_acc;     // pull of the other direct-force sinks
inline FArray<double, 1> sink_density_level;  // (level): densest direct-force sink seen from it
inline FArray<double, 1> msink_overlap;     // own mass plus the masses of close live sinks
inline FArray<double, 1> msink_saved;       // copy of msink taken by the sink creation step
inline FArray<double, 1> sink_descent_speed;  // speed of the last potential-descent step
inline FArray<double, 2> sink_pos_prev;     // positions before the last drift
inline FArray<double, 3> sink_drift_level;  // displacement the clouds of each level still owe
inline FArray<std::int8_t, 1> sink_newborn;  // made in the current coarse step
inline FArray<std::int32_t, 1> sink_sort_index;  // permutation of a sort on sink_sort_key
inline FArray<double, 1> sink_sort_key;

// ---- Staging of new sinks and accretion gains: per-process part (_local) and its sum ----------
inline FArray<double, 1> msink_gain_local, msink_gain, mbh_gain_local, mbh_gain;
inline FArray<double, 1> dmfsink_gain_local, dmfsink_gain, del_mass_gain_local, del_mass_gain;
inline FArray<double, 2> sink_dx_gain_local, sink_dx_gain, sink_dp_gain_local, sink_dp_gain;
inline FArray<double, 2> sink_dl_gain_local, sink_dl_gain;
inline FArray<double, 1> sink_mark_local, sink_mark;  // 1.0 in a slot created in this step
inline FArray<std::int32_t, 1> sink_id_new_local, sink_id_new;
inline FArray<double, 1> sink_tform_new_local, sink_tform_new;
inline FArray<std::int8_t, 1> sink_newborn_new_local, sink_newborn_new;

// ---- Accretion-zone sums of one level, and per level ----------------------------------------
inline FArray<double, 1> acczone_vol_local, acczone_mass_local, acczone_eth_local;
inline FArray<double, 1> acczone_vol, acczone_mass, acczone_eth;
inline FArray<double, 2> acczone_mom_local, acczone_mom;  // (sink, 1..3)
inline FArray<double, 2> acczone_vol_level, acczone_mass_level, acczone_eth_level;  // (sink, level)
inline FArray<double, 3> acczone_mom_level;  // (sink, level, 1..3)

// ---- Scalars --------------------------------------------------------------------------------
inline std::int32_t sink_id_counter = 0;  // the last identity handed out
inline std::int32_t sink_level_last = 0;  // level of the previous update_sink
inline std::int32_t ncloud_sink = 0;      // cloud particles of one sink
inline std::int32_t ncloud_sink_massive = 0;  // of them, those that carry mass
inline double sink_softening = 0.0;       // Plummer softening of the sink forces, code length

}  // namespace orvane
