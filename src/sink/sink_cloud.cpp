#include "sink/sink_cloud.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "pm/particle_list.hpp"
#include "pm/pm_commons.hpp"
#include "sink/init_sink.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/batch_array.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// The owners of cloud points on several processes, as cmp_cpumap names them. The box is cut
// into cubes of at least a cloud's diameter. When the key range of a cube lies within the
// interval of one domain, every key of its points does, and with non-decreasing bounds no later
// interval holds any of them: each point well inside the cube (away from its faces, where
// rounding could move it to the next cube) belongs to that domain's process. Each cube's range
// is worked out once per cloud creation. The other points (near a face, in a cube across a
// bound), and every point under bounds that decrease somewhere or orderings other than
// 'hilbert' and 'planar', are looked up one by one.
class CloudOwners {
 public:
  explicit CloudOwners(double r_cloud) {
    x_.allocate1({nvector, 3}, "cloud positions", 0.0);
    owner_.allocate1({nvector}, "cloud owners", 0);
    centre_.allocate1({1, 3}, "cube centre", 0.0);
    usable_ = (ordering_is("hilbert") || ordering_is("planar")) && ndomain >= 1 && bound_key.allocated() &&
              bound_key.lower(1) <= 0 && bound_key.upper(1) >= ndomain;
    for (std::int32_t d = 1; usable_ && d <= ndomain; ++d) usable_ = bound_key(d - 1) <= bound_key(d);
    cube_ = coarse_cell_size();
    // Cubes no smaller than a step of the key lattice, whose key ranges are exact.
    while (cube_ / 2.0 >= 2.0 * r_cloud && per_axis_ < (std::int64_t{1} << std::min(20, nlevelmax))) {
      cube_ /= 2.0;
      per_axis_ *= 2;
    }
    per_axis_ *= coarse_imax - coarse_imin + 1;
    per_cube_ = 1.0 / cube_;
  }

  // owner(k) for the points x(k, 1..3) with wanted[k-1], k = 1..n <= nvector; the others are 0.
  void find(const FArray<double, 2>& x, const bool* wanted, FArray<std::int32_t, 1>& owner, int n) {
    int m = 0, row[nvector];
    for (int k = 1; k <= n; ++k) {
      owner(k) = 0;
      if (!wanted[k - 1]) continue;
      if (usable_) owner(k) = cube_owner(x, k);
      if (owner(k) != 0) continue;
      row[m++] = k;
      for (int d = 1; d <= 3; ++d) x_(m, d) = x(k, d);
    }
    if (m == 0) return;
    cmp_cpumap(x_, owner_, m);
    for (int i = 1; i <= m; ++i) owner(row[i - 1]) = owner_(i);
  }

 private:
  // The owner of every point of the cube holding point k of x, 0 when the point is near a face
  // of the cube or the cube's range crosses a bound.
  std::int32_t cube_owner(const FArray<double, 2>& x, int k) {
    constexpr double margin = 1e-6;  // of the cube size, far above the rounding of t
    std::int64_t at = 0, i[3];
    for (int d = 3; d >= 1; --d) {
      const double t = x(k, d) * per_cube_;
      if (!(t >= 0.0 && t < double(per_axis_))) return 0;
      i[d - 1] = static_cast<std::int64_t>(t);
      const double f = t - double(i[d - 1]);
      if (!(f > margin && f < 1.0 - margin)) return 0;
      at = at * per_axis_ + i[d - 1];
    }
    // Consecutive points mostly share a cube.
    if (at == last_cube_) return last_owner_;
    last_cube_ = at;
    const auto known = owner_of_cube_.find(at);
    if (known != owner_of_cube_.end()) return last_owner_ = known->second;
    for (int d = 1; d <= 3; ++d) centre_(1, d) = (double(i[d - 1]) + 0.5) * cube_;
    OrderingKey lo, hi;
    cmp_minmaxorder_key(centre_, &lo, &hi, cube_, 1);
    std::int32_t who = 0;
    for (std::int32_t d = 1; d <= ndomain && who == 0; ++d)
      if (key_at_or_above(lo, bound_key(d - 1)) && !key_above(hi, bound_key(d))) who = (d - 1) % ncpu + 1;
    owner_of_cube_.emplace(at, who);
    return last_owner_ = who;
  }

  FArray<double, 2> x_;
  FArray<std::int32_t, 1> owner_;
  FArray<double, 2> centre_;
  bool usable_ = false;
  double cube_ = 0.0, per_cube_ = 0.0;
  std::int64_t per_axis_ = 1, last_cube_ = -1;
  std::int32_t last_owner_ = 0;
  std::unordered_map<std::int64_t, std::int32_t> owner_of_cube_;
};

// Cloud points, gathered in batches of nvector whatever the number of sinks: those that this
// process owns are linked to the attachment grid in the order they were added.
class CloudMaker {
 public:
  CloudMaker(std::int32_t igrid, double r_cloud) : igrid_(igrid), owners_(r_cloud) {
    x_.allocate1({nvector, 3}, "cloud positions", 0.0);
    owner_.allocate1({nvector}, "cloud owners", 0);
  }

  // The point sink_pos(s) + o of sink s; massive: o lies within r_massive.
  void add(const double o[3], bool massive, int s) {
    const int k = ++n_;
    sink_of_[k - 1] = s;
    massive_[k - 1] = massive;
    inside_[k - 1] = true;
    for (int dim = 1; dim <= 3; ++dim) {
      double x = sink_pos(s, dim) + o[dim - 1];
      if (sink_axis_periodic(dim)) {
        if (x > boxlen) x -= boxlen;
        if (x < 0.0) x += boxlen;
      }
      x_(k, dim) = x;
      inside_[k - 1] = inside_[k - 1] && x >= 0.0 && x <= boxlen;
    }
    if (n_ == nvector) flush();
  }

