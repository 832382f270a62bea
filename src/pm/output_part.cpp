/*
 * Writes one process's live particles to a record file, a short header first and then one record
 * per field. A slot is live when its levelp is positive. The live slots are counted and put into
 * one order, and each field is gathered in that order, so entry i of each per-particle record
 * belongs to the same particle. With IOGROUPSIZE set, the processes of a group take turns by
 * passing a token, and process 1 also writes a text descriptor.
 */
#include "pm/output_part.hpp"

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/dump_utils.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

// The write order: the particles of the grid lists, each once, level by level (stopping at the
// first level after which all are found), then the live slots that no list holds.
std::vector<std::int32_t> write_order(std::int32_t nlive) {
  std::vector<std::int32_t> order;
  order.reserve(static_cast<std::size_t>(nlive));
  // The marks of an earlier snapshot must be cleared, or their particles would be taken as already
  // written.
  dumpedp.fill(0);
  for (int ilevel = 1; ilevel <= nlevelmax && static_cast<std::int32_t>(order.size()) < nlive; ++ilevel)
    for (int ibound = 1; ibound <= ncpu + nboundary; ++ibound) {
      // Values of ibound up to ncpu are processes and those above are boundary regions: with ncpu
      // = 4, ibound = 5 is boundary 1.
      const bool own = ibound <= ncpu;
      std::int32_t igrid = own ? level_head(ibound, ilevel) : bnd_head(ibound - ncpu, ilevel);
      const std::int32_t ngrid = own ? level_count(ibound, ilevel) : bnd_count(ibound - ncpu, ilevel);
      // The walk ends at the stored count or at a link of zero, whichever comes first, so a list
      // shorter than its count is not followed past its end. The particle lists below are bounded
      // in the same way.
      for (std::int32_t jgrid = 0; jgrid < ngrid && igrid > 0; ++jgrid, igrid = grid_next(igrid)) {
        std::int32_t ipart = grid_part_head(igrid);
        for (std::int32_t k = 0; k < grid_part_count(igrid) && ipart > 0; ++k, ipart = nextp(ipart))
          if (levelp(ipart) > 0 && dumpedp(ipart) == 0) {
            order.push_back(ipart);
            dumpedp(ipart) = 1;
          }
      }
    }
  // Each live slot enters the order at most once, so this cannot go negative. With 10 live slots
  // and 8 found on lists it is 2, and the scan below brings the order up to exactly nlive.
  const std::int32_t missing = nlive - static_cast<std::int32_t>(order.size());
  if (missing > 0) {
    std::printf(" Warning in backup_part: %d particles are not attached to any grid\n", missing);
    for (std::int32_t i = 1; i <= npartmax; ++i)
      if (levelp(i) > 0 && dumpedp(i) == 0) order.push_back(i);
  }
  return order;
}

// One per-particle record over the write order: the element of slot p is column[(p-1)*stride].
// The gather reads the store in list order, so the slots ahead are fetched early.
template <typename T>
void dump_field(const std::vector<std::int32_t>& order, const T* column, std::size_t stride,
                std::vector<T>& values) {
  constexpr std::size_t ahead = 16;
  const std::size_t n = order.size();
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Slots count from 1 and the column from 0, hence the - 1. The bound on i + ahead keeps the
    // lookup inside order for the last 16 entries.
    if (i + ahead < n) __builtin_prefetch(column + (order[i + ahead] - 1) * stride);
    values[i] = column[(order[i] - 1) * stride];
  }
}

}  // namespace

