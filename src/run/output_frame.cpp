/*
 * Draws one movie frame for all projections and then advances the schedule. Each process deposits
 * its own cells and particles, the maps are reduced, and process 1 normalises and writes them. All
 * projections share the frame number imov, which moves on once, after the loop.
 */
#include "run/output_frame.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "movie/frame_camera.hpp"
#include "movie/frame_deposit.hpp"
#include "movie/frame_maps.hpp"
#include "movie/movie_files.hpp"
#include "run/snapshot.hpp"
#include "sink/output_sink.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"

namespace orvane {

bool movie_frame_due() {
  // The bound on imov is tested before the schedule arrays are indexed. Reaching either the
  // expansion factor or the time is enough.
  return movie && imov <= imovout && (aexp >= amovout(imov) || t >= tmovout(imov));
}

void output_frame() {
  if (movie_var_count == 0) return;
  const int nproj = static_cast<int>(trim_right(proj_axis).size());
  for (int p = 1; p <= nproj; ++p) {
    // The schedule counts from 1, so an unset or zero imov is raised before it is used as an
    // index.
    imov = std::max(imov, 1);
    if (imov > imovout) return;
    print_root("Computing and dumping movie frame");
    const std::string nchar = title(imov);
    const std::string dir = movie_directory(p);
    create_movie_dir(dir);
    if (myid == 1) output_info(dir + "info_" + nchar + ".txt");
    MPI_Barrier(MPI_COMM_WORLD);
    // The sink table of the frame, beside the maps of the first projection only.
    if (sink && p == 1 && myid == 1) output_sink_csv(dir + "sink_" + nchar + ".txt");

    const FrameCamera cam = frame_camera(p);
    if (myid == 1) std::printf("%s\n", frame_log_line(cam, nchar).c_str());
    const FrameMethod method = frame_method(trim_right(method_frame(p)));
    FrameMaps maps;
    allocate_frame_maps(maps, nw_frame, nh_frame, method);
    if (hydro) deposit_cells(cam, p, method, maps);
    deposit_particles(cam, p, maps);
    reduce_frame_maps(maps, method);
    if (myid == 1) {
      // Normalising must follow the reduction, as it needs the combined maps rather than one
      // process's share.
      normalise_frame_maps(maps, method);
      write_frame_maps(dir, nchar, cam, maps);
    }
  }
  // Frames whose time has passed already are skipped, up to the last one of the schedule.
  ++imov;
  while (imov < imovout && (tmovout(imov) < t || amovout(imov) < aexp)) ++imov;
}

}  // namespace orvane
