/*
 * Creates the directory of a movie projection and writes the maps of a frame into it as
 * single-precision record files. The directory must exist before write_frame_maps runs, since that
 * function creates only files. Failures of either step print a message and go to clean_stop.
 */
#include "movie/movie_files.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/movie_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/file_utils.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

std::string movie_directory(int p) { return "movie" + std::to_string(p) + "/"; }

void create_movie_dir(const std::string& dir) {
  int status = 0;
  if (myid == 1) mkdir(dir, 0755, &status);
  // Rank 0 is the process with myid 1. Sharing its status lets every process take the same branch
  // below instead of waiting for one that has stopped.
  MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (status != 0) {
    std::printf(" Error - Could not create %s\n", dir.c_str());
    clean_stop();
  }
}

void write_frame_maps(const std::string& dir, const std::string& nchar, const FrameCamera& cam,
                      FrameMaps& maps) {
  // Widened before the product, which could overflow 32 bits for a large image.
  const std::int64_t npix = static_cast<std::int64_t>(maps.nw) * maps.nh;
  std::vector<float> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(npix));
  } catch (const std::bad_alloc&) {
    std::printf(" Error - Cannot alllocate movie frame\n");
    clean_stop();
  }
  const double header[4] = {tendmov > 0.0 ? t : aexp, cam.dx, cam.dy, cam.dz};
  const std::int32_t size[2] = {maps.nw, maps.nh};
  for (int k = 1; k <= movie_var_count; ++k) {
    // Trailing blanks of the list entry would otherwise end up inside the file name.
    const std::string name = dir + trim_right(movie_vars_txt(k)) + "_" + nchar + ".map";
    const std::string partial = name + ".part";
    const double* plane = maps.plane(k);
    for (std::int64_t i = 0; i < npix; ++i) buffer[i] = static_cast<float>(plane[i]);
    RecordWriter out(partial, "Error - Could not open " + name);
    out.write_array(header, 4);
    out.write_array(size, 2);
    out.write_array(buffer.data(), buffer.size());
    out.close();
    if (std::rename(partial.c_str(), name.c_str()) != 0) {
      std::printf(" Error - Could not write %s\n", name.c_str());
      clean_stop();
    }
  }
}

}  // namespace orvane
