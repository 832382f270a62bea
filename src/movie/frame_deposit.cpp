/*
 * Draws the cells and particles held by this process into its own maps, which stay partial until
 * they are combined over the processes and divided by the weights. The cell pass goes level by
 * level, drops cells by refinement, cuts and frame box, and gives one value per map to the pixels
 * whose centres lie in the cell's footprint. The particle pass puts each accepted particle whole
 * into a single pixel and sums whatever the method. Both build on what the maps already hold, so
 * the start values must be set first; they write to different planes, so their order is free.
 */
#include "movie/frame_deposit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "movie/frame_shaders.hpp"
#include "pm/pm_commons.hpp"

namespace orvane {

namespace {

// The pixel range [first, last] (1-based, clipped to n) covered by the interval [lo, hi] of a
// frame axis that starts at `min` with pixels of size d; empty when last < first.
void pixel_range(double lo, double hi, double min, double d, int n, int& first, int& last) {
  // The clip to n is done in double before the cast, so an edge far beyond the frame cannot
  // overflow the int. With min = 0, d = 0.5 and lo = 1.2, floor(2.4) + 1 gives pixel 3.
  first = lo > min ? static_cast<int>(std::min<double>(n, std::floor((lo - min) / d) + 1)) : 1;
  // There is no lower clip here: hi below min gives 0 or less, which is under first and so marks
  // the range as empty.
  last = static_cast<int>(std::min<double>(n, std::floor((hi - min) / d) + 1));
}

// The value-cut quantity of `ivar` (1..5) of a cell: density in H/cc, velocities in km/s,
// T/mu in kelvin, from the raw conservative variables.
double cut_quantity(int ivar, const double u[5], double scale_nH, double scale_v,
                    double scale_T2) {
  // For ivar 5 this is still a quantity per volume, and the division by density below turns it
  // into T/mu. With u = {2, 4, 0, 0, 10} the kinetic part is 0.5 * 16 / 2 = 4, which leaves 6, and
  // q ends as 3 * (gamma - 1) * scale_T2.
  double q = ivar == 5 ? (gamma - 1.0) * scale_T2 *
                             (u[4] - 0.5 * (u[1] * u[1] + u[2] * u[2] + u[3] * u[3]) / u[0])
                       : u[ivar - 1];
  if (ivar >= 2) q /= u[0];
  if (ivar == 1) q *= scale_nH;
  if (ivar >= 2 && ivar <= 4) q *= scale_v * 1e-5;
  return q;
}

// One cell position of the list: its index and quantity.
struct CellPosition {
  int k;
  MapQuantity q;
  int field;
};

}  // namespace

void deposit_cells(const FrameCamera& cam, int p, const FrameMethod& method, FrameMaps& maps) {
  // A frame of zero width or height has no pixels to draw into.
  if (!(cam.du > 0.0) || !(cam.dv > 0.0)) return;
  const FrameShader shader = frame_shader(shader_frame(p));
  if (shader == FrameShader::none) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  std::vector<CellPosition> positions;
  for (int k = 1; k <= movie_var_count; ++k) {
    const MapQuantity q = maps.quantity[k];
    if (q != MapQuantity::none && !from_particles(q)) positions.push_back({k, q, maps.field[k]});
  }
  const int npos = static_cast<int>(positions.size());
  std::vector<double> value(npos);
  std::vector<double*> plane(npos);
  for (int n = 0; n < npos; ++n) plane[n] = maps.plane(positions[n].k);
  double* weight = &maps.weight(1, 1);
  const int nw = maps.nw, nh = maps.nh;

  const int lmax = levelmax_frame == 0 ? nlevelmax : std::min(levelmax_frame, nlevelmax);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const int ivar = ivar_frame(p);
  const bool zoom_cut = zoom_only_frame(p) && ivar_refine > 0;
  const double eps = 0.01 * cam.du, shift = 0.009999999776482582 * cam.du;

  for (int level = levelmin; level <= lmax; ++level) {
    const Communicator& list = active(level);
    if (list.ngrid == 0) continue;
    const double dx = std::ldexp(1.0, -level);
    const double dc = dx * scale;
    double h = 0.5 * dc * smooth_frame(p);
    CubeOutline cube{};
    // In a parallel view the outline depends on the camera and h alone, so one serves the whole
    // level; with perspective it is rebuilt for each cell.
    if (shader == FrameShader::cube && !cam.perspective) cube = parallel_outline(cam, h);

    for (std::int32_t g = 1; g <= list.ngrid; ++g) {
      const std::int32_t igrid = list.igrid(g);
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t cell = cell_index(ind, igrid);
        // A refined cell is left to its children, except on lmax, where it is drawn itself in
        // place of the levels below that are not visited. No volume is drawn twice.
        if (level != lmax && son(cell) != 0) continue;
        const double u[5] = {uold(cell, 1), uold(cell, 2), uold(cell, 3), uold(cell, 4),
                             uold(cell, 5)};
        if (zoom_cut && !(uold(cell, ivar_refine) / u[0] > var_cut_refine)) continue;
        if (ivar >= 1 && ivar <= 5) {
          const double q = cut_quantity(ivar, u, scale_nH, scale_v, scale_T2);
          if (!(varmin_frame(p) <= q && q <= varmax_frame(p))) continue;
        }
        // The bits of ind - 1 select the half of the grid along x, y and z: ind = 6 gives 5 = 101
        // in binary, so ix = 1, iy = 0, iz = 1, and the cell centre lies half a cell from the grid
        // centre on each axis.
        const int ix = (ind - 1) & 1, iy = ((ind - 1) >> 1) & 1, iz = (ind - 1) >> 2;
        const double x = (xg(igrid, 1) + (ix - 0.5) * dx - skip[0]) * scale;
        const double y = (xg(igrid, 2) + (iy - 0.5) * dx - skip[1]) * scale;
        const double z = (xg(igrid, 3) + (iz - 0.5) * dx - skip[2]) * scale;
        double ur, vr, wr;
        cam.relative(x - cam.xc, y - cam.yc, z - cam.zc, ur, vr, wr);
        if (wr >= cam.dist) continue;  // on or behind the camera plane
        double a1 = 0.0, a2 = 0.0;
        if (cam.perspective) {
          a1 = std::atan(ur / (cam.dist - wr));
          a2 = std::atan(vr / (cam.dist - wr));
          // A coarse cut: a cell goes only when it is seen at more than twice alpha off the axis,
          // and the box test below decides about the rest.
          if (std::fabs(a1) / 2 > cam.alpha || std::fabs(a2) / 2 > cam.alpha) continue;
          const double s = cam.focal / (cam.dist - wr);
          ur *= s;
          vr *= s;
          // The footprint shrinks or grows with the same factor as the position, so h must be set
          // anew for each cell before the outline, the box test and the weight use it.
          h = 0.5 * dc * s * smooth_frame(p);
        }
        const double cu = ur + cam.uc, cv = vr + cam.vc, cw = wr + cam.wc;
        double ext[6] = {-h, h, -h, h, -h, h};  // du-, du+, dv-, dv+, dw-, dw+
        if (shader == FrameShader::cube) {
          if (cam.perspective && !perspective_outline(cam, h, a1, a2, cw, cube)) continue;
          ext[0] = cube.umin, ext[1] = cube.umax, ext[2] = cube.vmin, ext[3] = cube.vmax;
          ext[4] = cube.wmin, ext[5] = cube.wmax;
        }
        // The footprint is tested rather than the centre, so a cell centred outside the frame
        // still draws the part that reaches in.
        if (cu + ext[1] < cam.umin || cu + ext[0] >= cam.umax || cv + ext[3] < cam.vmin ||
            cv + ext[2] >= cam.vmax || cw + ext[5] < cam.wmin || cw + ext[4] >= cam.wmax)
          continue;
        int i0, i1, j0, j1;
        pixel_range(cu + ext[0], cu + ext[1], cam.umin, cam.du, nw, i0, i1);
        pixel_range(cv + ext[2], cv + ext[3], cam.vmin, cam.dv, nh, j0, j1);
        if (i1 < i0 || j1 < j0) continue;

        // Spreads a cell's weight over its footprint. With square pixels, h = 2 du gives 1/4 on
        // about 16 pixels and h = 4 du gives 1/16 on about 64, so the total is about 4 either way;
        // that constant cancels in the division by the weights.
        const double g2 = (cam.du / h) * (cam.du / h);
        const double omega = method.weight == FrameMethod::Weight::mass      ? g2 * u[0] * dc * dc * dc
                             : method.weight == FrameMethod::Weight::density ? g2 * u[0]
                                                                             : 1.0;
        for (int n = 0; n < npos; ++n)
          value[n] = cell_map_value(positions[n].q, positions[n].field, u, gamma, smallr, scale_T2);

        for (int i = i0; i <= i1; ++i) {
          // The nudges move a pixel centre on a footprint edge to the footprint on its lower
          // side, so that it counts once.
          const double pu = cam.umin + (i - 0.5) * cam.du;
          double du = pu - cu;
          // With du = 1 and h = 2, an offset of -2 becomes about -2.01 and fails the square test,
          // while +2 becomes about 1.99 and passes.
          if (std::fabs(pu - (cu + ext[0])) < eps) du -= shift;
          if (std::fabs(pu - (cu + ext[1])) < eps) du -= shift;
          for (int j = j0; j <= j1; ++j) {
            const double pv = cam.vmin + (j - 0.5) * cam.dv;
            double dv = pv - cv;
            if (std::fabs(pv - (cv + ext[2])) < eps) dv -= shift;
            if (std::fabs(pv - (cv + ext[3])) < eps) dv -= shift;
            const bool inside = shader == FrameShader::square   ? std::fabs(du) < h && std::fabs(dv) < h
                                : shader == FrameShader::sphere ? std::sqrt(du * du + dv * dv) <= h
                                                                : inside_cube(cube, du, dv, h);
            if (!inside) continue;
            const std::int64_t pix = (i - 1) + static_cast<std::int64_t>(j - 1) * nw;
            if (method.mean) weight[pix] += omega;
            // The extremes ignore omega. The "mean" methods go through sum, and their division by
            // the weights can only follow once all processes are combined.
            switch (method.combine) {
              case FrameMethod::Combine::min:
                for (int n = 0; n < npos; ++n) plane[n][pix] = std::min(plane[n][pix], value[n]);
                break;
              case FrameMethod::Combine::max:
                for (int n = 0; n < npos; ++n) plane[n][pix] = std::max(plane[n][pix], value[n]);
                break;
              case FrameMethod::Combine::sum:
                for (int n = 0; n < npos; ++n) plane[n][pix] += omega * value[n];
                break;
            }
          }
        }
      }
    }
  }
}

