// Stellar objects: massive stars drawn from the gas that sinks accrete, kept as records (host
// sink, mass, birth time, lifetime) in a table identical on every process, that explode near
// their sinks once their lifetime has passed. The settings of STELLAR_PARAMS (in code units
// after read_stellar_params, except tsat in K and sn_r_sat in pc) and the table live here.
#pragma once

#include <cstdint>
#include <string>

#include "support/farray.hpp"
#include "support/namelist.hpp"

namespace orvane {

// ---- STELLAR_PARAMS ------------------------------------------------------------------------
inline std::int32_t nstellarmax = 0;   // capacity of the table; 0 or less switches stellar off
inline double stellar_msink_th = 0.0;  // accreted sink mass that makes one object
inline bool sn_direct = false;         // new objects get lifetime 0
inline double imf_index = 0.0;         // index of dN/dm ~ m^imf_index, below -1
inline double imf_low = 0.0, imf_high = 0.0;  // mass range of the draws
inline double lt_t0 = 3.26515722;      // lifetime law t0 exp(a (ln(m0/m))^b)
inline double lt_m0 = 148.158972;
inline double lt_a = 0.23840797;
inline double lt_b = 2.20522946;
inline double hii_t = 0.0;             // read and converted, no other use
inline std::int32_t feedback_photon_group = -1;  // read, no other use
inline bool sn_feedback_sink = false;  // the objects explode
inline std::string stellar_strategy = "local";  // "local" or "global"
constexpr std::size_t stellar_strategy_length = 100;
inline FixedArray<double, 100> mstellarini;  // fixed masses by table position, 0 = drawn
inline double tsat = 1e99;       // cap on the supernova heating temperature (K, T/mu)
inline double vsat = 1e99;       // cap on the supernova velocity
inline double sn_r_sat = 0.0;    // lower bound of the supernova radius (pc) when nonzero
inline double sn_p_ref = 4e43;   // momentum of one supernova
inline double sn_e_ref = 1e51;   // energy of one supernova
inline double vdisp = 1.0;       // drift speed of an object away from its sink
inline bool stellar_info = true;  // print the table after every creation pass

// ---- The table: slots 1..stellar_count live, in creation order ----------------------------
inline FArray<std::int32_t, 1> stellar_id;  // sink_id of the host sink
inline FArray<double, 1> mstellar;          // mass
inline FArray<double, 1> stellar_tform;     // birth time t
inline FArray<double, 1> stellar_tlife;     // lifetime
inline std::int32_t stellar_count = 0;

void stellar_params_defaults();

// Reads and checks STELLAR_PARAMS and converts its settings to code units; a group with
// nstellarmax <= 0, or no group (nstellarmax keeps 0), switches stellar off with a line saying
// so. A bad setting stops every process (status 2) with a line naming it.
void read_stellar_params(const NamelistFile& file);

}  // namespace orvane
