// The files of a movie frame: one directory movie<p>/ per projection, and in it one map file
// "<name>_NNNNN.map" per entry of the movie variable list, written by process 1.
#pragma once

#include <string>

#include "movie/frame_camera.hpp"
#include "movie/frame_maps.hpp"

namespace orvane {

// "movie<p>/".
std::string movie_directory(int p);

// Process 1 creates the directory (an existing directory is fine, anything else of that name
// is not); every process learns the outcome and a failure stops the run. Collective.
void create_movie_dir(const std::string& dir);

// Process 1: the map file of every list position of the frame `nchar` in `dir`. Each file holds
// three records: t (with a time schedule) or aexp and the extents along x, y and z (4 real64),
// the image size (2 int32), and the map as real32, pixel column fastest. A file is written
// under a temporary name and renamed once complete, so that it is whole or absent.
void write_frame_maps(const std::string& dir, const std::string& nchar, const FrameCamera& cam,
                      FrameMaps& maps);

}  // namespace orvane
