/*
 * Drives the start of a run: prints the banner, takes the parameter file and restart number from
 * the command line, reads the groups and leaves the settings ready for use. Process 1 alone
 * examines the arguments and searches for snapshots, then broadcasts the outcome, while each
 * process parses the file itself. Errors in the main groups gather in one flag, which is tested
 * before the readers without such a flag run. Only then are the per-level lists moved to their
 * levels.
 */
#include "run/read_params.hpp"

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/read_group.hpp"
#include "clump/clfind_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "poisson/poisson_parameters.hpp"
#include "run/buildinfo.hpp"
#include "run/quist_commons.hpp"
#include "run/snapshot.hpp"
#include "run/unbuilt_features.hpp"
#include "sink/sink_parameters.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/file_utils.hpp"
#include "support/fortran_format.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

// File names taken from the command line are read into fields of this many characters.
constexpr std::size_t name_length = 80;

static const char* const banner[] = {
    "      ___   ____   /   /    /    /   /  _____  ____   ____     ",
    "     /   /  /   /  /   /   / /   __  /  /          /  /   /    ",
    "     /   /  /   /  /   /  /   /  / / /  /          /  /   /    ",
    "     /   /  ____   /   /  _____  /  __  ____    ___   /   /    ",
    "     /   /  / /     / /   /   /  /   /  /          /  /   /    ",
    "     /   /  /  /    / /   /   /  /   /  /          /  /   /    ",
    "      ___   /   /    /    /   /  /   /  _____  ____   ____     ",
    "                          Version 3.0                          ",
    "    Self-gravitating gas and collisionless matter on an        ",
    "    adaptive oct-tree mesh, MPI and OpenMP parallel            ",
};

void print_startup() {
  if (myid != 1) return;
  for (const char* line : banner) std::printf(" %s\n", line);
  std::printf("\n");
#ifdef ORVANE_THREADED
  std::printf(" Working with nproc = %s and nthr = %s for ndim = %s\n", fmt_i(ncpu, 4).c_str(),
              fmt_i(nthr, 3).c_str(), fmt_i(ndim, 1).c_str());
#else
  std::printf(" Working with nproc = %s for ndim = %s\n", fmt_i(ncpu, 5).c_str(),
              fmt_i(ndim, 1).c_str());
#endif
  std::printf(" Using solver = hydro with nvar = %s\n", fmt_i(nvar, 2).c_str());
  if (IOGROUPSIZE > 0 || IOGROUPSIZECONE > 0 || IOGROUPSIZEREP > 0) {
    std::printf("\n");
    if (IOGROUPSIZE > 0) std::printf(" IOGROUPSIZE= %d\n", IOGROUPSIZE);
    if (IOGROUPSIZECONE > 0) std::printf(" IOGROUPSIZECONE= %d\n", IOGROUPSIZECONE);
    if (IOGROUPSIZEREP > 0) std::printf(" IOGROUPSIZEREP= %d\n", IOGROUPSIZEREP);
    std::printf("\n");
  }
  std::printf("\n");
  write_gitinfo(stdout);
  std::printf("\n");
}

