// The parameter file: the start-up output, the command line, every parameter group in its fixed
// order, the restart number and the move of the per-level arrays to their levels.
#pragma once

#include <string>

#include "support/namelist.hpp"

namespace orvane {

void read_params(int argc, char** argv);

// Group readers of the run control; each clears `ok` on a bad group or a failed check.
void read_run_params(const NamelistFile& file, bool& ok);
void read_amr_params(const NamelistFile& file, bool& ok);
// npartmax from nparttot when it is not given, once every group has set pic; pic without any
// particle slot is an error of the namelist.
void size_particle_store(bool& ok);
void read_output_params(const NamelistFile& file, bool& ok);

// Every group after RUN_PARAMS, in the fixed order of the parameter file reader: mesh, output,
// movie, light cone, tracer, Poisson, the fluid groups and the disc generator.
void read_groups(const NamelistFile& file, bool& ok);
// The groups of the sinks and the clump finder, read once every other group was good: their
// thresholds derive from the fluid settings, and each of their errors stops the run.
void read_sink_and_clump_groups(const NamelistFile& file);

// Built-in defaults of each group, set before the group is read.
void run_params_defaults();
void amr_params_defaults();
void output_params_defaults();

// The restart search: lowers `n` to the nearest snapshot at or below it that has an info file
// (relative to `directory`); false when there is none.
bool find_restart(int& n, const std::string& directory = ".");

// Moves element i of every per-level array to level levelmin+i-1 and sets the levels below
// levelmin to their fixed values.
void shift_level_arrays();

// The start-up output of process 1: banner, process and solver lines, build information.
void print_startup();

}  // namespace orvane
