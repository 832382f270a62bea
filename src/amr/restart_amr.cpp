// The mesh restart: the mesh file of snapshot nrestart of this process read back into the mesh
// tables allocated by init_amr. Every size, slot, count and cell index of the file is checked
// before it is used; a file that does not fit the run is refused with the layout lines, a
// damaged one with its name and record number.
#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_files.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "decomposition/ordering.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/shared_records.hpp"

namespace orvane {

namespace {

// Whether `mine` holds on any process. Collective.
bool on_any_process(bool mine) {
  // The maximum of zeros and ones is a logical or. Every process must call this, also those with
  // nothing to report, or the reduction never completes.
  int in = mine ? 1 : 0, out = 0;
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return out != 0;
}

// Reads the records of one mesh file strictly in file order. Plain reads serve records that differ
// between processes; the shared reads also keep a copy for one later comparison, so they may be
// used only where every process's file must hold the same values.
class MeshFileReader {
 public:
  explicit MeshFileReader(const std::string& name) : in_(name) {}

  [[noreturn]] void damaged(const std::string& what) { in_.damaged(what); }
  // Every read goes through here: reals must be finite numbers.
  template <typename T>
  void read_into(T* values, std::int64_t n) {
    if constexpr (std::is_same_v<T, double>)
      in_.read_finite(values, static_cast<std::size_t>(n));
    else
      in_.read_array(values, static_cast<std::size_t>(n));
  }
  template <typename T>
  T read() {
    T value;
    read_into(&value, 1);
    return value;
  }
  template <typename T>
  std::vector<T> read_vector(std::int64_t n) {
    std::vector<T> v(static_cast<std::size_t>(n));
    read_into(v.data(), n);
    return v;
  }
  std::string read_text(std::size_t length) { return in_.read_text(length); }
  // The same reads for the records that every process's file holds alike: each is kept for
  // the comparison between the processes (require_shared_alike).
  template <typename T>
  void read_shared_into(T* values, std::int64_t n, const char* what) {
    // The record number is taken after the read, so the kept copy carries the number of the record
    // it came from.
    read_into(values, n);
    shared_.keep(in_.records_read(), what, values, static_cast<std::size_t>(n));
  }
  template <typename T>
  std::vector<T> read_shared(std::int64_t n, const char* what) {
    std::vector<T> v(static_cast<std::size_t>(n));
    read_shared_into(v.data(), n, what);
    return v;
  }
  // One record of reals into the variables given, in order.
  void read_shared_reals(std::initializer_list<double*> variables, const char* what) {
    // The number of variables listed is the number of reals asked of the record, so both must
    // agree.
    const std::vector<double> v = read_shared<double>(static_cast<std::int64_t>(variables.size()), what);
    std::size_t i = 0;
    for (double* x : variables) *x = v[i++];
  }
  std::string read_shared_text(std::size_t length, const char* what) {
    const std::string text = in_.read_text(length);
    shared_.keep_text(in_.records_read(), what, text);
    return text;
  }
  // Collective: the kept records are compared between the processes once.
  void require_shared_alike() const { shared_.require_same_on_every_process(in_.path()); }
  // Tells the size of the next record before it is read, so that a record of another length can be
  // refused with its own message.
  std::size_t peek_size() { return in_.peek_size(); }
  // Every value of the last record lies in lo..hi.
  template <typename T>
  void check_range(const T* v, std::int64_t n, std::int64_t lo, std::int64_t hi, const char* what) {
    in_.check_range(v, n, lo, hi, what);
  }

