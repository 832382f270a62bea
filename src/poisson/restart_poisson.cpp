// The restart read of the gravity file of this process, grav_NNNNN.outCCCCC of snapshot
// nrestart, in the layout backup_poisson writes (a file whose second record says 3, the older
// header, has the same layout).
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_lists.hpp"
#include "amr/snapshot_dir.hpp"
#include "poisson/gravity_files.hpp"
#include "poisson/poisson_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

void restart_poisson() {
  const std::string file = snapshot_dir(nrestart) + "grav_" + title(nrestart) + ".out" + title(myid);
  io_group_wait(1114);

  // A missing file, a short one or a record of the wrong size stops the run in the reader,
  // naming the file and the record.
  RecordReader in(file);
  const std::int32_t ncpu_file = in.read<std::int32_t>();
  const std::int32_t nvar_file = in.read<std::int32_t>();
  const std::int32_t nlevel_file = in.read<std::int32_t>();
  const std::int32_t nboundary_file = in.read<std::int32_t>();
  if (nvar_file == 3) {
    if (myid == 1) std::printf(" Assuming pre commit a7f19d2 output format\n");
  } else if (nvar_file != 4) {
    file_not_compatible("poisson.tmp", " " + std::to_string(nvar_file), " 4", "gravity file " + file);
  }
  // The mesh restart has no grid above nlevelmax to put such levels in.
  if (nlevel_file < 0 || nlevel_file > nlevelmax) {
    std::printf(" Error: gravity file %s holds %d levels (record 3), more than the %d levels of "
                "this run\n",
                file.c_str(), nlevel_file, nlevelmax);
    std::fflush(stdout);
    clean_stop();
  }
  // Another count would put the lists of the file into the wrong grids, or leave levels unread.
  check_header_counts(in, {{1, "process count", ncpu_file, ncpu},
                           {3, "levels", nlevel_file, nlevelmax_restart},
                           {4, "boundary regions", nboundary_file, nboundary}});

  read_grid_lists(in, nlevel_file, "poisson.tmp", "gravity file " + file,
                  [&](const std::vector<std::int32_t>& cells) {
                    read_column(in, cells, [](std::int32_t c, double v) { phi(c) = v; });
                    for (int d = 1; d <= 3; ++d)
                      read_column(in, cells, [d](std::int32_t c, double v) { force(c, d) = v; });
                  });

  io_group_pass(1114);
  if (debug) std::printf(" poisson.tmp read for processor %d\n", myid);
  MPI_Barrier(MPI_COMM_WORLD);
  if (verbose) std::printf(" POISSON backup files read completed\n");
  restore_safe_mode();
}

}  // namespace orvane