// The length goes first so that the other processes can make room before the characters arrive.
// Both broadcasts are collective: every process must call this at the same point, and what the
// others held in text is overwritten.
static void broadcast_text(std::string& text) {
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(&text[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
}

static void broadcast_int(int& value) { MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD); }

// Every process stops; process 1 prints the reason first.
[[noreturn]] static void stop_all(const std::string& message) {
  print_root(message);
  clean_stop_all();
}

// Loads the parameter file; the reason why it cannot be read, or nothing.
static std::string load_parameter_file(const std::string& path, NamelistFile& file) {
  const std::string fault = file_fault(path, "parameter file");
  if (!fault.empty()) return fault;
  // Cleared so that a value found after a failed load does not stem from an earlier call.
  errno = 0;
  return file.load(path) ? "" : cannot_read(path);
}

// Looks for the info file of snapshot n and counts down until one exists, changing n to the number
// found: a request for 7 with snapshots 3 and 5 present returns true with n=5. If none exists, n
// has counted down to 1 and the result is false. A start at 1 or less is tested just once.
bool find_restart(int& n, const std::string& directory) {
  auto info_exists = [&](int k) {
    const std::string name = "output_" + title(k) + "/info_" + title(k) + ".txt";
    return std::filesystem::exists(std::filesystem::path(directory) / name);
  };
  bool found = info_exists(n);
  while (!found && n > 1) {
    --n;
    found = info_exists(n);
  }
  return found;
}

// Moves lists given from levelmin upward to the levels they describe: with levelmin=7 and
// nlevelmax=10, entries 1 to 4 go to levels 7 to 10. It must run exactly once, since a second call
// would move them again. A new per-level list needs a line in both loops.
void shift_level_arrays() {
  if (levelmin <= nlevelmax) {
    // Going down from the top keeps the sources intact. Going up with levelmin=2, level 2 would be
    // overwritten before it is copied to level 3.
    for (int l = nlevelmax; l >= levelmin; --l) {
      const int from = l - levelmin + 1;
      nexpand(l) = nexpand(from);
      nsubcycle(l) = nsubcycle(from);
      initfile(l) = initfile(from);
      x_refine(l) = x_refine(from);
      y_refine(l) = y_refine(from);
      z_refine(l) = z_refine(from);
      r_refine(l) = r_refine(from);
      a_refine(l) = a_refine(from);
      b_refine(l) = b_refine(from);
      exp_refine(l) = exp_refine(from);
      m_refine(l) = m_refine(from);
    }
  }
  // Levels below levelmin still hold list entries, so they are put back to neutral values.
  for (int l = 1; l < levelmin && l <= MAXLEVEL; ++l) {
    nexpand(l) = 1;
    nsubcycle(l) = 1;
    initfile(l).clear();
    r_refine(l) = -1.0;
    m_refine(l) = -1.0;
    a_refine(l) = 1.0;
    b_refine(l) = 1.0;
    exp_refine(l) = 2.0;
    x_refine(l) = y_refine(l) = z_refine(l) = 0.0;
  }
}

void read_groups(const NamelistFile& file, bool& ok) {
  read_amr_params(file, ok);
  read_output_params(file, ok);
  read_movie_params(file, ok);
  read_lightcone_params(file, ok);
  read_tracer_params(file, ok);
  read_poisson_params(file, ok);
  read_hydro_params(file, ok);
  // The groups of stellar objects and merger trees are read by their subsystems, which this
  // version does not have: their switches stop the run below.
  read_quist_params(file, ok);
  // Star formation switches pic on while its group is read: the particle slots are sized after
  // every group.
  size_particle_store(ok);
}

void read_sink_and_clump_groups(const NamelistFile& file) {
  if (sink) read_sink_params(file);
  // Sinks need the clump finder's group even with clumpfind off. check_sink_params waits until
  // both groups have been read.
  if (clumpfind || sink) {
    read_clumpfind_params(file);
    check_clumpfind_params();
    if (sink) check_sink_params();
  }
  // After the clump finder's group: iseed of STELLAR_PARAMS seeds star formation too.
  if (stellar) read_stellar_params(file);
  // The merger trees switch the unbinding on before its group is read, so that the group counts.
  if (make_mergertree) read_mergertree_params(file);
  if (unbind) read_unbinding_params(file);
}

void read_params(int argc, char** argv) {
  print_startup();

  // The command line, read by process 1.
  const int nargs = argc - 1;
  std::string infile;
  if (myid == 1) {
    if (nargs == 0) {
      std::printf(" You should type: orvane3d input.nml [nrestart]\n");
      std::printf(" File input.nml should contain a parameter namelist\n");
      std::printf(" nrestart is optional\n");
      clean_stop();
    }
    infile = argv[1];
  }
  broadcast_text(infile);
  if (infile.size() > name_length)
    stop_all("Error: the parameter file name is longer than " + std::to_string(name_length) +
             " characters: " + infile);
  namelist_path = infile;

  // Every process reads the file itself; when one of them cannot, all stop.
  NamelistFile file;
  const std::string problem = fault_on_any_process(infile, load_parameter_file(infile, file));
  if (!problem.empty()) stop_all(problem);
  bool nml_ok = true;

  read_run_params(file, nml_ok);

  // The restart number of the command line replaces the file's; then the restart search.
  int restart = nrestart;
  int bad_restart_argument = 0;
  if (myid == 1 && nargs == 2) {
    const std::string arg = argv[2];
    char* end = nullptr;
    const long value = std::strtol(arg.c_str(), &end, 10);
    // The whole argument must be a number: 12x fails on *end. Values beyond the range of long come
    // back from strtol as its limits and fail the range test, so errno need not be read.
    if (arg.empty() || arg.size() > name_length || *end != '\0' || value < 0 || value > 99999)
      bad_restart_argument = 1;
    else
      restart = static_cast<int>(value);
  }
  broadcast_int(bad_restart_argument);
  // argv[2] exists on process 1 here, because the flag is raised only when two arguments were
  // given.
  if (bad_restart_argument)
    stop_all("Error: the restart number '" + std::string(myid == 1 ? argv[2] : "") +
             "' is not a snapshot number (0 to 99999)");
  int requested = restart;
  int found = 1;
  // find_restart may lower restart, so requested keeps the number asked for. With 0 there is no
  // search, found stays 1 and no error is raised.
  if (myid == 1 && restart > 0) found = find_restart(restart) ? 1 : 0;
  broadcast_int(requested);
  broadcast_int(found);
  if (requested > 0 && !found) stop_all("Error: Could not find restart file");
  broadcast_int(restart);
  nrestart = restart;
  check_restart_snapshot();

  read_groups(file, nml_ok);

  if (!nml_ok) {
    print_root("Too many errors in the namelist");
    stop_all("Aborting...");
  }
  // These readers take no error flag, so they run once the groups before them are accepted.
  read_sink_and_clump_groups(file);
  shift_level_arrays();
  stop_on_unbuilt_features();
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace orvane
