// The mesh file of one process, amr_NNNNN.outCCCCC: sizes and time state, the grid lists, the
// ordering tables, the base mesh and, for every level and list, the grids with their links and
// cell values, one record per quantity.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/mesh_files.hpp"
#include "decomposition/bisection.hpp"
#include "decomposition/ordering.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

// Head and count of list b (1..ncpu: the level list of process b, then the boundary regions).
static void list_of(int b, int l, std::int32_t& head, std::int32_t& count) {
  // Numbers above ncpu address the boundary regions: with 4 processes, b = 6 is region 2. Loops
  // over 1..ncpu+nboundary thus visit both kinds of list in one fixed order.
  if (b <= ncpu) {
    head = level_head(b, l);
    count = level_count(b, l);
  } else {
    head = bnd_head(b - ncpu, l);
    count = bnd_count(b - ncpu, l);
  }
}

// The restart reuses the slots of the file: every listed grid must sit in 1..ngrid_in_use, as
// after a compaction of the grid tables.
static void check_compacted(const std::string& name) {
  std::int64_t listed = 0;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int b = 1; b <= ncpu + nboundary; ++b) {
      std::int32_t g, n;
      list_of(b, l, g, n);
      // The walk is bounded by the stored count, not by a zero link. A list that ends too early
      // therefore shows up as slot 0, which the range test catches before it is used as an index.
      for (std::int32_t i = 0; i < n; ++i, g = grid_next(g))
        if (g < 1 || g > ngrid_in_use) {
          std::printf(" Error: %s not written: grid %d of level %d lies beyond the %d compacted "
                      "slots (the grid tables must be compacted before a snapshot)\n",
                      name.c_str(), g, l, ngrid_in_use);
          clean_stop();
        }
      listed += n;
    }
  // The range test alone misses unlisted slots: if slots 1..10 are in use and the lists hold 9
  // grids, every grid passes above but the totals differ.
  if (listed != ngrid_in_use) {
    std::printf(" Error: %s not written: %lld grids are listed but %d slots are in use (the grid "
                "tables must be compacted before a snapshot)\n",
                name.c_str(), static_cast<long long>(listed), ngrid_in_use);
    clean_stop();
  }
}

// Columns (1..nboundary, 1..nlevelmax) of a boundary table.
static std::vector<std::int32_t> boundary_rows(const FArray<std::int32_t, 2>& a) {
  // The tables have MAXBOUND rows, so the used rows of successive levels are not adjacent in
  // memory and must be packed. With 2 regions, level 2 starts at element 2 of the result, but 100
  // entries into the table.
  std::vector<std::int32_t> v;
  v.reserve(static_cast<std::size_t>(nboundary) * nlevelmax);
  for (int l = 1; l <= nlevelmax; ++l)
    for (int ib = 1; ib <= nboundary; ++ib) v.push_back(a(ib, l));
  return v;
}

