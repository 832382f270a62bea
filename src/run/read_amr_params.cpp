/*
 * Reads &AMR_PARAMS into the mesh settings and turns run-wide totals into slots per process.
 * Defaults go in first, the group overrides them, and the checks then record problems in ok so
 * that one run can report several of them. Grid slots are settled while this group is read, but
 * nparttot is kept for size_particle_store, which has to run after the other groups because they
 * can still switch pic on.
 */
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "run/read_params.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

void amr_params_defaults() {
  levelmin = 1;
  nlevelmax = 1;
  ngridmax = 0;
  npartmax = 0;
  nexpand.fill(1);
  boxlen = 1.0;
  nlevel_collapse = 3;
}

// A total divided among the processes, refused when a process's share does not fit 32 bits.
static std::int32_t share_per_process(std::int64_t total, const char* key, bool& ok) {
  // Integer division drops the remainder. A total of 10000000000 on 8 processes gives 1250000000
  // slots each; on 4 it gives 2500000000, which is above 2147483647 and is refused.
  const std::int64_t share = total / ncpu;
  if (share > std::numeric_limits<std::int32_t>::max()) {
    namelist_error(std::string("Error in the namelist: ") + key + "/ncpu=" +
                       std::to_string(share) + " does not fit a 32-bit slot count",
                   ok);
    return 0;
  }
  return static_cast<std::int32_t>(share);
}

void size_particle_store(bool& ok) {
  if (!pic) {
    npartmax = 0;
    return;
  }
  // An explicit npartmax wins over nparttot. A total smaller than ncpu divides to 0, which the
  // next test reports as having no slots.
  if (npartmax == 0) npartmax = share_per_process(nparttot, "nparttot", ok);
  if (npartmax == 0)
    namelist_error("Error in the namelist: pic needs particle slots: set npartmax or nparttot "
                   "in &AMR_PARAMS",
                   ok);
}

void read_amr_params(const NamelistFile& file, bool& ok) {
  amr_params_defaults();
  std::int32_t levelmax = 0;
  std::int64_t ngridtot = 0;
  nparttot = 0;
  NamelistGroup g("AMR_PARAMS");
  g.add("levelmin", levelmin);
  g.add("levelmax", levelmax);
  g.add("ngridmax", ngridmax);
  g.add("ngridtot", ngridtot);
  g.add("npartmax", npartmax);
  g.add("nparttot", nparttot);
  g.add("nexpand", nexpand);
  g.add("boxlen", boxlen);
  g.add("nlevel_collapse", nlevel_collapse);
  const NamelistStatus status = read_group(file, g, true, ok);

  // levelmax has no built-in value: a group without it cannot size the mesh.
  if (!g.was_set("levelmax")) {
    if (status == NamelistStatus::ok) namelist_error("Error in the namelist: levelmax is not set", ok);
    // Using levelmin itself keeps the comparison below from adding a second error for the same
    // cause.
    levelmax = std::max(levelmin, 1);
  }
  levelmin = std::max(levelmin, 1);
  nlevelmax = levelmax;
  if (nlevelmax < levelmin) {
    print_root("Error in the namelist:");
    namelist_error("levelmax should not be lower than levelmin", ok);
  }
  require(boxlen > 0.0, "boxlen", boxlen, "positive", ok);
  require_each(nexpand, 1, MAXLEVEL, "nexpand", [](std::int32_t n) { return n >= 0; }, "at least 0", ok);
  require(nlevel_collapse >= 0, "nlevel_collapse", nlevel_collapse, "at least 0", ok);
  if (ngridmax < 0 || npartmax < 0 || ngridtot < 0 || nparttot < 0)
    namelist_error("Error in the namelist: ngridmax, ngridtot, npartmax and nparttot should not "
                   "be negative",
                   ok);
  if (ngridmax == 0) {
    if (ngridtot != 0) {
      ngridmax = share_per_process(ngridtot, "ngridtot", ok);
    } else {
      print_root("Error in the namelist: ngridmax and ngridtot are 0!");
      namelist_error("Allocate some space for refinements !!!", ok);
    }
  }
  // This stops at once instead of recording the error in ok, since later steps such as
  // move_jeans_to_levels index per-level arrays up to nlevelmax before ok is tested.
  if (levelmax > MAXLEVEL) {
    std::printf(" Error: nlevelmax>MAXLEVEL\n");
    clean_stop();
  }
  if (nlevelmax >= 19 && myid == 1) {
    const std::string bangs(52, '!');
    std::printf(" %s\n", bangs.c_str());
    std::printf("WARNING: running with nlevelmax>=%s will likely fail.\n", fmt_i(19, 2).c_str());
    std::printf(" It is recommended to compiling with -DQUADHILBERT\n");
    std::printf(" %s\n", bangs.c_str());
  }
}

}  // namespace orvane
