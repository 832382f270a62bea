#include <algorithm>
#include <cstdio>
#include <limits>

#include "amr/amr_commons.hpp"
#include "amr/read_group.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void boundary_params_defaults() {
  nboundary = 0;
  bound_type.fill(0);
  ibound_min.fill(0);
  ibound_max.fill(0);
  jbound_min.fill(0);
  jbound_max.fill(0);
  kbound_min.fill(0);
  kbound_max.fill(0);
  d_bound.fill(0.0);
  u_bound.fill(0.0);
  v_bound.fill(0.0);
  w_bound.fill(0.0);
  p_bound.fill(0.0);
  no_inflow = false;
}

void read_boundary_params(const NamelistFile& file, FixedArray<std::int32_t, MAXBOUND>& kind,
                          bool& ok) {
  boundary_params_defaults();
  kind.fill(0);  // a region the file gives no kind is left out
  NamelistGroup g("BOUNDARY_PARAMS");
  g.add("nboundary", nboundary);
  g.add("bound_type", kind);
  g.add("ibound_min", ibound_min);
  g.add("ibound_max", ibound_max);
  g.add("jbound_min", jbound_min);
  g.add("jbound_max", jbound_max);
  g.add("kbound_min", kbound_min);
  g.add("kbound_max", kbound_max);
  g.add("d_bound", d_bound);
  g.add("u_bound", u_bound);
  g.add("v_bound", v_bound);
  g.add("w_bound", w_bound);
  g.add("p_bound", p_bound);
  g.add("no_inflow", no_inflow);
  has_boundaries = read_fluid_group(file, g, false, ok) == NamelistStatus::ok;
  if (nboundary > MAXBOUND) {
    std::printf(" Error: nboundary>MAXBOUND\n");
    clean_stop_all();
  }
}