  // Places the points added since the last flush.
  void flush() {
    if (n_ == 0) return;
    // One process owns the whole box: the owner look-up (the ordering key of every point) would
    // only name it again.
    if (ncpu == 1)
      for (int k = 1; k <= n_; ++k) owner_(k) = myid;
    else
      owners_.find(x_, inside_, owner_, n_);
    BatchVector<std::int32_t> slots, grids;
    BatchVector<bool> all;
    int m = 0;
    int taken[nvector];
    for (int k = 1; k <= n_; ++k)
      if (inside_[k - 1] && owner_(k) == myid) {
        taken[m] = k;
        ++m;
        grids(m) = igrid_;
        all(m) = true;
      }
    n_ = 0;
    if (m == 0) return;
    if (igrid_ == 0) {
      std::printf(" Error in create_cloud_from_sink: process %d owns cloud points but holds no grid "
                  "of level 1\n",
                  myid);
      std::fflush(stdout);
      clean_stop();
    }
    remove_free(slots, m);
    add_list(slots, grids, all, m);
    for (int i = 1; i <= m; ++i) {
      const std::int32_t p = slots(i);
      const int k = taken[i - 1], s = sink_of_[k - 1];
      typep(p) = part_t{FAM_CLOUD, 0};
      idp(p) = -s;
      levelp(p) = levelmin;
      for (int dim = 1; dim <= 3; ++dim) {
        xp(p, dim) = x_(k, dim);
        vp(p, dim) = vsink(s, dim);
      }
      // The mass of a direct-force sink reaches the mesh by its own sum, not through its cloud.
      mp(p) = massive_[k - 1] && !sink_direct_force(s) ? msink(s) / ncloud_sink_massive : 0.0;
      tp(p) = sink_tform(s);
    }
  }

 private:
  std::int32_t igrid_;
  CloudOwners owners_;
  FArray<double, 2> x_;
  FArray<std::int32_t, 1> owner_;
  int n_ = 0;
  int sink_of_[nvector];
  bool massive_[nvector], inside_[nvector];
};

}  // namespace

std::int32_t cloud_attachment_grid() {
  std::int32_t igrid = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    if (level_count(icpu, 1) > 0) igrid = level_head(icpu, 1);
  return igrid;
}

void create_cloud_from_sink() {
  if (level_stats(1, 1) == 0) return;
  if (verbose) print_root("Entering create_cloud_from_sink");
  if (nsink == 0) return;
  // The smallest and the largest count in one reduction: the largest count and the largest
  // negated one.
  int counts[2] = {nsink, -nsink}, extremes[2] = {0, 0};
  MPI_Allreduce(counts, extremes, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (extremes[0] != -extremes[1]) {
    print_root("Sink number mismatch! " + std::to_string(-extremes[1]) + " " + std::to_string(extremes[0]));
    clean_stop_all();
  }
  const double dx_min = dx_sink(), r_cloud = ir_cloud * dx_min, r_massive = ir_cloud_massive * dx_min;
  set_direct_force_flags();
  CloudMaker maker(cloud_attachment_grid(), r_cloud);
  const int n = 2 * ir_cloud;
  for (int k = 0; k <= 2 * n; ++k)
    for (int j = 0; j <= 2 * n; ++j)
      for (int i = 0; i <= 2 * n; ++i) {
        const double o[3] = {(i - n) * dx_min / 2.0, (j - n) * dx_min / 2.0, (k - n) * dx_min / 2.0};
        const double d = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        if (d > r_cloud) continue;
        for (int s = 1; s <= nsink; ++s) maker.add(o, d <= r_massive, s);
      }
  maker.flush();

  for (int l = levelmin; l <= nlevelmax; ++l)
    for (int dim = 1; dim <= 3; ++dim)
      for (int s = 1; s <= nsink; ++s) sink_drift_level(s, dim, l) = 0.0;
}

namespace {

// The cloud particles of the grids of one list, removed in batches of nvector.
void kill_clouds_of(const Communicator& list) {
  BatchVector<std::int32_t> parts, owners;
  BatchVector<bool> all;
  for (int i = 1; i <= nvector; ++i) all(i) = true;
  int m = 0;
  auto flush = [&]() {
    if (m == 0) return;
    remove_list(parts, owners, all, m);
    add_free_cond(parts, all, m);
    m = 0;
  };
  for (std::int32_t i = 1; i <= list.ngrid; ++i) {
    const std::int32_t g = list.igrid(i);
    std::int32_t p = grid_part_head(g);
    const std::int32_t count = grid_part_count(g);
    for (std::int32_t c = 1; c <= count; ++c) {
      const std::int32_t next = nextp(p);
      if (is_cloud(typep(p))) {
        ++m;
        parts(m) = p;
        owners(m) = g;
        if (m == nvector) flush();
      }
      p = next;
    }
  }
  flush();
}

}  // namespace

void stop_on_cloud_sink(std::int32_t ipart, std::int32_t s, const char* routine) {
  std::printf(" Error in %s: cloud particle in slot %d names sink %d, but the table holds sinks "
              "1..%d\n",
              routine, ipart, s, nsink);
  std::fflush(stdout);
  clean_stop();
}

void kill_entire_cloud(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering kill_cloud for level %s\n", fmt_i(ilevel, 2).c_str());
  for (int icpu = 1; icpu <= ncpu + nboundary; ++icpu) {
    const Communicator& list = icpu > ncpu    ? bnd_grids(icpu - ncpu, ilevel)
                               : icpu == myid ? active(ilevel)
                                              : reception(icpu, ilevel);
    kill_clouds_of(list);
  }
}

}  // namespace orvane
