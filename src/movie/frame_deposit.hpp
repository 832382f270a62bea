// What every process draws into its maps of one projection of a movie frame: its leaf cells as
// footprints over the pixels they cover, and its dark-matter and star particles into the pixel
// they fall in.
#pragma once

#include "movie/frame_camera.hpp"
#include "movie/frame_maps.hpp"

namespace orvane {

// The own cells of the levels levelmin..levelmax_frame that are leaves or on the finest drawn
// level, after the zoom and value cuts of projection p, with the shader and method of p.
void deposit_cells(const FrameCamera& cam, int p, const FrameMethod& method, FrameMaps& maps);

// The particle masses ('dm', 'stars') and the star light ('lum') of the particle store, summed
// per pixel.
void deposit_particles(const FrameCamera& cam, int p, FrameMaps& maps);

}  // namespace orvane
