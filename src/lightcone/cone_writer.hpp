// The files of one light cone of one coarse step: the gate, the directory <stem>NNNNN/ (NNNNN
// the coarse step), and per process with entries a record file <stem>NNNNN.outCCCCC (header
// ncpu, 65536, particles held; then blocks of 65536 entries and one shorter block, each entry a
// position over the box size, a velocity and optionally three carried values in the cone
// frame, and its redshift) with its five-line summary <stem>NNNNN.outCCCCC.txt. Shared by the
// particle cone and the galaxy cone of the mock galaxies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lightcone/cone_selection.hpp"

namespace orvane {

// Orientation of the cone axis, degrees.
constexpr double theta_cone = 25.0, phi_cone = 17.0;
// Entries per block of the cone files.
constexpr std::int32_t cone_nstride = 65536;

// The shell of this coarse step, from the redshift now to that of the previous coarse step, seen
// from the centre of the box (box_mpc = boxlen_ini / h), with the cone of LIGHTCONE_PARAMS.
ConeShell step_cone_shell();

// add(pos, vel, extra, n): a batch of n objects (three values each, positions in Mpc from the
// corner of the box) whose images in the shell join the cone in selection order.
using ConeBatch = std::function<void(const double* pos, const double* vel, const double* extra, int n)>;

// Writes the cone of this coarse step with the objects that visit(shell, add) hands over. Does
// nothing for the first two coarse steps, when the previous coarse step's redshift lies beyond
// zmax_cone, or when the redshift has not changed (no cosmology). A block holds 10 records
// (x', v_x', carried value 1, y', v_y', value 2, z', v_z', value 3, redshift) when `carried`,
// else 7 (the same without the carried values). With `verbose` every process prints
// `verbose_label`, its rank and its number of entries. Collective (directory creation).
void write_cone_step(const std::string& stem, bool carried, const std::string& verbose_label,
                     const std::function<void(const ConeShell&, const ConeBatch&)>& visit);

}  // namespace orvane
