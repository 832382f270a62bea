#include "decomposition/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/bisection.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

constexpr double half_pi = 1.5707963267948966;
constexpr double three_half_pi = 4.71238898038469;
constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

enum class Ordering { hilbert, planar, angular, bisection };

// The run's ordering. The parameter reader refuses any other value; a value that reaches these
// routines anyway would leave keys unset and ownership undefined, so it stops the run.
Ordering current_ordering() {
  if (ordering_is("hilbert")) return Ordering::hilbert;
  if (ordering_is("bisection")) return Ordering::bisection;
  if (ordering_is("planar")) return Ordering::planar;
  if (ordering_is("angular")) return Ordering::angular;
  std::printf(" Error: unknown ordering='%s' in the domain decomposition\n", ordering.c_str());
  clean_stop();
}

std::int32_t nx_loc() { return coarse_imax - coarse_imin + 1; }

// a * b for non-negative codes, saturated at the largest 64-bit integer.
std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
  if (a <= 0 || b <= 0) return a * b;
  if (a > int64_max / b) return int64_max;
  return a * b;
}

// 2^levels, saturated.
std::int64_t power_of_two(int levels) {
  if (levels < 0) return 0;
  if (levels >= 63) return int64_max;
  return std::int64_t{1} << levels;
}

// int() of a real, truncated toward zero, as a 32-bit coordinate: only its low bits are read by
// hilbert3d, so values beyond the 32-bit range keep their low 32 bits instead of overflowing.
std::int32_t lattice_coordinate(double v) {
  if (!(std::fabs(v) < 9.2e18)) return 0;
  const auto i = static_cast<std::int64_t>(v);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i)));
}

// Hilbert keys of points first..first+n-1 (n <= nvector) on the lattice of `factor` steps per
// box unit.
void lattice_keys(const FArray<double, 2>& x, int first, int n, double factor, int bits,
                  hilbert_key* h) {
  std::int32_t ix[nvector], iy[nvector], iz[nvector];
  for (int i = 0; i < n; ++i) {
    ix[i] = lattice_coordinate(x(first + i, 1) * factor);
    iy[i] = lattice_coordinate(x(first + i, 2) * factor);
    iz[i] = lattice_coordinate(x(first + i, 3) * factor);
  }
  hilbert3d(ix, iy, iz, h, bits, n);
}

// Azimuth of (u, v) about the box axis, 0 toward -y, pi/2 toward +x, pi toward +y.
inline double azimuth(double u, double v) {
  return u > 0 ? std::atan(v / u) + half_pi : std::atan(v / u) + three_half_pi;
}

// Exact keys of points 1..n (n <= nvector) of an ordering other than 'bisection'.
void ordering_keys(Ordering kind, const FArray<double, 2>& x, OrderingKey* key, int n,
                   int first) {
  switch (kind) {
    case Ordering::planar:
      for (int i = 0; i < n; ++i) key[i] = {x(first + i, 1), 0.0};
      break;
    case Ordering::angular: {
      const double xc = 0.5 * boxlen;
      for (int i = 0; i < n; ++i) {
        const int p = first + i;
        const double u = (1e-10 - xc) + x(p, 1);
        const double v = x(p, 2) - xc;
        double a = azimuth(u, v);
        if (x(p, 3) > xc) a += two_pi;
        key[i] = {a, 0.0};
      }
      break;
    }
    case Ordering::hilbert: {
      const int bits = code_bit_length(saturating_product(nx_loc(), power_of_two(nlevelmax + 1)));
      const double factor = std::ldexp(1.0, nlevelmax + 1) / coarse_cell_size();
      hilbert_key h[nvector];
      lattice_keys(x, first, n, factor, bits, h);
      for (int i = 0; i < n; ++i) key[i] = exact_key(h[i]);
      break;
    }
    case Ordering::bisection:
      break;
  }
}