 private:
  RecordReader in_;
  SharedRecords shared_;
};

std::string layout_line(const char* label, int nd, int x, int y, int z, int levels, int grids,
                        int nb) {
  return std::string(label) + fmt_i(nd, 4) + " " + fmt_i(x, 4) + " " + fmt_i(y, 4) + " " +
         fmt_i(z, 4) + " " + "     " + fmt_i(levels, 4) + "    " + fmt_i(grids, 4) + "   " +
         fmt_i(nb, 8);
}

// floor(x) as a 32-bit integer, held within the 32-bit range.
double floor32(double x) {
  // The result stays a double, so a caller can add 1 at the upper limit without integer overflow.
  // 3.7 gives 3, 1e12 gives 2147483647, and a value that is not a number gives 0.
  const double f = std::floor(x);
  const double lo = std::numeric_limits<std::int32_t>::min();
  const double hi = std::numeric_limits<std::int32_t>::max();
  return f != f ? 0.0 : std::min(std::max(f, lo), hi);
}

// The first m >= 2 with value < table(m); MAXOUT + 1 when there is none.
std::int32_t next_schedule_entry(const FixedArray<double, MAXOUT>& table, double value) {
  // Entry 1 is not tested because the callers have already found value >= table(1). With entries
  // 1, 2, 5 and value 3 the result is 3; with value 7 it is 4, the first unset entry, as unset
  // entries hold huge_real.
  for (int m = 2; m <= MAXOUT; ++m)
    if (value < table(m)) return m;
  return MAXOUT + 1;
}

// Derives the next outputs from the restart time and expansion factor and from this run's
// parameters, so t and aexp must have been read before.
void restore_schedule() {
  trestart = t;
  // Gives the next multiple strictly after t: with delta_tout = 1, t = 2.5 gives 3 and t = 3 gives
  // 4.
  tout_next = delta_tout * (floor32(t / delta_tout) + 1.0);
  aout_next = delta_aout * (floor32(aexp / delta_aout) + 1.0);
  output_index = 1;
  bool tout_set = false, aout_set = false;
  for (int i = 1; i <= MAXOUT; ++i) {
    tout_set = tout_set || tout(i) != huge_real;
    aout_set = aout_set || aout(i) != huge_real;
  }
  // A list of output times takes precedence; the list of expansion factors counts only when no
  // time is set. Before the first entry is reached the index stays 1.
  if (tout_set) {
    if (t >= tout(1)) output_index = next_schedule_entry(tout, t);
  } else if (aout_set) {
    if (aexp >= aout(1)) output_index = next_schedule_entry(aout, aexp);
  }
  if (imovout > 0 && tmovout.allocated() && amovout.allocated()) {
    // The next frame is the end of the interval that holds the present moment: with frames at 0, 1
    // and 2, t = 1.5 gives frame 3. aendmov decides whether time or expansion factor is compared.
    for (int i = 1; i <= imovout - 1; ++i) {
      if (aendmov <= 0.0 ? (tmovout(i) < t && t < tmovout(i + 1))
                         : (amovout(i) < aexp && aexp < amovout(i + 1)))
        imov = i + 1;
    }
    if (myid == 1) {
      if (aendmov <= 0.0)
        std::printf(" Frame number, t  %d %s\n", imov, free_real(tmovout(imov)).c_str());
      else
        std::printf(" Frame number, aexp  %d %s\n", imov, free_real(amovout(imov)).c_str());
    }
  }
}

}  // namespace

// Works through the file in its record order: sizes, time and cosmology, grid lists, division of
// the box, base cells, then one block per list of grids. A size is tested before it sets the
// length of a later read. Refusals such as a missing file or another layout are agreed on by all
// processes, so that none runs on alone into a collective call.
void restart_amr() {
  const std::string nchar = title(nrestart);
  const std::string name = snapshot_dir(nrestart) + "amr_" + nchar + ".out" + title(myid);

  struct stat st;
  // The path must name a regular file; a directory counts as missing.
  const bool missing = ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  if (missing) {
    // One write per process, so that the lines of several processes do not interleave.
    std::printf(" Restart failed:\n File %s not found\n", name.c_str());
    std::fflush(stdout);
  }
  if (on_any_process(missing)) clean_stop_all();
  if (debug) std::printf(" amr.tmp opened for processor %d\n", myid);

  MeshFileReader in(name);
  const std::int32_t file_ncpu = in.read_shared<std::int32_t>(1, "ncpu")[0];
  const std::int32_t file_ndim = in.read_shared<std::int32_t>(1, "ndim")[0];
  const std::vector<std::int32_t> file_nxyz = in.read_shared<std::int32_t>(3, "nx, ny, nz");
  const std::int32_t file_nlevelmax = in.read_shared<std::int32_t>(1, "nlevelmax")[0];
  const std::int32_t file_ngridmax = in.read_shared<std::int32_t>(1, "ngridmax")[0];
  const std::int32_t file_nboundary = in.read_shared<std::int32_t>(1, "nboundary")[0];
  // The number of grids is this process's own, so it is read without being kept for the
  // comparison.
  const std::int32_t file_ngrid_in_use = in.read<std::int32_t>();
  const double file_boxlen = in.read_shared<double>(1, "boxlen")[0];
  if (!(file_boxlen > 0.0)) in.damaged("boxlen " + free_real(file_boxlen) + " is not positive");

  // Each process reports the file it read (one write each, so that lines do not interleave).
  const std::string which_file = " (mesh file " + name + ")\n";
  // The process count is settled first because the list tables further on hold one entry per
  // process and level.
  const bool other_ncpu = file_ncpu != ncpu;
  if (other_ncpu) {
    const std::string lines = " Number of processes not compatible\n ncpu should be set equal to " +
                              std::to_string(file_ncpu) + "\n" + which_file;
    std::printf("%s", lines.c_str());
    std::fflush(stdout);
  }
  if (on_any_process(other_ncpu)) clean_stop_all();

  const std::vector<std::int32_t> file_schedule =
      in.read_shared<std::int32_t>(3, "noutput, output_index, output_number");
  const std::int32_t file_noutput = file_schedule[0];
  // This count is the length of the next two records, so it is bounded before they are read.
  if (file_noutput < 0 || file_noutput > MAXOUT)
    in.damaged("noutput " + std::to_string(file_noutput) + " outside 0.." + std::to_string(MAXOUT));
  in.read_vector<double>(file_noutput);  // the file's tout: the schedule comes from the parameters
  in.read_vector<double>(file_noutput);  // the file's aout

  // The base mesh and boundaries must match exactly, but the file may have fewer levels than this
  // run. Its ngridmax may differ as well: only the grids in use have to fit.
  const bool other_layout = file_ndim != ndim || file_nxyz[0] != nx || file_nxyz[1] != ny ||
                            file_nxyz[2] != nz || file_nboundary != nboundary ||
                            file_nlevelmax > nlevelmax || file_ngrid_in_use > ngridmax;
  if (other_layout) {
    const std::string lines =
        " File amr.tmp is not compatible with namelist\n"
        "         ndim   nx   ny   nz nlevelmax   ngridmax nboundary\n" +
        layout_line("amr.tmp  =", file_ndim, file_nxyz[0], file_nxyz[1], file_nxyz[2],
                    file_nlevelmax, file_ngrid_in_use, file_nboundary) + "\n" +
        layout_line("namelist =", ndim, nx, ny, nz, nlevelmax, ngridmax, nboundary) + "\n" +
        which_file;
    std::printf("%s", lines.c_str());
    std::fflush(stdout);
    if (myid == 1) std::printf(" Restart failed\n");
  }
  if (on_any_process(other_layout)) clean_stop_all();
  // The sum is formed in 64 bits because cell indices are 32-bit: with 8 cells per grid, an
  // ngridmax of 300000000 would need 2.4 billion of them. file_ngridmax must also be at least 1,
  // as cell indices are divided by it later.
  if (file_nlevelmax < 1 || file_ngrid_in_use < 0 || file_ngridmax < 1 ||
      file_ngrid_in_use > file_ngridmax ||
      ncoarse + static_cast<std::int64_t>(twotondim) * file_ngridmax >
          std::numeric_limits<std::int32_t>::max())
    in.damaged("sizes nlevelmax=" + std::to_string(file_nlevelmax) +
               " ngridmax=" + std::to_string(file_ngridmax) +
               " ngrid_in_use=" + std::to_string(file_ngrid_in_use) + " do not fit together");
  ngrid_in_use = file_ngrid_in_use;
  nlevelmax_restart = file_nlevelmax;
  boxlen = file_boxlen;
  // The next output follows the snapshot restarted from: if the file says 7 but nrestart is 3,
  // numbering goes on at 4.
  output_number = std::min(file_schedule[2], nrestart + 1);

  t = in.read_shared<double>(1, "t")[0];
  // Only the levels of the file are filled here and in the next read; finer levels keep the values
  // they had.
  in.read_shared_into(level_dt_prev.data(), file_nlevelmax, "level_dt_prev");
  in.read_shared_into(level_dt.data(), file_nlevelmax, "level_dt");
  const std::vector<std::int32_t> steps = in.read_shared<std::int32_t>(2, "nstep_fine, nstep_coarse");
  nstep_fine = steps[0];
  nstep_coarse = steps[1];
  nstep_coarse_prev = nstep_coarse;
  // A snapshot written before the first coarse step leaves nothing pending.
  restart_step_pending = nstep_coarse > 0;
  in.read_shared_reals({&energy_ref, &mass_sum_initial, &mean_density},
                       "energy_ref, mass_sum_initial, mean_density");
  in.read_shared_reals({&omega_m, &omega_l, &omega_k, &omega_b, &h0, &aexp_ini, &boxlen_ini},
                       "omega_m, omega_l, omega_k, omega_b, h0, aexp_ini, boxlen_ini");
  in.read_shared_reals({&aexp, &expansion_rate, &aexp_prev, &epot_integral, &epot_prev},
                       "aexp, expansion_rate, aexp_prev, epot_integral, epot_prev");
  // The record is read in every run to keep the reading position right, but its value is taken
  // over only in cosmological runs.
  const double file_mass_sph = in.read_shared<double>(1, "mass_sph")[0];
  if (cosmo) mass_sph = file_mass_sph;
  if (myid == 1)
    std::printf(" Restarting at t= %s  nstep_coarse= %d\n", free_real(t).c_str(), nstep_coarse);
  // Has to come after t and aexp are restored, since the whole schedule is worked out from them.
  restore_schedule();

  // Grid lists of the levels of the file; finer levels stay empty.
  const std::int64_t nlists = static_cast<std::int64_t>(ncpu) * file_nlevelmax;
  const std::vector<std::int32_t> heads = in.read_vector<std::int32_t>(nlists);
  // Zero stands for an empty list, and any other value must be a slot that the file uses.
  in.check_range(heads.data(), nlists, 0, ngrid_in_use, "list head");
  const std::vector<std::int32_t> tails = in.read_vector<std::int32_t>(nlists);
  in.check_range(tails.data(), nlists, 0, ngrid_in_use, "list tail");
  const std::vector<std::int32_t> counts = in.read_vector<std::int32_t>(nlists);
  in.check_range(counts.data(), nlists, 0, ngrid_in_use, "list count");
  for (int l = 1; l <= file_nlevelmax; ++l)
    for (int b = 1; b <= ncpu; ++b) {
      // The file runs through the processes within each level: with ncpu = 4, process 3 of level 2
      // is at index 1*4 + 2 = 6.
      const std::size_t k = static_cast<std::size_t>(l - 1) * ncpu + (b - 1);
      level_head(b, l) = heads[k];
      level_tail(b, l) = tails[k];
      level_count(b, l) = counts[k];
    }
  // Ten values per level, read straight into the table's memory, so the levels of the file fill
  // its front part.
  in.read_into(level_stats.data(), static_cast<std::int64_t>(10) * file_nlevelmax);
  // These three records are expected only in runs with boundaries. They come in the order heads,
  // tails, counts, each laid out like the process tables.
  if (has_boundaries) {
    const std::int64_t nb = static_cast<std::int64_t>(nboundary) * file_nlevelmax;
    FArray<std::int32_t, 2>* tables[3] = {&bnd_head, &bnd_tail, &bnd_count};
    for (FArray<std::int32_t, 2>* table : tables) {
      const std::vector<std::int32_t> v = in.read_vector<std::int32_t>(nb);
      in.check_range(v.data(), nb, 0, ngrid_in_use, "boundary list entry");
      for (int l = 1; l <= file_nlevelmax; ++l)
        for (int ib = 1; ib <= nboundary; ++ib)
          (*table)(ib, l) = v[static_cast<std::size_t>(l - 1) * nboundary + (ib - 1)];
    }
  }

  // Free list: the slots after the grids of the file, threaded by init_amr; none when every
  // slot holds a grid.
  const std::vector<std::int32_t> free_list = in.read_vector<std::int32_t>(5);
  // Only the two usage figures are taken from this record. The head, tail and count are worked out
  // anew, because this run may have another ngridmax than the file.
  used_grids = free_list[3];
  used_grids_max = free_list[4];
  free_count = ngridmax - ngrid_in_use;
  // With ngridmax = 1000 and 600 grids in use, the free slots are 601 to 1000 and free_count is
  // 400. This holds because the grid blocks below must fill slots 1 to ngrid_in_use without a gap.
  if (ngrid_in_use < ngridmax) {
    free_head = ngrid_in_use + 1;
    free_tail = ngridmax;
    grid_prev(ngrid_in_use + 1) = 0;
    grid_next(ngridmax) = 0;
  } else {
    // A zero tail is the mark by which kill_grid knows that the next freed slot must start the
    // list.
    free_head = 0;
    free_tail = 0;
  }

  const std::string file_ordering = in.read_shared_text(128, "ordering");
  // Trailing blanks are cut from the run's setting before the comparison; a name of blanks only
  // becomes empty.
  const std::string run_ordering = ordering.substr(0, ordering.find_last_not_of(' ') + 1);
  const bool other_ordering = file_ordering != run_ordering;
  if (other_ordering) {
    const std::string lines = " Ordering is uncompatible\n" + which_file;
    std::printf("%s", lines.c_str());
    std::fflush(stdout);
  }
  if (on_any_process(other_ordering)) clean_stop_all();

  if (ordering_is("bisection")) {
    in.read_shared_into(bisec_split_pos.data(), bisec_nnodes, "bisec_split_pos");
    in.read_shared_into(bisec_child.data(), static_cast<std::int64_t>(2) * bisec_nnodes, "bisec_child");
    // Child and leaf numbers are bounded right after their reads, before anything can follow them
    // as indices.
    in.check_range(bisec_child.data(), 2 * bisec_nnodes, 0, bisec_nnodes, "bisection child");
    in.read_shared_into(bisec_leaf_cpu.data(), bisec_nnodes, "bisec_leaf_cpu");
    in.check_range(bisec_leaf_cpu.data(), bisec_nnodes, 0, ncpu, "bisection leaf process");
    in.read_shared_into(bisec_box_min.data(), static_cast<std::int64_t>(3) * ncpu, "bisec_box_min");
    in.read_shared_into(bisec_box_max.data(), static_cast<std::int64_t>(3) * ncpu, "bisec_box_max");
  } else {
    // The size is compared before the read: 4 domains have 5 bounds, or 40 bytes. Here only the
    // process that finds a mismatch reports it, and no common decision is taken first.
    const std::size_t bytes = in.peek_size();
    if (bytes != sizeof(double) * (static_cast<std::size_t>(ndomain) + 1)) {
      std::printf(" Error: file %s holds %zu domain bounds, this run has %d domains (ncpu*overload):"
                  " restart with the overload of the run that wrote it\n",
                  name.c_str(), bytes / sizeof(double), ndomain);
      std::fflush(stdout);
      clean_stop();
    }
    in.read_shared_into(bound_key.data(), static_cast<std::int64_t>(ndomain) + 1, "bound_key");
    // The bounds are numbered from 0, so domain d lies between bound d - 1 and bound d. Equal
    // neighbours are accepted.
    for (int d = 1; d <= ndomain; ++d)
      if (!(bound_key(d) >= bound_key(d - 1))) in.damaged("domain bounds are not in order");
  }
  // Sizes, time, step counters, schedule and the division of the box are one run's: a file
  // that holds other values than the others would give its process another run.
  in.require_shared_alike();

  // Base cells are the first ncoarse entries of the cell tables. Their child slots and owners are
  // bounded here; the flags are taken as they come.
  in.read_into(son.data(), ncoarse);
  in.check_range(son.data(), ncoarse, 0, ngrid_in_use, "child grid");
  in.read_into(flag1.at(1), ncoarse);
  in.read_into(cpu_map.data(), ncoarse);
  in.check_range(cpu_map.data(), ncoarse, 0, ncpu, "owner process");

  // Grid blocks. Cell indices of the file's layout are moved to this run's ngridmax.
  const std::int64_t file_ncell_max = ncoarse + static_cast<std::int64_t>(twotondim) * file_ngridmax;
  // A fine cell's index is ncoarse + q * ngridmax + g, with q its position in the grid counted
  // from 0 and g the grid slot. With ncoarse = 1, a file ngridmax of 100 and a run ngridmax of
  // 200, cell 206 gives q = 2 and g = 5, and becomes 1 + 400 + 5 = 406. Slots keep their numbers;
  // only the stride changes.
  auto to_run_cell = [&](std::int32_t c, int l, const char* what) -> std::int32_t {
    // Zero means no cell and passes through. That is allowed for neighbours, while a zero parent
    // is refused before this is called.
    if (c == 0) return 0;
    // Parents and neighbours of level-1 grids are base cells, whose indices do not depend on
    // ngridmax.
    if (l == 1) {
      if (c < 1 || c > ncoarse) in.damaged(std::string(what) + " " + std::to_string(c) + " is not a base cell");
      return c;
    }
    if (c <= ncoarse || c > file_ncell_max)
      in.damaged(std::string(what) + " " + std::to_string(c) + " is not a cell of a grid");
    const std::int64_t q = (c - ncoarse - 1) / file_ngridmax;
    const std::int64_t g = c - ncoarse - q * file_ngridmax;
    if (g > ngrid_in_use)
      in.damaged(std::string(what) + " " + std::to_string(c) + " lies in grid " + std::to_string(g) +
                 " beyond the " + std::to_string(ngrid_in_use) + " grids of the file");
    return static_cast<std::int32_t>(ncoarse + q * ngridmax + g);
  };
  // Marks the slots met so far. Slots count from 1, hence the extra entry at 0.
  std::vector<char> seen(static_cast<std::size_t>(ngrid_in_use) + 1, 0);
  std::int64_t listed = 0;
  std::vector<std::int32_t> values;
  std::vector<double> reals;
  // Blocks follow each other by level, and within a level by process and then by boundary region,
  // which is the order they must be read in.
  for (int l = 1; l <= file_nlevelmax; ++l)
    for (int b = 1; b <= ncpu + nboundary; ++b) {
      const std::int32_t n = b <= ncpu ? level_count(b, l) : bnd_count(b - ncpu, l);
      const std::int32_t head = b <= ncpu ? level_head(b, l) : bnd_head(b - ncpu, l);
      const std::int32_t tail = b <= ncpu ? level_tail(b, l) : bnd_tail(b - ncpu, l);
      // An empty list has no block in the file, so nothing may be read for it. A head or tail
      // without a count would be a contradiction.
      if (n == 0) {
        if (head != 0 || tail != 0) in.damaged("an empty list of level " + std::to_string(l) + " has a head or tail");
        continue;
      }
      // The running total is tested before the block is read, so a list's length cannot exceed the
      // grids the file claims.
      listed += n;
      if (listed > ngrid_in_use) in.damaged("the lists hold more grids than ngrid_in_use");
      const std::vector<std::int32_t> slots = in.read_vector<std::int32_t>(n);
      in.check_range(slots.data(), n, 1, ngrid_in_use, "grid slot");
      // No slot may occur twice. Together with the total compared after the loop, this means that
      // slots 1 to ngrid_in_use are each listed exactly once.
      for (std::int32_t s : slots) {
        if (seen[s]) in.damaged("grid slot " + std::to_string(s) + " is listed twice");
        seen[s] = 1;
      }
      // The list is not empty here, so it has a first and a last slot to compare.
      if (slots.front() != head || slots.back() != tail)
        in.damaged("the grids of a list of level " + std::to_string(l) + " do not run from its head to its tail");
      values.resize(n);
      reals.resize(n);
      in.read_into(values.data(), n);
      for (std::int32_t i = 0; i < n; ++i) {
        // Each link must name the next slot in the list and the last one must be 0: slots 5, 8, 9
        // need the links 8, 9, 0.
        if (values[i] != (i + 1 < n ? slots[i + 1] : 0)) in.damaged("grid links do not follow the list");
        grid_next(slots[i]) = values[i];
      }
      in.read_into(values.data(), n);
      for (std::int32_t i = 0; i < n; ++i) {
        // The same list read backwards: slots 5, 8, 9 need the links 0, 5, 8.
        if (values[i] != (i > 0 ? slots[i - 1] : 0)) in.damaged("grid links do not follow the list");
        grid_prev(slots[i]) = values[i];
      }
      for (int d = 1; d <= 3; ++d) {
        in.read_into(reals.data(), n);
        for (std::int32_t i = 0; i < n; ++i) xg(slots[i], d) = reals[i];
      }
      in.read_into(values.data(), n);
      for (std::int32_t i = 0; i < n; ++i) {
        // Every grid hangs under a cell, so the 0 that to_run_cell would let through is refused
        // here.
        if (values[i] == 0) in.damaged("a grid without a parent cell");
        father(slots[i]) = to_run_cell(values[i], l, "parent cell");
      }
      // Neighbours are cells of the parent level, like the parent cell itself, so they are
      // converted by the same rule for level l.
      for (int f = 1; f <= twondim; ++f) {
        in.read_into(values.data(), n);
        for (std::int32_t i = 0; i < n; ++i) nbor(slots[i], f) = to_run_cell(values[i], l, "neighbour cell");
      }
      // Children are stored as grid slots, not as cell indices, so they need no conversion.
      // cell_index applies this run's stride when the values are put in place.
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.read_into(values.data(), n);
        in.check_range(values.data(), n, 0, ngrid_in_use, "child grid");
        for (std::int32_t i = 0; i < n; ++i) son(cell_index(ind, slots[i])) = values[i];
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.read_into(values.data(), n);
        // Owner 0 is accepted because cells in boundary regions have no owner.
        in.check_range(values.data(), n, 0, ncpu, "owner process");
        for (std::int32_t i = 0; i < n; ++i) cpu_map(cell_index(ind, slots[i])) = values[i];
      }
      for (int ind = 1; ind <= twotondim; ++ind) {
        in.read_into(values.data(), n);
        for (std::int32_t i = 0; i < n; ++i) flag1(cell_index(ind, slots[i])) = values[i];
      }
    }
  // Too many grids were refused inside the loop, so this catches a file whose lists hold too few.
  // A gap would leave an unused slot in the range that the free list treats as taken.
  if (listed != ngrid_in_use)
    in.damaged("the lists hold " + std::to_string(listed) + " grids, ngrid_in_use is " +
               std::to_string(ngrid_in_use));
  if (debug) std::printf(" amr.tmp read for processor %d\n", myid);

  // No process goes on to the communicators before every process has finished its file.
  MPI_Barrier(MPI_COMM_WORLD);
  if (verbose) std::printf(" AMR backup files read completed\n");
  // Runs up to this run's nlevelmax, not the file's, so the finer levels that stay empty get their
  // communicators set up too.
  for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
}

}  // namespace orvane
