// The fluid file of one process, hydro_NNNNN.outCCCCC: a header of six records, then for every
// level and every grid list (the lists of processes 1..ncpu, then the boundary regions) the
// level, the grid count and, for each cell position, one record per variable holding the value
// of that cell of every grid of the list. Process 1 also writes hydro_file_descriptor.txt.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_lists.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "support/clean_stop.hpp"
#include "support/dump_utils.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

int hydro_file_variables(const char* names[7]) {
  int n = 0;
  names[n++] = "density";
  if (write_conservative) {
    names[n++] = "momentum_x";
    names[n++] = "momentum_y";
    names[n++] = "momentum_z";
    names[n++] = "total_energy";
  } else {
    names[n++] = "velocity_x";
    names[n++] = "velocity_y";
    names[n++] = "velocity_z";
    names[n++] = "pressure";
  }
  if (strict_equilibrium > 0) {
    names[n++] = "equilibrium_density";
    names[n++] = "equilibrium_pressure";
  }
  return n;
}

// Value of file variable `ivar` (1..7) of cell c.
static double file_value(int ivar, std::int32_t c) {
  const double d = uold(c, 1);
  const double dfl = std::max(d, smallr);
  switch (ivar) {
    case 1:
      return d;
    case 2:
    case 3:
    case 4:
      return write_conservative ? uold(c, ivar) : uold(c, ivar) / dfl;
    case 5: {
      if (write_conservative) return uold(c, 5);
      const double mx = uold(c, 2), my = uold(c, 3), mz = uold(c, 4);
      return (gamma - 1.0) * (uold(c, 5) - 0.5 * mx * mx / dfl - 0.5 * my * my / dfl -
                              0.5 * mz * mz / dfl);
    }
    case 6:
      return equilibrium_density(c);
    default:
      return equilibrium_pressure(c);
  }
}

void backup_hydro(const std::string& filename, const std::string& filedesc) {
  if (verbose) std::printf(" Entering backup_hydro\n");
  const std::string name = filename + title(myid);

  io_group_wait(1121);

  const char* names[7];
  const int nvar_file = hydro_file_variables(names);

  // The descriptor names every variable from the settings, so that it is complete also when
  // process 1 holds no grid.
  if (myid == 1) {
    std::FILE* desc = std::fopen(filedesc.c_str(), "w");
    bool ok = desc != nullptr;
    if (ok) {
      dump_header_info(desc);
      for (int ivar = 1; ivar <= nvar_file; ++ivar) dump_var_info(names[ivar - 1], ivar, "d", desc);
      ok = std::ferror(desc) == 0;
    }
    if (desc != nullptr) ok = std::fclose(desc) == 0 && ok;
    if (!ok) {
      std::printf(" Error - Could not write %s: %s\n", filedesc.c_str(), std::strerror(errno));
      std::fflush(stdout);
      clean_stop();
    }
  }

  RecordWriter out(name);
  out.write<std::int32_t>(ncpu);
  out.write<std::int32_t>(nvar_file);
  out.write<std::int32_t>(ndim);
  out.write<std::int32_t>(nlevelmax);
  out.write<std::int32_t>(nboundary);
  out.write<double>(gamma);

  write_grid_lists(out, [&](const std::vector<std::int32_t>& cells) {
    for (int ivar = 1; ivar <= nvar_file; ++ivar)
      write_column<double>(out, cells, [ivar](std::int32_t c) { return file_value(ivar, c); });
  });
  out.close();

  io_group_pass(1121);
}

}  // namespace orvane