// Exact key ranges of cells 1..n (n <= nvector) of size dx.
void ordering_ranges(Ordering kind, const FArray<double, 2>& x, OrderingKey* kmin,
                     OrderingKey* kmax, double dx, int n, int first) {
  switch (kind) {
    case Ordering::planar:
      for (int i = 0; i < n; ++i) {
        kmin[i] = {x(first + i, 1) - dx / 2, 0.0};
        kmax[i] = {x(first + i, 1) + dx / 2, 0.0};
      }
      break;
    case Ordering::angular: {
      if (dx == boxlen) {
        for (int i = 0; i < n; ++i) {
          kmin[i] = {0.0, 0.0};
          kmax[i] = {four_pi, 0.0};
        }
        break;
      }
      const double xc = 0.5 * boxlen;
      for (int i = 0; i < n; ++i) {
        const int p = first + i;
        const double xl = x(p, 1) - dx / 2, xr = x(p, 1) + dx / 2;
        const double yl = x(p, 2) - dx / 2, yr = x(p, 2) + dx / 2;
        // Corners on the lower x side count an offset of exactly 0 as positive, those on the
        // upper side as negative: a corner on the axis plane is taken on the side of the cell.
        auto lower_side = [xc](double cx, double cy) {
          const double u = cx - xc, v = cy - xc;
          if (u >= 0) return std::atan(v / (u + 1e-10)) + half_pi;
          return std::atan(v / (u - 1e-10)) + three_half_pi;
        };
        auto upper_side = [xc](double cx, double cy) {
          const double u = cx - xc, v = cy - xc;
          if (u > 0) return std::atan(v / (u + 1e-10)) + half_pi;
          return std::atan(v / (u - 1e-10)) + three_half_pi;
        };
        const double a1 = lower_side(xl, yl), a2 = upper_side(xr, yl);
        const double a3 = upper_side(xr, yr), a4 = lower_side(xl, yr);
        double lo = std::min(std::min(a1, a2), std::min(a3, a4));
        double hi = std::max(std::max(a1, a2), std::max(a3, a4));
        if (x(p, 3) > xc) {
          lo += two_pi;
          hi += two_pi;
        }
        kmin[i] = {lo, 0.0};
        kmax[i] = {hi, 0.0};
      }
      break;
    }
    case Ordering::hilbert: {
      const double scale = coarse_cell_size();
      const double ratio = scale / dx;  // 2^l for a cell of level l
      const std::int64_t cells = ratio >= 9.2e18 ? int64_max : static_cast<std::int64_t>(ratio);
      const int bits = code_bit_length(saturating_product(nx_loc(), cells));
      const double s = ratio * (1.0 / scale);
      hilbert_key h[nvector];
      lattice_keys(x, first, n, s, bits, h);
      // Width of the range on the point lattice: dkey = m^3, m = 2^(nlevelmax+1) dx / scale.
      const double m = std::ldexp(1.0, nlevelmax + 1) * (1.0 / scale) / s;
      int e = 0;
      const double mantissa = std::frexp(m, &e);
      const int shift = 3 * (e - 1);
      if (mantissa == 0.5 && e >= 1 && shift + 3 * bits <= 126) {
        // A mesh cell: dkey = 8^(nlevelmax+1-l), the range [K dkey, (K+1) dkey) exactly.
        for (int i = 0; i < n; ++i) {
          kmin[i] = exact_key(h[i] << shift);
          kmax[i] = exact_key((h[i] + 1) << shift);
        }
      } else {
        const double dkey = m * m * m;
        for (int i = 0; i < n; ++i) {
          const double k = key_to_real(h[i]);
          kmin[i] = {dkey * k, 0.0};
          kmax[i] = {dkey * (k + 1.0), 0.0};
        }
      }
      break;
    }
    case Ordering::bisection:
      break;
  }
}

// The key bounds must exist for 0..ndomain before any domain is looked up.
void check_bounds(const FArray<double, 1>& bounds) {
  if (ndomain >= 1 && bounds.allocated() && bounds.lower(1) <= 0 && bounds.upper(1) >= ndomain)
    return;
  std::printf(" Error: the domain bounds %s(0:%d) are not set\n", bounds.name(), ndomain);
  clean_stop();
}

// dom(i) = domain of point i (i = 1..n) under `bounds` (0:ndomain): the last domain whose
// interval holds the key, ndomain when none does. Bounds that never decrease (the rule the load
// balancer keeps) hold every key in at most one interval, found by bisection; any other bounds
// are scanned domain by domain.
void point_domains(Ordering kind, const FArray<double, 2>& x, FArray<std::int32_t, 1>& dom, int n,
                   const FArray<double, 1>& bounds) {
  const std::int32_t nd = ndomain;
  check_bounds(bounds);
  const double* b = &bounds(0);
  bool ordered = true;
  for (std::int32_t d = 1; d <= nd; ++d) ordered = ordered && b[d - 1] <= b[d];
  OrderingKey key[nvector];
  for (int first = 1; first <= n; first += nvector) {
    const int m = std::min(nvector, n - first + 1);
    ordering_keys(kind, x, key, m, first);
    if (ordered) {
      for (int i = 0; i < m; ++i) {
        // The largest d in 1..nd with b[d-1] <= key, if any.
        std::int32_t lo = 0, hi = nd;  // b[lo..hi-1] searched; answer d = count of bounds <= key
        while (lo < hi) {
          const std::int32_t mid = lo + (hi - lo) / 2;
          if (key_at_or_above(key[i], b[mid]))
            lo = mid + 1;
          else
            hi = mid;
        }
        const std::int32_t d = lo;
        dom(first + i) = (d >= 1 && key_below(key[i], b[d])) ? d : nd;
      }
      continue;
    }
    for (int i = 0; i < m; ++i) dom(first + i) = nd;
    for (std::int32_t d = 1; d <= nd; ++d)
      for (int i = 0; i < m; ++i)
        if (key_in_interval(key[i], b[d - 1], b[d])) dom(first + i) = d;
  }
}

