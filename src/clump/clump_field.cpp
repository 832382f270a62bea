/*
 * Writes the clump labels held in flag2 in three forms: per particle, per grid cell and per
 * labelled test cell. A label of 0 means no clump. The cell forms read flag2 directly, while the
 * particle form first carries the labels from cells to particle slots through the octants of each
 * grid. Labels must be final and the test-cell tables still allocated when the particle ids or the
 * map are written.
 */
#include <array>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_region.hpp"
#include "amr/snapshot_dir.hpp"
#include "amr/snapshot_lists.hpp"
#include "clump/cell_lookup.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/clump_files.hpp"
#include "clump/clump_properties.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text_file.hpp"

namespace orvane {

void output_part_clump_id() {
  if (verbose) std::printf(" Entered get_clumpparticles\n");
  // One element more than npartmax, so that slot numbers starting at 1 index it directly; slots
  // that are not reached below keep 0.
  std::vector<std::int32_t> part_clump_id(static_cast<std::size_t>(npartmax) + 1, 0);
  // The ids of the labelled test cells of each grid by octant, so that the particles of a grid
  // are sorted into its octants once.
  std::vector<std::int32_t> grid_entry(static_cast<std::size_t>(ngridmax) + 1, -1);
  std::vector<std::int32_t> grids;
  std::vector<std::array<std::int32_t, 8>> octant_id;
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t cell = test_cell_index(t);
    const std::int32_t id = flag2(cell);
    if (id == 0) continue;
    const std::int32_t igrid = cell_grid(cell);
    std::int32_t& entry = grid_entry[static_cast<std::size_t>(igrid)];
    // First labelled cell of this grid: it gets the next row of octant_id, with all eight octants
    // at 0. Labels 5 and 9 in octants 2 and 7 then give the row 0, 5, 0, 0, 0, 0, 9, 0. The
    // reference entry stays valid, since only the other two vectors grow.
    if (entry < 0) {
      entry = static_cast<std::int32_t>(grids.size());
      grids.push_back(igrid);
      octant_id.push_back({});
    }
    octant_id[static_cast<std::size_t>(entry)][static_cast<std::size_t>(cell_octant(cell) - 1)] = id;
  }
  for (std::size_t e = 0; e < grids.size(); ++e) {
    const std::int32_t igrid = grids[e];
    std::int32_t p = grid_part_head(igrid);
    // The particles of a grid form a linked list, and the count, not an end marker, ends the walk.
    for (std::int32_t n = 0; n < grid_part_count(igrid); ++n, p = nextp(p)) {
      const std::int32_t id = octant_id[e][static_cast<std::size_t>(point_octant(xp(p, 1), xp(p, 2), xp(p, 3), igrid) - 1)];
      if (id != 0) part_clump_id[static_cast<std::size_t>(p)] = id;
    }
  }
  write_particle_clump_ids(snapshot_dir(output_number) + "id_clump.out" + title(myid),
                           part_clump_id.data() + 1);
}

void write_particle_clump_ids(const std::string& path, const std::int32_t* id_of_slot) {
  std::vector<std::int32_t> ids;
  ids.reserve(static_cast<std::size_t>(npart));
  // A positive levelp marks a used slot. With slots 1 and 3 of 4 in use, the record holds
  // id_of_slot[0] and id_of_slot[2], so readers must match ids to particles by this order.
  for (std::int32_t k = 1; k <= npartmax; ++k)
    if (levelp(k) > 0) ids.push_back(id_of_slot[k - 1]);
  RecordWriter file(path);
  file.write_array(ids.data(), ids.size());
  file.close();
}

void file_descriptor_clump(const std::string& path) {
  if (verbose) std::printf(" Entering file_descriptor_clump\n");
  TextFile file(path);
  file.line("nvar        = 1");
  file.line("variable #" + fmt_i(1, 2) + ": Level 0 clump id");
  file.close();
}

void write_clump_field() {
  if (verbose) std::printf(" Entering write_clump_field\n");
  const std::string nchar = title(output_number);
  io_group_wait(1102);
  // The descriptor is the same for all processes, so one writes it. The output directory must
  // already exist; write_clump_properties creates it earlier in the same output step.
  if (myid == 1) file_descriptor_clump("output_" + nchar + "/clump_field_file_descriptor.txt");
  RecordWriter file(snapshot_dir(output_number) + "clump_field_" + nchar + ".out" + title(myid));
  // The lists include the grids of other processes, so the ghost copies of flag2 must have been
  // exchanged after the last relabelling.
  write_grid_lists(file, [&](const std::vector<std::int32_t>& cells) {
    write_column<std::int32_t>(file, cells, [](std::int32_t c) { return flag2(c); });
  });
  file.close();
  io_group_pass(1102);
}

void write_clump_map() {
  io_group_wait(1102);
  TextFile file(snapshot_dir(output_number) + "clump_map.csv" + title(myid));
  for (std::int32_t t = 1; t <= test_cell_count; ++t) {
    const std::int32_t cell = test_cell_index(t);
    // Test cells whose label is 0 belong to no clump and get no line, so the map can be shorter
    // than test_cell_count.
    if (flag2(cell) == 0) continue;
    double x[3];
    clump_cell_position(cell, test_cell_level(t), x);
    file.line(fmt_es(x[0], 18, 9, 2) + "," + fmt_es(x[1], 18, 9, 2) + "," + fmt_es(x[2], 18, 9, 2) +
              "," + fmt_i(test_cell_level(t), 4) + "," + fmt_i(flag2(cell), 8));
  }
  file.close();
  io_group_pass(1102);
}

}  // namespace orvane
