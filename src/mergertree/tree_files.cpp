/*
 * Writes the merger tree state of each process as text: the tree of the current output, and a
 * debug dump of links still being worked on. Both walk the local peak slots and the progenitor
 * list, turning local indices into global ids as rows are formed. write_trees also exchanges data,
 * so all processes have to call it together. The dump alters the candidate matrices it lists and
 * is therefore not a pure read.
 */
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "support/fortran_format.hpp"
#include "support/text_file.hpp"

namespace orvane {

namespace {

// output_NNNNN/<name>.txtCCCCC.
std::string tree_file_path(const std::string& name) {
  return snapshot_dir(output_number) + name + ".txt" + title(myid);
}

std::string int_fields(std::initializer_list<std::int64_t> values, int w, bool blank_after) {
  std::string s;
  for (const std::int64_t v : values) s += fmt_i(v, w) + (blank_after ? " " : "");
  return s;
}

// The candidates of a row, each "column:value | ", made positive in the matrix as they are
// listed; `name` turns a column into what the dump shows.
template <typename Name>
std::string candidates(PROG_DESC_MAT& mat, std::int32_t row, Name name) {
  std::string s;
  // Slots can lie beyond the rows of the matrix; such a slot has no candidates.
  if (row > mat.row_count.size()) return s;
  // The entries of a row form a linked list, so the count ends the walk, not the next index.
  for (std::int32_t e = mat.row_first(row), k = 0; k < mat.row_count(row); ++k, e = mat.entry_next(e)) {
    mat.entry_value(e) = std::abs(mat.entry_value(e));
    s += fmt_i(name(mat.entry_col(e)), 10) + ":" + fmt_i(mat.entry_value(e), 10) + " | ";
  }
  return s;
}

void clump_section(TextFile& file, std::int32_t first, std::int32_t last) {
  file.line(right_align("ipeak", 15) + " " + right_align("peak id", 15) + " " +
            right_align("main prog", 15) + " " + right_align("prog owner", 15) + " " +
            right_align("main desc of p", 15) + " " + right_align("candidates", 15) + " ");
  for (std::int32_t s = first; s <= last; ++s) {
    const std::int32_t p = main_prog(s);
    // p < 1 is tested first because p then indexes main_desc, whose progenitors count from 1.
    if (!clump_to_iterate(s) || p < 1 || main_desc(p) == 0) continue;
    // An own slot's global id is the slot plus the process offset: slot 3 with offset 100 is peak
    // 103. Ghosts look theirs up.
    const std::int32_t gid = s <= npeaks ? s + first_peak_id_per_cpu(myid) : ghost_peak_id(s);
    const std::int32_t nc = s <= prog_desc_links_a.row_count.size() ? prog_desc_links_a.row_count(s) : 0;
    file.line(int_fields({s, gid, prog_clump_id(p), prog_owner(p), main_desc(p), nc}, 15, true) +
              candidates(prog_desc_links_a, s, [](std::int32_t col) { return prog_clump_id(col); }));
  }
}

}  // namespace

void dump_mergertree_debug() {
  TextFile file(tree_file_path("debug_dump_mtree"));
  file.line(" UNFINISHED PROGENITORS");
  search_main_desc_loop();
  file.line(right_align("iprog", 15) + " " + right_align("prog id", 15) + " " + right_align("main desc", 15) +
            " " + right_align("candidates", 15) + " ");
  for (std::int32_t i = 1; i <= prog_count; ++i) {
    if (!prog_unfinished(i) || main_desc(i) < 1) continue;
    file.line(int_fields({i, prog_clump_id(i), main_desc(i), prog_desc_links_b.row_count(i)}, 15, true) +
              candidates(prog_desc_links_b, i, [](std::int32_t col) { return col; }));
  }
  for (int k = 0; k < 3; ++k) file.line("");
  file.line(" UNFINISHED OWNED CLUMPS");
  clump_section(file, 1, npeaks);
  for (int k = 0; k < 3; ++k) file.line("");
  file.line(" UNFINISHED VIRTUAL CLUMPS");
  // hfree is the next free slot, so the ghosts end at hfree - 1.
  clump_section(file, npeaks + 1, hfree - 1);
  file.close();
}

// Writes one row per own clump with mass, then one per progenitor that has a descendant but is no
// clump's main progenitor. Collective when prog_count is above 0, and prog_count has to agree on
// all processes.
void write_trees() {
  if (verbose) std::printf(" writing trees to file.\n");
  // Indexed by progenitor from 1; element 0 stays unused.
  std::vector<std::int32_t> taken(std::size_t(prog_count) + 1, 0);
  TextFile file(tree_file_path("mergertree_" + title(output_number)));
  std::string header;
  for (const char* h : {"clump", "progenitor", "prog_outputnr"}) header += right_align(h, 15);
  for (const char* h : {"desc_mass", "desc_npart", "desc_x", "desc_y", "desc_z", "desc_vx", "desc_vy", "desc_vz"})
    header += right_align(h, 18);
  file.line(header);
  for (std::int32_t s = 1; s <= npeaks; ++s) {
    // Written as a negated test so that a NaN mass is skipped too.
    if (!(clump_mass_exclusive(s) > 0.0)) continue;
    const double m = use_exclusive_mass ? clump_mass_exclusive(s) : clump_mass_pb(s);
    const std::int32_t p = main_prog(s);
    // A positive p is a local progenitor index and becomes its clump id; zero or a negative value
    // is written unchanged.
    const std::int64_t prog = p > 0 ? prog_clump_id(p) : p;
    // A clump without a progenitor gets the previous output: at output 12 with p = 0 the row holds
    // 0 and 11.
    const std::int64_t nr = p != 0 ? prog_outputnr(s) : output_number - 1;
    std::string row = int_fields({s + first_peak_id_per_cpu(myid), prog, nr}, 15, false) + fmt_e(m, 18, 10) +
                      fmt_e(m / unbind_partmass, 18, 10);
    for (int a = 1; a <= 3; ++a) row += fmt_e(peak_position(s, a), 18, 10);
    for (int a = 1; a <= 3; ++a) row += fmt_e(clump_vel_pb(s, a), 18, 10);
    file.line(row);
    if (p > 0) taken[std::size_t(p)] = 1;
  }
  // A progenitor may be taken by a clump of another process. Without this merge its owner would
  // list it again below as untaken.
  if (prog_count > 0)
    MPI_Allreduce(MPI_IN_PLACE, taken.data() + 1, prog_count, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  // The owner test gives each such progenitor a single row. At output 12, progenitor 17 with
  // main_desc 42 yields 42, 17, 11 and eight zeros under the descendant columns.
  for (std::int32_t i = 1; i <= prog_count; ++i)
    if (!taken[std::size_t(i)] && main_desc(i) != 0 && prog_owner(i) == myid)
      file.line(int_fields({main_desc(i), prog_clump_id(i), output_number - 1}, 15, false) +
                int_fields({0, 0, 0, 0, 0, 0, 0, 0}, 18, false));
  file.close();
}

}  // namespace orvane
