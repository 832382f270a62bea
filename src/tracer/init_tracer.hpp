// Start-up of the tracer particles. A fresh start seeds each process's tracer stream and makes
// the initial gas tracers, from a feed file on process 1 ('ascii' text, 'binary' or 'binary2')
// handed to the owners of their positions, or in place from the gas of the own leaf cells
// ('inplace'); a restart takes them from the particle files and re-reads the tracer mass.
//
// Feed files hold positions in box units, [0, 1)^3; the tracers get position x boxlen, identity
// npart_glob + index in the file (in file order), family 0, level levelmin, mass tracer_mass.
#pragma once

#include <cstdint>

namespace orvane {

// Seed of the tracer streams; 0 takes the generator's built-in default.
constexpr std::int32_t tracer_seed_param = 0;

// Particles of all processes before the tracers being made: the loaders number from it.
inline std::int32_t npart_glob = 0;

// Fresh start: seeds tracer_seed, makes the initial tracers as tracer_feed_fmt says, and turns
// the tracer term of the load-balance cost off. Collective.
void init_tracer();
// Restart: takes tracer_mass from a 'binary' feed file when it is negative and logs it.
// Collective.
void read_tracer_mass();

// The loaders of init_tracer (collective; tracers appended after npart).
void load_tracers();                 // 'ascii'
void load_tracers_bin(int version);  // 'binary' (1) and 'binary2' (2): header, then below
void load_tracers_bin_v1(std::int32_t n);
void load_tracers_bin_v2(std::int32_t n);
void load_tracers_inplace();  // 'inplace'

// Appends a gas tracer at `x` with identity `id` and level `level` after slot `counter`,
// stopping the run when the store is full (`name_process` adds this process's number).
void append_tracer(std::int32_t& counter, const double x[3], std::int32_t id, int level,
                   bool name_process);

}  // namespace orvane
