// Shared state of the run: process identity and the parameter file.
#pragma once

#include <cstdint>
#include <string>

#include "amr/amr_parameters.hpp"
#include "support/farray.hpp"

namespace orvane {

inline std::int32_t myid = 0;  // this process, 1..ncpu (MPI rank + 1)
inline std::int32_t ncpu = 0;  // processes of the job
inline std::int32_t nthr = 1;  // threads of this process (1 in the build without threads)

inline std::string namelist_path;  // the parameter file named on the command line

// Prints one free-format log line ("<blank>text") on process 1 only.
void print_root(const std::string& text);

// ---- Time and cosmology -------------------------------------------------------------------
// Set by init_time (fresh start) or read back from the mesh snapshot (restart), then advanced by
// the time step. In cosmological runs `t` is the conformal time tau (dtau = dt/a^2, units of
// 1/H0, 0 today, negative before) and `aexp`, `expansion_rate`, `proper_time` are looked up from
// it in the Friedmann tables; without cosmology `aexp` = 1 and `proper_time` = `t`.
inline double t = 0.0;               // simulation time
inline double aexp = 1.0;            // expansion factor
inline double expansion_rate = 0.0;  // (da/dtau)/a at the current epoch
inline double proper_time = 0.0;     // proper time of the current epoch (units of 1/H0)
inline double t2_start = 0.0;        // T/mu (K) of the gas at the start epoch (cosmological runs)

// Cosmological parameters: from the initial-condition headers on a fresh start, from the mesh
// snapshot on a restart. `omega_k` = 1 - (`omega_m` + `omega_l`).
inline double omega_m = 1.0, omega_l = 0.0, omega_k = 0.0;
inline double h0 = 1.0;          // Hubble constant in km s^-1 Mpc^-1
inline double boxlen_ini = 1.0;  // comoving box size in h^-1 Mpc

// Friedmann tables, entries 0..frw_n: sample 0 is today, the last lies just below `aexp_ini`;
// expansion factor, (da/dtau)/a, conformal time and proper time per sample.
inline std::int32_t frw_n = 1000;
inline FArray<double, 1> frw_aexp, frw_hexp, frw_tau, frw_t;

// Geometry of the initial-condition grid of every level, from the grafic headers: grid size,
// cell size and offsets (Mpc in cosmological runs, the file's own unit otherwise), the
// expansion factor of the level's files, the growth factor from that epoch to the start epoch
// and the velocity factor of the epoch (element 1: the start epoch's, in units of H0).
inline FixedArray<std::int32_t, MAXLEVEL> n1, n2, n3;
inline FixedArray<double, MAXLEVEL> dxini, xoff1, xoff2, xoff3, astart;
inline FixedArray<double, MAXLEVEL> dfact(1.0), vfact;
inline std::int32_t ic_levelmax = 0;  // finest level with initial-condition files
// ---- end of time and cosmology ------------------------------------------------------------

// ---- Oct-tree mesh ------------------------------------------------------------------------
// Cell index: base cell (i, j, k) is 1 + i + j*nx + k*nx*ny; cell ind (1..8, x fastest) of grid
// igrid is ncoarse + (ind-1)*ngridmax + igrid. Grid slots are 1..ngridmax, 0 means none.
inline std::int32_t ncoarse = 0;  // base cells: nx*ny*nz

// Per cell. flag1 and flag2 have the null cell 0, kept at 0.
inline FArray<std::int32_t, 1> son;          // child grid, 0 = leaf
inline FArray<std::int32_t, 1> flag1;        // refinement flag
inline FArray<std::int32_t, 1> flag2;        // authorisation and scratch flag
inline FArray<std::int32_t, 1> cpu_map;      // owner process
inline FArray<std::int32_t, 1> new_cpu_map;  // owner after the next load balance (and two other roles)
inline FArray<double, 1> cell_key;           // ordering-key scratch of the load balancer

// Per grid.
inline FArray<double, 2> xg;                 // (igrid, 1..3): centre in base-cell units
inline FArray<std::int32_t, 1> father;       // parent cell
inline FArray<std::int32_t, 2> nbor;         // (igrid, 1..6): face neighbours of the parent cell
inline FArray<std::int32_t, 1> grid_next, grid_prev;
// With poisson: the grid's place in the multigrid hierarchy of its level. Outside a solve 0 for
// an own grid and minus the grid's number at its owner for a ghost grid (set by build_comm);
// during a solve the position of a member grid in its list (>= 1).
inline FArray<std::int32_t, 1> mg_lookup;

// Grid lists: per (process, level), per (boundary region, level), and the free list (a queue:
// slots are taken at free_head and returned at free_tail).
inline FArray<std::int32_t, 2> level_head, level_tail, level_count;  // (1..ncpu, 1..nlevelmax)
inline FArray<std::int32_t, 2> bnd_head, bnd_tail, bnd_count;        // (1..MAXBOUND, 1..nlevelmax)
inline std::int32_t free_head = 0, free_tail = 0, free_count = 0;
inline std::int32_t used_grids = 0;      // slots in use after the last creation
inline std::int32_t used_grids_max = 0;  // its maximum over all processes
inline std::int32_t ngrid_in_use = 0;    // slots in use after the last compaction

// level_stats(1..10, level): row 1 grids of the level over all processes (0 = empty everywhere),
// row 2 the smallest and row 3 the largest number on one process, row 4 row 1 / ncpu.
inline FArray<std::int32_t, 2> level_stats;

// Time steps of each level.
inline FixedArray<double, MAXLEVEL> level_dt, level_dt_prev;

// Phases in which the grid operations behave differently.
inline std::int32_t init_refine_phase = 0;  // the initial mesh is being built
inline std::int32_t balance_phase = 0;      // the load balancer builds grids on their new owners
inline std::int32_t shrink_phase = 0;       // the load balancer removes grids no longer needed

// A list of grids with its exchange buffers (8*ngrid values of one component each).
struct Communicator {
  std::int32_t ngrid = 0;
  std::int32_t npart_comm = 0;
  FArray<std::int32_t, 1> igrid;  // 1..ngrid
  FArray<std::int32_t, 1> f;      // 1..8*ngrid
  FArray<double, 1> u;            // 1..8*ngrid
};
inline FArray<Communicator, 1> active;     // (level): own grids
inline FArray<Communicator, 2> emission;   // (process, level): own grids held there as ghosts
inline FArray<Communicator, 2> reception;  // (process, level): ghost grids owned there
inline FArray<Communicator, 2> bnd_grids;  // (region, level): grids of a boundary region

// The grids of level `ilevel` listed for process `icpu`: this process's own grids when icpu is
// this process, else the ghost grids that process owns.
inline const Communicator& grid_list(int icpu, int ilevel) {
  return icpu == myid ? active(ilevel) : reception(icpu, ilevel);
}

// Index of the cell `ind` (1..8) of grid `igrid`.
inline std::int32_t cell_index(int ind, std::int32_t igrid) {
  return ncoarse + (ind - 1) * ngridmax + igrid;
}
// ---- end of oct-tree mesh -----------------------------------------------------------------

// ---- Run progress -----------------------------------------------------------------------
inline std::int32_t nstep_coarse = 0;       // coarse steps done
inline std::int32_t nstep_coarse_prev = 0;  // nstep_coarse when the current coarse step was acknowledged
inline std::int32_t nstep_fine = 0;         // fine steps done (time advances)
// Set by a restart from a snapshot of a coarse step > 0: the first time update of the restarted
// run acknowledges that coarse step, as the uninterrupted run does after writing the snapshot,
// although nstep_coarse_prev already equals nstep_coarse (which keeps the snapshot unwritten).
inline bool restart_step_pending = false;
// The level count of the restart snapshot's mesh file (0 on a fresh start): the fluid, gravity
// and particle files of the snapshot must hold these levels.
inline std::int32_t nlevelmax_restart = 0;

// Energies of the current coarse step, summed by the solvers, and the references of the
// conservation diagnostics (stored in the mesh snapshot).
inline double epot_total = 0.0, ekin_total = 0.0, eint_total = 0.0;
inline double energy_ref = 0.0;     // reference total energy
inline double mass_sum_initial = 0.0;  // reference total gas mass, set at the first diagnostic
inline double epot_integral = 0.0;  // integral of the potential energy over ln a
inline double epot_prev = 0.0;      // potential energy of the previous coarse step
inline double aexp_prev = 1.0;      // expansion factor of the previous coarse step
inline double mean_density = 0.0;   // mean source density of the gravity solver (stored in the mesh snapshot)
inline double trestart = 0.0;       // t at which the run restarted from a snapshot, 0 on a fresh start

// Snapshot schedule: the number of the next snapshot, the schedule entry it answers, and the
// requests of the wall-clock budget.
inline std::int32_t output_number = 1;  // the next snapshot
inline std::int32_t output_index = 1;
inline bool output_written = false;   // a snapshot was written: the next summary is printed
inline bool output_request = false;   // a snapshot is asked for at the next snapshot test
inline bool walltime_output = false;  // the wall-clock budget asked for the last snapshot
// ---- end of run progress ------------------------------------------------------------------

}  // namespace orvane
