// A small program for the test of the sink-count check of the cloud creation: every process
// holds as many sinks as its number (1, 2, ...) and makes the clouds, so that on more than one
// process the counts differ and the run stops.
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "run/initialize_mpi.hpp"
#include "sink/sink_cloud.hpp"
#include "support/clean_stop.hpp"

int main(int argc, char** argv) {
  orvane::initialize_mpi(&argc, &argv);
  orvane::nlevelmax = 1;
  orvane::level_stats.allocate1({10, 1}, "level_stats", 1);
  orvane::nsink = orvane::myid;
  orvane::create_cloud_from_sink();
  orvane::clean_end();
}