inline bool domain_holds(std::int32_t d, const OrderingKey& key) {
  return d >= 1 && d <= ndomain && key_in_interval(key, bound_key(d - 1), bound_key(d));
}

}  // namespace

bool ordering_is(const char* name) {
  const std::size_t len = std::strlen(name);
  if (ordering.size() < len || ordering.compare(0, len, name) != 0) return false;
  for (std::size_t i = len; i < ordering.size(); ++i)
    if (ordering[i] != ' ') return false;
  return true;
}

double coarse_cell_size() { return boxlen / static_cast<double>(nx_loc()); }

int code_bit_length(std::int64_t ncode) {
  int bit_length = 1;
  for (; bit_length <= 32; ++bit_length) {
    ncode /= 2;
    if (ncode <= 1) break;
  }
  if (bit_length == 32) {
    std::printf(" Error in cmp_minmaxorder\n");
    clean_stop();
  }
  return bit_length;
}

void cmp_ordering_key(const FArray<double, 2>& x, OrderingKey* key, int n) {
  const Ordering kind = current_ordering();
  for (int first = 1; first <= n; first += nvector)
    ordering_keys(kind, x, key + first - 1, std::min(nvector, n - first + 1), first);
}

void cmp_ordering(const FArray<double, 2>& x, FArray<double, 1>& order, int n) {
  const Ordering kind = current_ordering();
  OrderingKey key[nvector];
  for (int first = 1; first <= n; first += nvector) {
    const int m = std::min(nvector, n - first + 1);
    if (kind == Ordering::bisection) continue;
    ordering_keys(kind, x, key, m, first);
    for (int i = 0; i < m; ++i) order(first + i) = key[i].hi;
  }
}

void cmp_minmaxorder_key(const FArray<double, 2>& x, OrderingKey* key_min, OrderingKey* key_max,
                         double dx, int n) {
  const Ordering kind = current_ordering();
  for (int first = 1; first <= n; first += nvector)
    ordering_ranges(kind, x, key_min + first - 1, key_max + first - 1, dx,
                    std::min(nvector, n - first + 1), first);
}

void cmp_minmaxorder(const FArray<double, 2>& x, FArray<double, 1>& order_min,
                     FArray<double, 1>& order_max, double dx, int n) {
  const Ordering kind = current_ordering();
  if (kind == Ordering::bisection) return;
  OrderingKey kmin[nvector], kmax[nvector];
  for (int first = 1; first <= n; first += nvector) {
    const int m = std::min(nvector, n - first + 1);
    ordering_ranges(kind, x, kmin, kmax, dx, m, first);
    for (int i = 0; i < m; ++i) {
      order_min(first + i) = kmin[i].hi;
      order_max(first + i) = kmax[i].hi;
    }
  }
}

void cmp_dommap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& dom, int n,
                const FArray<double, 1>& bounds) {
  const Ordering kind = current_ordering();
  if (kind == Ordering::bisection) {
    std::printf(" Error: cmp_dommap serves the key orderings only, not ordering='bisection'\n");
    clean_stop();
  }
  point_domains(kind, x, dom, n, bounds);
}

void cmp_dommap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& dom, int n) {
  cmp_dommap(x, dom, n, bound_key);
}

void cmp_cpumap(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n) {
  const Ordering kind = current_ordering();
  if (kind == Ordering::bisection) {
    cmp_bisection_cpumap(x, c, n);
    return;
  }
  point_domains(kind, x, c, n, bound_key);
  for (int i = 1; i <= n; ++i) c(i) = (c(i) - 1) % ncpu + 1;
}

void cmp_cpumap_modified(const FArray<double, 2>& x, FArray<std::int32_t, 1>& c, int n,
                         std::int32_t guess,
                         const std::array<std::int32_t, ncandidates>& candidates) {
  const Ordering kind = current_ordering();
  if (kind == Ordering::bisection) {
    cmp_bisection_cpumap(x, c, n);
    return;
  }
  check_bounds(bound_key);
  OrderingKey key[nvector];
  for (int first = 1; first <= n; first += nvector) {
    const int m = std::min(nvector, n - first + 1);
    ordering_keys(kind, x, key, m, first);
    for (int i = 0; i < m; ++i) {
      std::int32_t dom = 0;
      if (domain_holds(guess, key[i])) dom = guess;
      for (int j = 0; dom == 0 && j < ncandidates && candidates[j] != 0; ++j)
        if (domain_holds(candidates[j], key[i])) dom = candidates[j];
      for (std::int32_t dd = 1; dom == 0 && dd <= ndomain; ++dd)
        if (domain_holds(dd, key[i])) dom = dd;
      if (dom == 0) dom = ndomain;
      c(first + i) = (dom - 1) % ncpu + 1;
    }
  }
}

}  // namespace orvane
