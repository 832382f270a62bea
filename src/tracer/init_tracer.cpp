/*
 * Seeds the tracer stream, sums the particles of all processes and hands over to the loader that
 * the feed format names. The sum must come before the loaders, which number new tracers from
 * npart_glob. append_tracer fills one slot with a gas tracer at rest.
 */
#include "tracer/init_tracer.hpp"

#include <mpi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/random.hpp"
#include "support/text.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

void append_tracer(std::int32_t& counter, const double x[3], std::int32_t id, int level,
                   bool name_process) {
  ++counter;
  // The counter is raised first, so it is the slot needed: a counter equal to npartmax still fits.
  if (counter > npartmax) {
    std::printf(" Maximum number of particles incorrect\n");
    std::printf(" npartmax should be greater than %d got %d%s\n", counter, npartmax,
                name_process ? (" for PE= " + std::to_string(myid)).c_str() : "");
    std::fflush(stdout);
    clean_stop();
  }
  for (int d = 1; d <= 3; ++d) {
    xp(counter, d) = x[d - 1];
    vp(counter, d) = 0.0;
  }
  mp(counter) = tracer_mass;
  idp(counter) = id;
  levelp(counter) = level;
  typep(counter) = part_t{FAM_TRACER_GAS, 0};
}

void init_tracer() {
  // A first word of -1 marks a stream not yet seeded. Each process takes its own state from the
  // list, myid being 1-based.
  if (tracer_seed[0] == -1) {
    std::vector<RandomState> seeds;
    rans(ncpu, tracer_seed_param, seeds);
    tracer_seed = seeds[static_cast<std::size_t>(myid - 1)];
  }
  MPI_Allreduce(&npart, &npart_glob, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  const std::string fmt = trim_right(tracer_feed_fmt);
  if (fmt == "binary" && MC_tracer) {
    load_tracers_bin(1);
  } else if (fmt == "binary2" && MC_tracer) {
    load_tracers_bin(2);
  } else if (fmt == "inplace" && MC_tracer) {
    // One tracer stands for tracer_mass of gas: 0 would make infinitely many, < 0 none.
    if (!(tracer_mass > 0.0)) {
      // The negated test brings a NaN mass here too.
      print_root("Error: tracer_feed_fmt='inplace' needs tracer_mass > 0 (TRACER_PARAMS), got " +
                 free_real(tracer_mass));
      clean_stop_all();
    }
    load_tracers_inplace();
  } else if (fmt == "ascii") {
    load_tracers();
  } else {
    std::string padded = tracer_feed_fmt;
    // The resize pads a short format to ten characters and cuts a longer one.
    padded.resize(10, ' ');
    std::printf("Data input format not understood: \"%s\"\n", padded.c_str());
    std::fflush(stdout);
    clean_stop_all();
  }
  tracer_first_balance_levelmin = nlevelmax + 1;
}

}  // namespace orvane
