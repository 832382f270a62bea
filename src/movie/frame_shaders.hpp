// Footprints of a cell on the pixels of a movie frame: the projected outline of a cube and the
// pixel tests of the "square", "sphere" and "cube" shaders.
#pragma once

#include <string>

#include "movie/frame_camera.hpp"

namespace orvane {

enum class FrameShader { square, sphere, cube, none };
FrameShader frame_shader(const std::string& text);

// The eight corners of a cube of half width h projected onto the frame (relative to its centre)
// and the extents of the projection along the frame's horizontal, vertical and depth axes.
struct CubeOutline {
  double q[8][2];
  double umin, umax, vmin, vmax, wmin, wmax;
};

// With a parallel camera: the corners rotated by the camera angles.
CubeOutline parallel_outline(const FrameCamera& cam, double h);

// With a perspective camera: the rotated corners turned further by the ray angles a1, a2 of
// the cell and scaled to the depth w of its centre; false when a corner lies at the depth of
// the camera plane, where it has no image.
bool perspective_outline(const FrameCamera& cam, double h, double a1, double a2, double w,
                         CubeOutline& out);

// Whether the pixel centre at (du, dv) from the cell centre lies inside one of the projected
// faces of the cube.
bool inside_cube(const CubeOutline& cube, double du, double dv, double h);

}  // namespace orvane
