// The Gadget-format copy of a snapshot's particles.
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/gadget_files.hpp"
#include "pm/pm_commons.hpp"
#include "run/snapshot.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void savegadget(const std::string& base) {
  // The total in 64 bits, split into the low and the high word of the header.
  std::int64_t mine = npart, total = 0;
  // Collective, so every process must get here, even one without particles.
  MPI_Allreduce(&mine, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  const std::size_t n = static_cast<std::size_t>(npart);
  std::vector<float> pos(3 * n), vel(3 * n);
  std::vector<std::int32_t> ids(n);

  gadgetheadertype header;
  std::memset(&header, 0, sizeof header);
  header.npart[1] = npart;
  // All particles share one mass, so twice as many in the same box each weigh half as much; an
  // empty set gets 0 instead of a division by zero.
  header.mass[1] = total > 0 ? 27.755 * omega_m * boxlen_ini * boxlen_ini * boxlen_ini / static_cast<double>(total) : 0.0;
  header.time = aexp;
  header.redshift = 1.0 / aexp - 1.0;
  // A total of 5000000000 gives 705032704 here and 1 in the high word. A low word of 2^31 or more
  // shows as negative in the signed field but keeps its bits.
  header.nparttotal[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(total & 0xffffffff));
  header.totalhighword[1] = static_cast<std::int32_t>(total >> 32);
  header.numfiles = ncpu;
  header.boxsize = boxlen_ini;
  header.omega0 = omega_m;
  header.omegalambda = omega_l;
  header.hubbleparam = h0 * 0.01;
  std::memset(header.fill, ' ', sizeof header.fill);

  // Comoving box of the initial conditions: the inverse of the reader's conversions.
  const double to_length = boxlen_ini / boxlen;
  // For aexp=0.25 the divisor is 0.25 * 0.5 = 0.125, so the factor is 800 times to_length.
  const double to_velocity = to_length * 100.0 / (aexp * std::sqrt(aexp));
  std::size_t j = 0;
  for (std::int32_t slot = 1; slot <= npartmax; ++slot) {
    // Free slots can lie between live ones, so the arrays are packed with their own index j.
    if (levelp(slot) <= 0) continue;
    // Stops before a write past the arrays, which were sized from npart, if more slots are live
    // than npart says.
    if (j >= n) {
      std::printf(" %d Ipart= %zu exceeds %d\n", myid, j + 1, npart);
      std::fflush(stdout);
      clean_stop();
    }
    for (int d = 1; d <= 3; ++d) {
      pos[3 * j + static_cast<std::size_t>(d - 1)] = static_cast<float>(xp(slot, d) * to_length);
      vel[3 * j + static_cast<std::size_t>(d - 1)] = static_cast<float>(vp(slot, d) * to_velocity);
    }
    ids[j] = idp(slot);
    ++j;
  }
  // File numbers start at 0: process 1 writes file 0 of the ncpu files named in the header.
  gadgetwritefile(base, myid - 1, header, pos, vel, ids);
}

}  // namespace orvane
