/*
 * Writes one gravity file per process: a header of four integers, then for each cell list the
 * potential followed by the three acceleration components. The wait and the pass enclose the whole
 * file, so it must be closed before the pass.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_lists.hpp"
#include "poisson/gravity_files.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

void backup_poisson(const std::string& path) {
  if (verbose) std::printf(" Entering backup_poisson\n");
  const std::string name = path + title(myid);
  io_group_wait(1123);

  RecordWriter out(name);
  out.write<std::int32_t>(ncpu);
  // Matches the columns written per cell list: phi and three of force.
  out.write<std::int32_t>(4);
  out.write<std::int32_t>(nlevelmax);
  out.write<std::int32_t>(nboundary);
  write_grid_lists(out, [&](const std::vector<std::int32_t>& cells) {
    write_column<double>(out, cells, [](std::int32_t c) { return phi(c); });
    for (int d = 1; d <= 3; ++d)
      write_column<double>(out, cells, [d](std::int32_t c) { return force(c, d); });
  });
  out.close();

  io_group_pass(1123);
}

}  // namespace orvane