void backup_part(const std::string& filename, const std::string& filedesc) {
  if (verbose) std::printf(" Entering backup_part\n");
  // The fallback of 1 keeps the modulus below from being zero when IOGROUPSIZE is 0.
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  if (IOGROUPSIZE > 0 && (myid - 1) % group_size != 0) {
    std::int32_t token = 0;
    // myid counts from 1 and MPI ranks from 0, so source myid - 2 is the preceding process. With
    // groups of 4, processes 1, 5 and 9 start at once, while process 2 waits for process 1.
    MPI_Recv(&token, 1, MPI_INT, myid - 2, 1122, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  // The live slots are counted before any file is created, so that the file holds them all.
  std::int32_t nlive = 0;
  for (std::int32_t i = 1; i <= npartmax; ++i)
    if (levelp(i) > 0) ++nlive;
  if (nlive != npart)
    std::printf(" Warning in backup_part: %d live particle slots, npart=%d; the file holds the "
                "live slots\n",
                nlive, npart);
  const std::vector<std::int32_t> order = write_order(nlive);
  const std::size_t n = order.size();

  std::FILE* desc = nullptr;
  const bool describe = myid == 1;
  if (describe) {
    desc = std::fopen(filedesc.c_str(), "w");
    if (desc == nullptr) {
      std::printf(" Error - Could not write %s: %s\n", filedesc.c_str(), std::strerror(errno));
      std::fflush(stdout);
      clean_stop();
    }
    dump_header_info(desc);
  }
  RecordWriter out(filename + title(myid));
  out.write<std::int32_t>(ncpu);
  out.write<std::int32_t>(3);
  out.write<std::int32_t>(static_cast<std::int32_t>(n));
  std::int32_t seeds[8];
  for (int k = 0; k < 4; ++k) {
    seeds[k] = localseed[k];
    seeds[4 + k] = tracer_seed[k];
  }
  // The seed record holds four or eight values depending on MC_tracer, so a reader has to allow
  // for both lengths.
  out.write_array(seeds, MC_tracer ? 8 : 4);
  out.write<std::int32_t>(nstar_tot);
  out.write<double>(mstar_tot);
  out.write<double>(mstar_lost);
  out.write<std::int32_t>(nsink);

  std::int32_t ivar = 1;
  std::vector<double> r;
  std::vector<std::int32_t> k;
  std::vector<std::int8_t> b;
  const char* axes = "xyz";
  for (int d = 1; d <= 3; ++d) {
    dump_field(order, xp.at(1, d), 1, r);
    real64dump(std::string("position_") + axes[d - 1], ivar, r.data(), n, out, describe, desc);
  }
  for (int d = 1; d <= 3; ++d) {
    dump_field(order, vp.at(1, d), 1, r);
    real64dump(std::string("velocity_") + axes[d - 1], ivar, r.data(), n, out, describe, desc);
  }
  dump_field(order, mp.data(), 1, r);
  real64dump("mass", ivar, r.data(), n, out, describe, desc);
  dump_field(order, idp.data(), 1, k);
  int32dump("identity", ivar, k.data(), n, out, describe, desc);
  dump_field(order, levelp.data(), 1, k);
  int32dump("levelp", ivar, k.data(), n, out, describe, desc);
  // The stride counts elements of the one-byte field type, so sizeof(part_t) steps from one
  // particle's family to the next particle's.
  dump_field(order, &typep.data()->family, sizeof(part_t), b);
  int8dump("family", ivar, b.data(), n, out, describe, desc);
  dump_field(order, &typep.data()->tag, sizeof(part_t), b);
  int8dump("tag", ivar, b.data(), n, out, describe, desc);
  // These records exist only under their flags, and metallicity only together with birth_time, so
  // the number of records in the file varies with the run's settings.
  if (star || sink) {
    dump_field(order, tp.data(), 1, r);
    real64dump("birth_time", ivar, r.data(), n, out, describe, desc);
    if (metal) {
      dump_field(order, zp.data(), 1, r);
      real64dump("metallicity", ivar, r.data(), n, out, describe, desc);
    }
  }
  if (MC_tracer) {
    // A star tracer is written with its star's identity, which a restart turns back into a slot.
    k.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t p = order[i];
      // The file is packed in write order, so slot numbers lose their meaning in it. A tracer
      // whose partp is slot 42, holding a star of identity 9001, is written as 9001. For a star
      // tracer partp must therefore be a valid slot here; other particles' partp goes out
      // unchanged.
      k[i] = typep(p).family == FAM_TRACER_STAR ? idp(partp(p)) : partp(p);
    }
    int32dump("partp", ivar, k.data(), n, out, describe, desc);
  }
  // The file is closed before the token is sent, so the next process of the group starts its own
  // file after this one is finished.
  out.close();
  if (describe) {
    // The error flag has to be read while the stream is still open. fclose is tested as well,
    // because buffered text may first fail to reach the disk there.
    const bool ok = std::ferror(desc) == 0;
    if (std::fclose(desc) != 0 || !ok) {
      std::printf(" Error - Could not write %s: %s\n", filedesc.c_str(), std::strerror(errno));
      std::fflush(stdout);
      clean_stop();
    }
  }
  // Destination rank myid is the following process. The last of a group sends nothing, since the
  // next process opens a new group and does not wait: with groups of 4, process 4 skips this. The
  // test against ncpu covers an incomplete last group.
  if (IOGROUPSIZE > 0 && myid % group_size != 0 && myid < ncpu) {
    std::int32_t token = 1;
    MPI_Send(&token, 1, MPI_INT, myid, 1122, MPI_COMM_WORLD);
  }
}

}  // namespace orvane
