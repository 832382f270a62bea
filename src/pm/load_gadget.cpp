// Dark-matter particles of a fresh cosmological run from a Gadget-format file set: every
// process reads every file of the set, one at a time, and keeps the particles it owns.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/gadget_files.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/text.hpp"

namespace orvane {

// The header of file 0 gives the number of files and the particle total of the whole set; the
// count of a single file is taken from header after each gadgetreadfile. A blank
// initfile(levelmin) skips all reading and leaves npart at 0.
void load_gadget() {
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start]() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  };
  std::int32_t kept = 0;
  const std::string base = trim_right(initfile(levelmin));
  if (!base.empty()) {
    gadgetheadertype header;
    bool ok = false;
    gadgetreadheader(base, 0, header, ok);
    if (!ok) clean_stop_all();
    const std::int32_t numfiles = header.numfiles;
    // Index 1 counts from zero and is the type the error message calls 2; npart[1] below picks the
    // same type in each file.
    const std::int64_t total = gadget_total(header, 1);
    if (numfiles < 1 || total < 1) {
      std::printf(" Error in Gadget file set %s: numfiles = %d and %lld particles of type 2 in "
                  "all files; at least one of each is needed\n",
                  base.c_str(), numfiles, static_cast<long long>(total));
      clean_stop_all();
    }
    // Dividing by the box size makes velocities relative to the box, which is why the store below
    // multiplies them by boxlen.
    const double gadgetvfact = aexp * (std::sqrt(aexp) / header.boxsize) * 0.01;
    // Equal masses over the whole set, whatever a process keeps: with total = 8 each particle
    // weighs 0.125 and all together 1.
    const double massparticles = 1.0 / static_cast<double>(total);
    std::vector<float> pos, vel;
    std::vector<std::int32_t> ids;
    FArray<double, 2> xx;
    xx.allocate1({nvector, 3}, "xx", 0.0);
    FArray<std::int32_t, 1> cc;
    cc.allocate1({nvector}, "cc", 0);
    for (std::int32_t k = 0; k < numfiles; ++k) {
      gadgetreadfile(base, k, header, pos, vel, ids);
      const std::int64_t n = header.npart[1];
      if (debug) std::printf(" %d:Read %lld from gadget file %d in %s\n", myid, static_cast<long long>(n), k,
                             std::to_string(seconds()).c_str());
      // Positions in code length units: file positions over the file's box size.
      const double to_code = boxlen / header.boxsize;
      // Batches fit the nvector rows of xx and cc: with nvector = 32, n = 70 gives batches of 32,
      // 32 and 6. Here first counts from zero and i from one, so first = 32, i = 1, d = 2 reads
      // pos[97].
      for (std::int64_t first = 0; first < n; first += nvector) {
        const int m = static_cast<int>(std::min<std::int64_t>(nvector, n - first));
        for (int i = 1; i <= m; ++i)
          for (int d = 1; d <= 3; ++d) xx(i, d) = pos[static_cast<std::size_t>(3 * (first + i - 1) + d - 1)] * to_code;
        cmp_cpumap(xx, cc, m);
        for (int i = 1; i <= m; ++i) {
          if (cc(i) != myid) continue;
          ++kept;
          // Tested before the slot is written, so nothing lands past npartmax. Processes keep
          // different numbers of particles, so one may stop here while others do not.
          if (kept > npartmax) {
            std::printf(" For %d %d exceeds %d\n", myid, kept, npartmax);
            std::fflush(stdout);
            clean_stop();
          }
          const std::size_t j = static_cast<std::size_t>(first + i - 1);
          for (int d = 1; d <= 3; ++d) {
            xp(kept, d) = xx(i, d);
            vp(kept, d) = vel[3 * j + static_cast<std::size_t>(d - 1)] * gadgetvfact * boxlen;
          }
          mp(kept) = massparticles;
          levelp(kept) = levelmin;
          idp(kept) = ids[j];
          typep(kept) = part_t{FAM_DM, 0};
        }
      }
      if (debug)
        std::printf(" %d:Processed %lld in %s ipart now %d\n", myid, static_cast<long long>(n),
                    std::to_string(seconds()).c_str(), kept);
    }
  }
  npart = kept;
  std::printf(" npart=%d/%d\n", npart, npartmax);
}

}  // namespace orvane
