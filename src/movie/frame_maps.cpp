/*
 * Manages the maps of a projection through their life: the method text is parsed, the maps are
 * allocated at start values, and after the deposits they are reduced and then normalised. The
 * parsed method steers each step and must be the same throughout, since start value, operation and
 * clearing depend on each other. Particle maps are exempt from it and are plain sums.
 */
#include "movie/frame_maps.hpp"

#include <mpi.h>

#include <cstdio>
#include <new>

#include "amr/amr_commons.hpp"
#include "amr/movie_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

FrameMethod frame_method(const std::string& text) {
  FrameMethod m;
  if (text == "min") m.combine = FrameMethod::Combine::min;
  if (text == "max") m.combine = FrameMethod::Combine::max;
  if (text == "mean_mass") m.weight = FrameMethod::Weight::mass;
  if (text == "mean_dens") m.weight = FrameMethod::Weight::density;
  // A text shorter than four characters is compared as it is, so an empty one does not match and
  // stays a plain sum.
  m.mean = text.compare(0, 4, "mean") == 0;
  if (text.compare(0, 3, "min") == 0) m.clear = 1;
  if (text.compare(0, 3, "max") == 0) m.clear = -1;
  return m;
}

void allocate_frame_maps(FrameMaps& maps, int nw, int nh, const FrameMethod& method) {
  maps.nw = nw;
  maps.nh = nh;
  // One entry more than there are maps, because list positions count from 1 and entry 0 is unused.
  maps.quantity.assign(movie_var_count + 1, MapQuantity::none);
  maps.field.assign(movie_var_count + 1, 1);
  for (int k = 1; k <= movie_var_count; ++k) {
    maps.quantity[k] = map_quantity(k);
    maps.field[k] = movie_var_field(k);
  }
  // The start value must lose against any drawn value, hence large for min and its negative for
  // max.
  const double fill = method.combine == FrameMethod::Combine::min   ? frame_fill
                      : method.combine == FrameMethod::Combine::max ? -frame_fill
                                                                    : 0.0;
  try {
    maps.map.allocate({1, 1, 1}, {nw, nh, movie_var_count}, "frame_map", fill);
    maps.weight.allocate({1, 1}, {nw, nh}, "frame_weight", 0.0);
  } catch (const std::bad_alloc&) {
    std::printf(" Error - Movie frame allocation failed\n");
    clean_stop();
  }
  const std::int64_t npix = static_cast<std::int64_t>(nw) * nh;
  // The allocation gave every plane the fill value, which would swamp a sum of particle masses, so
  // these planes go back to 0.
  for (int k = 1; k <= movie_var_count; ++k)
    if (from_particles(maps.quantity[k]))
      std::fill(maps.plane(k), maps.plane(k) + npix, 0.0);
}

// Sums (or the method's extreme) of one plane of `count` values onto rank 0, in place there.
static void reduce_plane(double* plane, int count, MPI_Op op, const char* failure) {
  // MPI allows the in-place buffer on the root only; the other ranks pass their plane as input,
  // and their receive buffer is ignored.
  const int err = myid == 1 ? MPI_Reduce(MPI_IN_PLACE, plane, count, MPI_DOUBLE, op, 0, MPI_COMM_WORLD)
                            : MPI_Reduce(plane, nullptr, count, MPI_DOUBLE, op, 0, MPI_COMM_WORLD);
  if (err != MPI_SUCCESS) {
    if (myid == 1) std::printf(" %s\n", failure);
    clean_stop();
  }
}

void reduce_frame_maps(FrameMaps& maps, const FrameMethod& method) {
  const int count = maps.nw * maps.nh;
  const MPI_Op cell_op = method.combine == FrameMethod::Combine::min   ? MPI_MIN
                         : method.combine == FrameMethod::Combine::max ? MPI_MAX
                                                                       : MPI_SUM;
  // Every process must come through here with the same list and method, or the reductions would
  // not pair up.
  for (int k = 1; k <= movie_var_count; ++k)
    reduce_plane(maps.plane(k), count, from_particles(maps.quantity[k]) ? MPI_SUM : cell_op,
                 "MPI error - map reduce failed");
  if (method.mean) reduce_plane(&maps.weight(1, 1), count, MPI_SUM, "MPI error - weigths reduce failed");
}

void normalise_frame_maps(FrameMaps& maps, const FrameMethod& method) {
  const std::int64_t npix = static_cast<std::int64_t>(maps.nw) * maps.nh;
  const double* weight = &maps.weight(1, 1);
  for (int k = 1; k <= movie_var_count; ++k) {
    if (from_particles(maps.quantity[k])) continue;
    double* m = maps.plane(k);
    if (method.mean) {
      // Pixels no cell reached have weight 0 and keep their 0. Values 10 and 2 with weights 1 and
      // 3 sum to 16, and 16 / 4 gives 4.
      for (std::int64_t i = 0; i < npix; ++i)
        if (weight[i] > 0.0) m[i] /= weight[i];
    } else if (method.clear > 0) {
      for (std::int64_t i = 0; i < npix; ++i)
        if (m[i] >= frame_fill) m[i] = 0.0;
    } else if (method.clear < 0) {
      for (std::int64_t i = 0; i < npix; ++i)
        if (m[i] <= -frame_fill) m[i] = 0.0;
    }
  }
}

}  // namespace orvane