// Writes the file of this process. The records carry no names here, so their order and the
// conditions around them are the format: a change has to be matched wherever the file is read.
void backup_amr(const std::string& filename) {
  if (verbose) std::printf(" Entering backup_amr\n");
  const std::string name = filename + title(myid);
  // Runs before the writer is created, so the tables are checked ahead of any output.
  check_compacted(name);

  RecordWriter out(name);
  out.write<std::int32_t>(ncpu);
  out.write<std::int32_t>(ndim);
  const std::int32_t nxyz[3] = {nx, ny, nz};
  out.write_array(nxyz, 3);
  out.write<std::int32_t>(nlevelmax);
  out.write<std::int32_t>(ngridmax);
  out.write<std::int32_t>(nboundary);
  out.write<std::int32_t>(ngrid_in_use);
  out.write<double>(boxlen);
  const std::int32_t schedule[3] = {noutput, output_index, output_number};
  out.write_array(schedule, 3);
  // Only the first noutput entries of the schedule lists are stored; noutput itself went out in
  // the record before, so the length is known when reading.
  out.write_array(tout.data(), static_cast<std::size_t>(noutput));
  out.write_array(aout.data(), static_cast<std::size_t>(noutput));
  out.write<double>(t);
  out.write_array(level_dt_prev.data(), static_cast<std::size_t>(nlevelmax));
  out.write_array(level_dt.data(), static_cast<std::size_t>(nlevelmax));
  const std::int32_t steps[2] = {nstep_fine, nstep_coarse};
  out.write_array(steps, 2);
  const double energies[3] = {energy_ref, mass_sum_initial, mean_density};
  out.write_array(energies, 3);
  const double cosmology[7] = {omega_m, omega_l, omega_k, omega_b, h0, aexp_ini, boxlen_ini};
  out.write_array(cosmology, 7);
  const double expansion[5] = {aexp, expansion_rate, aexp_prev, epot_integral, epot_prev};
  out.write_array(expansion, 5);
  out.write<double>(mass_sph);
  // The cast comes before the product, which is therefore formed in size_t and not in 32 bits.
  // These tables have exactly ncpu rows, so they are contiguous and need no packing, unlike the
  // boundary tables.
  const std::size_t nlists = static_cast<std::size_t>(ncpu) * nlevelmax;
  out.write_array(level_head.data(), nlists);
  out.write_array(level_tail.data(), nlists);
  out.write_array(level_count.data(), nlists);
  out.write_array(level_stats.data(), static_cast<std::size_t>(10) * nlevelmax);
  if (has_boundaries) {
    for (const FArray<std::int32_t, 2>* a : {&bnd_head, &bnd_tail, &bnd_count}) {
      const std::vector<std::int32_t> v = boundary_rows(*a);
      out.write_array(v.data(), v.size());
    }
  }
  const std::int32_t free_list[5] = {free_head, free_tail, free_count, used_grids, used_grids_max};
  out.write_array(free_list, 5);
  // The ordering name precedes the decomposition tables because it decides what follows: five
  // records for bisection, a single one of key bounds otherwise.
  out.write_text(ordering, 128);
  if (ordering_is("bisection")) {
    out.write_array(bisec_split_pos.data(), static_cast<std::size_t>(bisec_nnodes));
    out.write_array(bisec_child.data(), static_cast<std::size_t>(2) * bisec_nnodes);
    out.write_array(bisec_leaf_cpu.data(), static_cast<std::size_t>(bisec_nnodes));
    out.write_array(bisec_box_min.data(), static_cast<std::size_t>(3) * ncpu);
    out.write_array(bisec_box_max.data(), static_cast<std::size_t>(3) * ncpu);
  } else {
    // Domain d needs the bounds d-1 and d, so ndomain domains have ndomain + 1 keys, starting at
    // index 0: 8 domains give 9 keys.
    out.write_array(bound_key.data(), static_cast<std::size_t>(ndomain) + 1);
  }
  out.write_array(son.data(), static_cast<std::size_t>(ncoarse));
  // flag1 has a null cell 0, so the record starts at element 1; data() would shift every base cell
  // by one.
  out.write_array(flag1.at(1), static_cast<std::size_t>(ncoarse));
  out.write_array(cpu_map.data(), static_cast<std::size_t>(ncoarse));

  // Grid blocks: the slots of each list in list order, then each quantity gathered through them.
  std::vector<std::int32_t> slots, ivalues;
  std::vector<double> rvalues;
  for (int l = 1; l <= nlevelmax; ++l)
    for (int b = 1; b <= ncpu + nboundary; ++b) {
      std::int32_t g, n;
      list_of(b, l, g, n);
      // An empty list leaves no records at all. The counts stored earlier tell which blocks are
      // present.
      if (n == 0) continue;
      slots.resize(n);
      ivalues.resize(n);
      rvalues.resize(n);
      // The chain is followed once and every quantity below is gathered through slots, so entry i
      // of each record in the block belongs to the same grid.
      for (std::int32_t i = 0; i < n; ++i, g = grid_next(g)) slots[i] = g;
      // Gathers one integer per grid into the shared buffer and writes it as a record of n values;
      // value maps a slot number to the quantity.
      auto write_int = [&](auto value) {
        for (std::int32_t i = 0; i < n; ++i) ivalues[i] = value(slots[i]);
        out.write_array(ivalues.data(), ivalues.size());
      };
      // A block holds 37 records: slots, next, previous, 3 centre coordinates, father, 6
      // neighbours, and 8 each for son, cpu_map and flag1.
      out.write_array(slots.data(), slots.size());
      // Links are stored as plain slot numbers without renumbering, so they keep their meaning
      // only if each grid returns to the slot recorded above.
      write_int([](std::int32_t s) { return grid_next(s); });
      write_int([](std::int32_t s) { return grid_prev(s); });
      for (int d = 1; d <= 3; ++d) {
        for (std::int32_t i = 0; i < n; ++i) rvalues[i] = xg(slots[i], d);
        out.write_array(rvalues.data(), rvalues.size());
      }
      write_int([](std::int32_t s) { return father(s); });
      for (int f = 1; f <= twondim; ++f) write_int([f](std::int32_t s) { return nbor(s, f); });
      // The cell position is the outer loop, so a record holds the same cell of all n grids, not
      // the eight cells of one grid.
      for (int ind = 1; ind <= twotondim; ++ind)
        write_int([ind](std::int32_t s) { return son(cell_index(ind, s)); });
      for (int ind = 1; ind <= twotondim; ++ind)
        write_int([ind](std::int32_t s) { return cpu_map(cell_index(ind, s)); });
      for (int ind = 1; ind <= twotondim; ++ind)
        write_int([ind](std::int32_t s) { return flag1(cell_index(ind, s)); });
    }
  out.close();
}

}  // namespace orvane