void deposit_particles(const FrameCamera& cam, int p, FrameMaps& maps) {
  if (!xp.allocated() || !(cam.du > 0.0) || !(cam.dv > 0.0)) return;
  int kdm[max_movie_vars], kstars[max_movie_vars], klum[max_movie_vars];
  int ndm = 0, nstars = 0, nlum = 0;
  for (int k = 1; k <= movie_var_count; ++k) {
    if (maps.quantity[k] == MapQuantity::dm) kdm[ndm++] = k;
    // Without star particles in the run these lists stay empty, and such maps keep their zeros.
    if (star && maps.quantity[k] == MapQuantity::stars) kstars[nstars++] = k;
    if (star && maps.quantity[k] == MapQuantity::lum) klum[nlum++] = k;
  }
  if (ndm + nstars + nlum == 0) return;
  const StarLight light;
  const double now = use_proper_time ? proper_time : t;
  const bool mass_cut = zoom_only_frame(p) && mass_cut_refine > 0.0;
  for (std::int32_t i = 1; i <= npartmax; ++i) {
    // The loop runs over every slot of the store, not over a particle count, so the family alone
    // decides what is drawn.
    const int family = typep(i).family;
    if (family != FAM_DM && family != FAM_STAR) continue;
    double u, v, w;
    if (!cam.project(xp(i, 1), xp(i, 2), xp(i, 3), u, v, w)) continue;
    if (!(cam.umin <= u && u < cam.umax && cam.vmin <= v && v < cam.vmax && cam.wmin <= w &&
          w < cam.wmax))
      continue;
    // u is at least umin here, so the cast rounds down. The min catches a u just under umax whose
    // quotient rounds up to nw, which would give column nw + 1.
    const int ip = std::min(maps.nw, static_cast<int>((u - cam.umin) / cam.du) + 1);
    const int jp = std::min(maps.nh, static_cast<int>((v - cam.vmin) / cam.dv) + 1);
    if (family == FAM_DM) {
      // The zoom cut drops dark-matter particles of this mass or heavier; stars are not subject to
      // it.
      if (mass_cut && mp(i) >= mass_cut_refine) continue;
      for (int n = 0; n < ndm; ++n) maps.map(ip, jp, kdm[n]) += mp(i);
    } else {
      for (int n = 0; n < nstars; ++n) maps.map(ip, jp, kstars[n]) += mp(i);
      if (nlum > 0) {
        const double l = light(mp(i), tp(i), now);
        for (int n = 0; n < nlum; ++n) maps.map(ip, jp, klum[n]) += l;
      }
    }
  }
}

}  // namespace orvane
