// The snapshot driver: whether a snapshot is written, its number, the output schedule, its
// directory, and the writers in their order; and the files the driver writes itself
// (namelist.txt, compilation.txt, makefile.txt, patches.txt).
#include "amr/mesh_files.hpp"
#include "run/snapshot.hpp"
#include "support/text.hpp"

#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "buildtexts_values.hpp"
#include "cooling/cooling_module.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "pm/gadget_files.hpp"
#include "pm/output_part.hpp"
#include "poisson/gravity_files.hpp"
#include "run/buildinfo.hpp"
#include "run/timer.hpp"
#include "sink/output_sink.hpp"
#include "starformation/stellar_table.hpp"
#include "support/clean_stop.hpp"
#include "support/file_utils.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"
#include "tracer/tracer_utils.hpp"

namespace orvane {

// ---- Files written by process 1 --------------------------------------------------------------

// Creates (or replaces) a text file with `text` as it stands; stops the run when it cannot.
static void write_text_file(const std::string& filename, const char* text, std::size_t size) {
  std::FILE* f = std::fopen(filename.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok && size > 0) ok = std::fwrite(text, 1, size, f) == size;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::printf(" Error - Could not write %s: %s\n", filename.c_str(), std::strerror(errno));
    clean_stop();
  }
}

const std::string& retained_namelist() {
  static std::string text;
  static bool filled = false;
  if (!filled) {
    std::ifstream in(namelist_path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in || in.bad()) {
      std::printf(" Error - Could not read the parameter file %s for namelist.txt\n",
                  namelist_path.c_str());
      clean_stop();
    }
    text = bytes.str();
    filled = true;
  }
  return text;
}

static void output_namelist(const std::string& filename) {
  const std::string& text = retained_namelist();
  write_text_file(filename, text.data(), text.size());
}

static void output_compilation(const std::string& filename) {
  std::FILE* f = std::fopen(filename.c_str(), "w");
  bool ok = f != nullptr;
  if (ok) write_gitinfo(f);
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::printf(" Error - Could not write %s: %s\n", filename.c_str(), std::strerror(errno));
    clean_stop();
  }
}

static void output_makefile(const std::string& filename) {
  write_text_file(filename, build_makefile_text, sizeof(build_makefile_text) - 1);
}

static void output_patch(const std::string& filename) {
  write_text_file(filename, build_patches_text, sizeof(build_patches_text) - 1);
}

// ---- The driver --------------------------------------------------------------------------------

void dump_all() {
  if ((nstep_coarse == nstep_coarse_prev && nstep_coarse > 0) || (nstep_coarse == 0 && nrestart > 0))
    return;
  if (verbose) std::printf(" Entering dump_all\n");

  if (output_number > max_snapshot_number || output_number < 1) {
    if (myid == 1)
      std::printf(" Error: snapshot %d cannot be written: snapshot numbers have five digits "
                  "(at most %d), and the files of another snapshot would be overwritten\n",
                  output_number, max_snapshot_number);
    clean_stop_all();
  }
  const std::string nchar = title(output_number);
  ++output_number;

  // Scheduled outputs: one entry per snapshot at most; an entry past the list is never reached.
  const double e = exact_output_time ? -1e-10 : 0.0;
  if (output_index >= 1 && output_index <= MAXOUT &&
      (t >= tout(output_index) + e || aexp >= aout(output_index) + e))
    ++output_index;
  // Periodic outputs.
  if (t >= tout_next) tout_next += delta_tout;
  if (aexp >= aout_next) aout_next += delta_aout;
  output_written = true;

  std::string dir = "output_" + nchar + "/";
  if (IOGROUPSIZEREP > 0) {
    // The snapshot directory holds one directory per group of processes: process 1 creates it
    // and every group's directory, so that each process finds its own.
    constexpr int group_size = IOGROUPSIZEREP > 0 ? IOGROUPSIZEREP : 1;
    if (myid == 1) {
      make_snapshot_dir(dir);
      for (int g = 1; g <= (ncpu - 1) / group_size + 1; ++g)
        make_snapshot_dir(dir + "group_" + title(g) + "/");
    }
    dir += "group_" + title((myid - 1) / group_size + 1) + "/";
  }
  create_output_dirs(dir);

  output_header(dir + "header_" + nchar + ".txt");
  if (myid == 1) {
    output_info(dir + "info_" + nchar + ".txt");
    output_makefile(dir + "makefile.txt");
    output_patch(dir + "patches.txt");
    if (cooling && !neq_chem && !cooling_ism) output_cool(dir + "cooling_" + nchar + ".out");
    // In the snapshot directory itself, where the restart reads it back.
    if (sink) output_sink_csv("output_" + nchar + "/sink_" + nchar + ".csv");
    if (stellar) output_stellar_csv("output_" + nchar + "/stellar_" + nchar + ".csv");
    output_namelist(dir + "namelist.txt");
    output_compilation(dir + "compilation.txt");
  }
  backup_amr(dir + "amr_" + nchar + ".out");
  if (hydro) backup_hydro(dir + "hydro_" + nchar + ".out", dir + "hydro_file_descriptor.txt");
  if (pic) {
    if (MC_tracer) refresh_tracer_cells();
    backup_part(dir + "part_" + nchar + ".out", dir + "part_file_descriptor.txt");
  }
  if (poisson) {
    backup_poisson(dir + "grav_" + nchar + ".out");
    // In the snapshot directory itself, where the restart looks for it.
    if (myid == 1) backup_safe_mode("output_" + nchar + "/safe_mode_" + nchar + ".txt");
  }
  if (gadget_output) savegadget(dir + "gsnapshot_" + nchar);
  output_timer(true, dir + "timer_" + nchar + ".txt");
}

}  // namespace orvane
