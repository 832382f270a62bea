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
  out.write<std::int32_t>(4);
  out.write<std::int32_t>(nlevelmax);
  out.write<std::int32_t>(nboundary);
  std::vector<std::int32_t> grids;
  std::vector<double> values;
  for (int ilevel = 1; ilevel <= nlevelmax; ++ilevel)
    for (int ibound = 1; ibound <= ncpu + nboundary; ++ibound) {
      list_grids(ibound, ilevel, grids);
      const std::int32_t ncache = static_cast<std::int32_t>(grids.size());
      out.write<std::int32_t>(ilevel);
      out.write<std::int32_t>(ncache);
      if (ncache == 0) continue;
      values.resize(ncache);
      for (int ind = 1; ind <= twotondim; ++ind) {
        const std::int32_t iskip = ncoarse + (ind - 1) * ngridmax;
        for (std::int32_t i = 0; i < ncache; ++i) values[i] = phi(iskip + grids[i]);
        out.write_array(values.data(), values.size());
        for (int d = 1; d <= 3; ++d) {
          for (std::int32_t i = 0; i < ncache; ++i) values[i] = force(iskip + grids[i], d);
          out.write_array(values.data(), values.size());
        }
      }
    }
  out.close();

  io_group_pass(1123);
}

}  // namespace orvane