namespace {

// The index ranges of one axis of the base mesh and of the regions.
struct Axis {
  const char* name;
  std::int32_t& n;
  std::int32_t& box_min;
  std::int32_t& box_max;
  FixedArray<std::int32_t, MAXBOUND>& lo;
  FixedArray<std::int32_t, MAXBOUND>& hi;
};

// A bound taken relative to the box, kept within 32 bits so that any value of the file comes
// out of range rather than wrapping round.
std::int32_t shifted(std::int32_t bound, std::int32_t by) {
  const std::int64_t v = std::int64_t{bound} + by;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void set_boundary_regions(const FixedArray<std::int32_t, MAXBOUND>& kind, bool& ok) {
  Axis axes[3] = {{"X", nx, coarse_imin, coarse_imax, ibound_min, ibound_max},
                  {"Y", ny, coarse_jmin, coarse_jmax, jbound_min, jbound_max},
                  {"Z", nz, coarse_kmin, coarse_kmax, kbound_min, kbound_max}};
  nx = ny = nz = 1;
  coarse_imin = coarse_imax = coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
  bound_type.fill(0);
  if (nboundary == 0) has_boundaries = false;
  const int nregions = has_boundaries ? nboundary : 0;  // no region when nboundary < 0

  // The face of each region: the first axis (x, y, z) along which both bounds are -1 (the low
  // face) or both +1 (the high face). A region lies on one face only, so it adds one layer to
  // one axis and counts once.
  FixedArray<int, MAXBOUND> face_axis(-1);  // 0, 1, 2; -1 for a region that is left out
  for (int i = 1; i <= nregions; ++i) {
    const int k = kind(i);
    if (k <= 0) continue;
    if (k > 3) {
      namelist_error("Error in the namelist: bound_type(" + std::to_string(i) + ")=" +
                         std::to_string(k) +
                         " is not a boundary kind (1 reflexive, 2 zero gradient, 3 imposed "
                         "state; 0 or less leaves the region out)",
                     ok);
      continue;
    }
    // An imposed state is an amount of gas: its density may be 0 (the floor then applies), its
    // pressure not negative.
    if (k == 3) {
      const std::string n = "(" + std::to_string(i) + ")";
      require(d_bound(i) >= 0.0, "d_bound" + n, d_bound(i), "at least 0", ok);
      require(p_bound(i) >= 0.0, "p_bound" + n, p_bound(i), "at least 0", ok);
    }
    for (int a = 0; a < 3 && face_axis(i) < 0; ++a)
      if (std::int64_t{axes[a].lo(i)} * axes[a].hi(i) == 1) face_axis(i) = a;
    if (face_axis(i) < 0)
      namelist_error("Error in the namelist: boundary region " + std::to_string(i) +
                         " lies on no face of the box (along one axis both bounds must be -1 "
                         "for the low face or +1 for the high face)",
                     ok);
  }

  // Counting: each face region adds a layer of base cells on its side.
  int count = 0;
  for (int a = 0; a < 3; ++a)
    for (int i = 1; i <= nregions; ++i)
      if (face_axis(i) == a) {
        ++axes[a].n;
        ++count;
        if (axes[a].lo(i) == -1) {
          ++axes[a].box_min;
          ++axes[a].box_max;
        }
      }

  // Conversion to base-cell index space: the face axis becomes the layer outside the box, the
  // other two axes are taken relative to the box (0 and 0 span it, -1 and +1 take in the
  // layers on both sides).
  for (int i = 1; i <= nregions; ++i) {
    const int f = face_axis(i);
    if (f < 0) continue;
    for (int a = 0; a < 3; ++a) {
      Axis& ax = axes[a];
      if (a == f) {
        const bool low = ax.lo(i) == -1;
        ax.lo(i) = ax.hi(i) = low ? ax.box_min - 1 : ax.box_max + 1;
        bound_type(i) = 10 * (kind(i) - 1) + 2 * a + (low ? 1 : 2);
      } else {
        ax.lo(i) = shifted(ax.lo(i), ax.box_min);
        ax.hi(i) = shifted(ax.hi(i), ax.box_max);
      }
    }
  }

  // Every region must lie within the base mesh, its bounds in order (a reversed range would
  // hold no cell and leave the region without effect).
  for (int i = 1; i <= nregions; ++i) {
    if (face_axis(i) < 0) continue;
    for (const Axis& ax : axes)
      if (ax.lo(i) < 0 || ax.hi(i) > ax.n - 1 || ax.lo(i) > ax.hi(i)) {
        print_root("Error in the namelist");
        namelist_error(std::string("Check boundary conditions along ") + ax.name +
                           " direction " + std::to_string(i),
                       ok);
      }
  }
  if (count == 0) has_boundaries = false;

  // The face regions move to slots 1..count in their order; the other slots are cleared.
  int slot = 0;
  for (int i = 1; i <= nregions; ++i) {
    if (face_axis(i) < 0) continue;
    ++slot;
    if (slot == i) continue;
    bound_type(slot) = bound_type(i);
    for (Axis& ax : axes) {
      ax.lo(slot) = ax.lo(i);
      ax.hi(slot) = ax.hi(i);
    }
    d_bound(slot) = d_bound(i);
    u_bound(slot) = u_bound(i);
    v_bound(slot) = v_bound(i);
    w_bound(slot) = w_bound(i);
    p_bound(slot) = p_bound(i);
  }
  for (int i = count + 1; i <= MAXBOUND; ++i) {
    bound_type(i) = 0;
    for (Axis& ax : axes) ax.lo(i) = ax.hi(i) = 0;
    d_bound(i) = u_bound(i) = v_bound(i) = w_bound(i) = p_bound(i) = 0.0;
  }
  nboundary = count;

  // The conservative state of each region; the momenta use the density as given, the energy
  // the floored one.
  bound_cons.allocate({1, 1}, {MAXBOUND, nvar}, "bound_cons", 0.0);
  for (int b = 1; b <= nboundary; ++b) {
    const double d = d_bound(b);
    const double dfloor = std::max(d, smallr);
    const double mx = d * u_bound(b), my = d * v_bound(b), mz = d * w_bound(b);
    bound_cons(b, 1) = dfloor;
    bound_cons(b, 2) = mx;
    bound_cons(b, 3) = my;
    bound_cons(b, 4) = mz;
    bound_cons(b, 5) = 0.5 * mx * mx / dfloor + 0.5 * my * my / dfloor + 0.5 * mz * mz / dfloor +
                       p_bound(b) / (gamma - 1.0);
  }
}

}  // namespace orvane
