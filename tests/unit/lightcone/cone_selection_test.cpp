// The light-cone selection against a brute-force search over a wide range of box replicas, for
// the whole sky and for pyramids, thin shells and shells thicker than the box; the edges of the
// shell and of the pyramid, the rotation, the replica helper and the two passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lightcone/cone_distance.hpp"
#include "lightcone/cone_selection.hpp"

namespace orvane {
namespace {

constexpr double deg = 0.0174532925;

struct Entry {
  double pos[3], vel[3], extra[3], z;
};

struct Batch {
  std::vector<double> pos, vel, extra;
  int n() const { return static_cast<int>(pos.size() / 3); }
};

struct Cone {
  double z_near, z_far, om, ol, h100, box, observer[3], thetay, thetaz, theta, phi;
};

double distance_of(const Cone& c, double z) {
  double om0, oml, omk, c_over_h0;
  init_cosmo_cone(c.om, c.ol, c.h100, om0, oml, omk, c_over_h0);
  return coord_distance(z, om0, oml, omk, c_over_h0);
}

// Every image of replicas -reach..reach (z, then y, then x, objects innermost) whose distance
// from the observer lies in (d_near, d_far] and, for a cone narrower than 44 degrees, inside the
// pyramid around the axis, in the frame whose first axis is the cone axis.
std::vector<Entry> brute_force(const Cone& c, const Batch& b, int reach) {
  const double dn = distance_of(c, c.z_near), df = distance_of(c, c.z_far);
  const double t = c.theta * deg, p = c.phi * deg;
  const double axis[3][3] = {{std::cos(p) * std::cos(t), std::sin(p) * std::cos(t), -std::sin(t)},
                             {-std::sin(p), std::cos(p), 0.0},
                             {std::cos(p) * std::sin(t), std::sin(p) * std::sin(t), std::cos(t)}};
  const bool full = c.thetay >= 44.0 || c.thetaz >= 44.0;
  std::vector<Entry> out;
  for (int k = -reach; k <= reach; ++k)
    for (int j = -reach; j <= reach; ++j)
      for (int i = -reach; i <= reach; ++i)
        for (int n = 0; n < b.n(); ++n) {
          const int img[3] = {i, j, k};
          double r[3], q[3] = {0, 0, 0}, w[3] = {0, 0, 0};
          for (int a = 0; a < 3; ++a) r[a] = b.pos[3 * n + a] + c.box * img[a] - c.observer[a];
          for (int a = 0; a < 3; ++a)
            for (int e = 0; e < 3; ++e) {
              q[a] += axis[a][e] * r[e];
              w[a] += axis[a][e] * b.vel[3 * n + e];
            }
          const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
          if (!(d > dn && d <= df)) continue;
          if (!full && !(q[0] > 1e-5 && std::fabs(q[1]) <= q[0] * std::tan(c.thetay * deg) &&
                         std::fabs(q[2]) <= q[0] * std::tan(c.thetaz * deg)))
            continue;
          Entry e;
          for (int a = 0; a < 3; ++a) {
            e.pos[a] = q[a];
            e.vel[a] = w[a];
            e.extra[a] = b.extra[3 * n + a];
          }
          e.z = c.z_near + (d - dn) / (df - dn) * (c.z_far - c.z_near);
          out.push_back(e);
        }
  return out;
}

// Both passes of the selection: the count, then the entries into arrays of that size.
std::vector<Entry> select(const Cone& c, const Batch& b) {
  std::int32_t count = -1, filled = -1;
  perform_my_selection(true, c.z_near, c.z_far, c.om, c.ol, c.h100, c.box, c.observer, c.thetay, c.thetaz,
                       c.theta, c.phi, b.pos.data(), b.vel.data(), b.extra.data(), b.n(), nullptr, nullptr,
                       nullptr, nullptr, count, false);
  std::vector<double> pos(3 * count), vel(3 * count), extra(3 * count), z(count);
  perform_my_selection(false, c.z_near, c.z_far, c.om, c.ol, c.h100, c.box, c.observer, c.thetay, c.thetaz,
                       c.theta, c.phi, b.pos.data(), b.vel.data(), b.extra.data(), b.n(), pos.data(),
                       vel.data(), extra.data(), z.data(), filled, false);
  EXPECT_EQ(filled, count) << "the count pass and the fill pass";
  std::vector<Entry> out(count);
  for (int i = 0; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      out[i].pos[a] = pos[3 * i + a];
      out[i].vel[a] = vel[3 * i + a];
      out[i].extra[a] = extra[3 * i + a];
    }
    out[i].z = z[i];
  }
  return out;
}

// n objects in the box, or (with a width) in a cube of that width at a random place, as the
// particles of the grids of one batch are.
Batch random_batch(int n, double box, unsigned seed, double width = 0.0) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Batch b;
  const double corner[3] = {box * u(gen), box * u(gen), box * u(gen)};
  for (int i = 0; i < 3 * n; ++i) {
    b.pos.push_back(width > 0 ? std::fmod(corner[i % 3] + width * u(gen), box) : box * u(gen));
    b.vel.push_back(600.0 * (u(gen) - 0.5));
    b.extra.push_back(i + 0.25);
  }
  return b;
}

TEST(ConeSelection, MatchesBruteForceOverReplicas) {
  struct Case {
    const char* what;
    Cone cone;
    int reach;
    int min_entries;
  };
  const double c = 500.0;  // observer coordinate in a box of 1000 Mpc
  const Case cases[] = {
      {"full sky, thin shell", {0.50, 0.52, 0.3, 0.7, 0.7, 1000, {c, c, c}, 45, 45, 25, 17}, 4, 30},
      {"full sky, shell thicker than the box", {0.05, 0.30, 0.3, 0.7, 0.7, 300, {150, 150, 150}, 12.5, 44, 25, 17}, 6, 300},
      {"default pyramid", {0.9, 1.1, 0.3, 0.7, 0.7, 1000, {c, c, c}, 12.5, 12.5, 25, 17}, 5, 5},
      {"narrow, turned pyramid", {0.3, 0.8, 0.3, 0.7, 0.7, 1000, {c, c, c}, 5, 20, -40, 130}, 4, 3},
      {"wide pyramid of 43.9 degrees", {0.2, 0.3, 0.3, 0.7, 0.7, 1000, {c, c, c}, 43.9, 43.9, 25, 17}, 3, 10},
      {"pyramid along +x, observer off centre", {0.1, 0.4, 0.3, 0.7, 0.7, 700, {100, 650, 20}, 20, 10, 0, 0}, 4, 5},
      {"Einstein-de Sitter, thick pyramid", {0.2, 1.0, 1.0, 0.0, 1.0, 800, {400, 400, 400}, 15, 15, 60, -20}, 5, 20},
  };
  for (const Case& k : cases)
    for (double width : {0.0, 30.0}) {
      // Also many compact batches, as the particles of a few grids are: some straddle the edges
      // of the shell.
      std::vector<Entry> got, want;
      for (unsigned seed = 1; seed <= (width > 0 ? 16u : 1u); ++seed) {
        const Batch b = random_batch(64, k.cone.box, 7 + seed, width);
        const std::vector<Entry> g = select(k.cone, b), w = brute_force(k.cone, b, k.reach);
        got.insert(got.end(), g.begin(), g.end());
        want.insert(want.end(), w.begin(), w.end());
      }
      ASSERT_EQ(got.size(), want.size()) << k.what << ", width " << width;
      EXPECT_GE(static_cast<int>(got.size()), k.min_entries) << k.what << ": too few entries to show much";
      for (std::size_t i = 0; i < got.size(); ++i)
        for (int a = 0; a < 3; ++a) {
          ASSERT_NEAR(got[i].pos[a], want[i].pos[a], 1e-9 * k.cone.box) << k.what << " entry " << i;
          ASSERT_NEAR(got[i].vel[a], want[i].vel[a], 1e-9) << k.what << " entry " << i;
          ASSERT_EQ(got[i].extra[a], want[i].extra[a]) << k.what << " entry " << i;
          ASSERT_NEAR(got[i].z, want[i].z, 1e-11) << k.what << " entry " << i;
        }
    }
}

TEST(ConeSelection, ThickShellGivesOneEntryPerImageInIt) {
  // Objects come back once per replica whose image lies in the shell; the positions of the
  // images of one object differ by whole boxes once rotated back.
  const Cone cone{0.05, 0.30, 0.3, 0.7, 0.7, 300, {150, 150, 150}, 45, 45, 25, 17};
  const Batch b = random_batch(1, cone.box, 11);
  const std::vector<Entry> got = select(cone, b);
  EXPECT_GT(got.size(), 50u);
  double rot[3][3], rot_inv[3][3];
  compute_rotation_matrix(25 * deg, 17 * deg, rot, rot_inv);
  for (const Entry& e : got)
    for (int a = 0; a < 3; ++a) {
      const double back = rot_inv[a][0] * e.pos[0] + rot_inv[a][1] * e.pos[1] + rot_inv[a][2] * e.pos[2];
      const double shift = (back + cone.observer[a] - b.pos[a]) / cone.box;
      EXPECT_NEAR(shift, std::round(shift), 1e-9);
    }
}

TEST(ConeSelection, EdgesOfTheShellAndOfThePyramid) {
  // Identity rotation and an observer at the origin: an object's only image near it is itself.
  Cone cone{0.0, 0.3, 0.3, 0.7, 0.7, 1e5, {0, 0, 0}, 12.5, 12.5, 0, 0};
  const double df = distance_of(cone, 0.3);
  Cone shell = cone;
  shell.z_near = 0.1;
  const double dn = distance_of(cone, 0.1);
  struct Case {
    const char* what;
    const Cone& cone;
    double x;
    bool kept;
  };
  Cone sky = cone;
  sky.thetay = 44.0;
  const Case cases[] = {
      {"at d_far, pyramid", cone, df, true},
      {"at d_far, full sky", sky, df, true},
      {"just beyond d_far", cone, std::nextafter(df, 2 * df), false},
      {"at d_near", shell, dn, false},
      {"just beyond d_near", shell, std::nextafter(dn, df), true},
      {"x' = 1e-6 in the pyramid", cone, 1e-6, false},
      {"x' = 1e-6 over the full sky", sky, 1e-6, true},
      {"x' = 2e-5 in the pyramid", cone, 2e-5, true},
      {"behind the observer", sky, -1.0, true},
      {"behind the observer, pyramid", cone, -1.0, false},
  };
  for (const Case& k : cases) {
    const Batch b{{k.x, 0.0, 0.0}, {1.0, 2.0, 3.0}, {0, 0, 0}};
    const std::vector<Entry> got = select(k.cone, b);
    ASSERT_EQ(got.size(), k.kept ? 1u : 0u) << k.what;
    if (!k.kept) continue;
    EXPECT_EQ(got[0].pos[0], k.x) << k.what;
    if (k.x == df) {
      EXPECT_NEAR(got[0].z, k.cone.z_far, 1e-15) << k.what;
    }
    EXPECT_EQ(got[0].vel[0], 1.0);
    EXPECT_EQ(got[0].vel[1], 2.0);
    EXPECT_EQ(got[0].vel[2], 3.0);
  }
  // At the edge of the opening: a direction at exactly the half-opening's tangent is inside.
  // x a power of two below d_far: x tan and its quotient by x are exact.
  const double ty = std::tan(12.5 * deg), x = 512.0;
  ASSERT_LT(x * std::sqrt(1 + ty * ty), df);
  const Batch edge{{x, x * ty, 0.0, x, std::nextafter(x * ty, x), 0.0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  const std::vector<Entry> got = select(cone, edge);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pos[1], x * ty);
}

TEST(ConeSelection, EmptyShellsAndBatches) {
  const Cone cone{0.4, 0.6, 0.3, 0.7, 0.7, 1000, {500, 500, 500}, 45, 45, 25, 17};
  const Batch b = random_batch(32, 1000, 3);
  EXPECT_GT(select(cone, b).size(), 0u);
  Cone same = cone, reversed = cone;
  same.z_near = same.z_far;
  reversed.z_near = 0.6;
  reversed.z_far = 0.4;
  EXPECT_EQ(select(same, b).size(), 0u);
  EXPECT_EQ(select(reversed, b).size(), 0u);
  EXPECT_EQ(select(cone, Batch{}).size(), 0u);
}

TEST(ConeSelection, RotationPolygonReplicasAndMyint) {
  double rot[3][3], rot_inv[3][3];
  compute_rotation_matrix(0.0, 0.0, rot, rot_inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(rot[i][j], i == j ? 1.0 : 0.0);
      EXPECT_EQ(rot_inv[i][j], i == j ? 1.0 : 0.0);
    }
  compute_rotation_matrix(25 * deg, 17 * deg, rot, rot_inv);
  const double axis[3] = {std::cos(17 * deg) * std::cos(25 * deg), std::sin(17 * deg) * std::cos(25 * deg),
                          -std::sin(25 * deg)};
  for (int j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(rot[0][j], axis[j]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rot_inv[j][i], rot[i][j]);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0;
      for (int e = 0; e < 3; ++e) dot += rot[i][e] * rot[j][e];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15);
    }

  double corners[8][3];
  const double ty = std::tan(0.2), tz = std::tan(0.1);
  compute_minimum_polygon(100.0, 200.0, 0.2, 0.1, corners);
  const double xn = 100.0 / std::sqrt(1 + ty * ty + tz * tz);
  const double want[8][3] = {{xn, -xn * ty, -xn * tz},  {xn, xn * ty, -xn * tz},   {xn, -xn * ty, xn * tz},
                             {xn, xn * ty, xn * tz},    {200, -200 * ty, -200 * tz}, {200, 200 * ty, -200 * tz},
                             {200, -200 * ty, 200 * tz}, {200, 200 * ty, 200 * tz}};
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(corners[k][a], want[k][a]) << k << " " << a;

  // Full sky: the cube of side 2 d_far around the observer; along +x a pyramid of small opening.
  const double o[3] = {50, 50, 50};
  std::int32_t r[6];
  compute_replica(45 * deg, 45 * deg, 10, 250, o, 100, rot, r[0], r[1], r[2], r[3], r[4], r[5]);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(r[2 * a], -3) << "an exact negative quotient widens the range";
    EXPECT_EQ(r[2 * a + 1], 3);
  }
  double id[3][3], id_inv[3][3];
  compute_rotation_matrix(0.0, 0.0, id, id_inv);
  compute_replica(1 * deg, 1 * deg, 120, 260, o, 100, id, r[0], r[1], r[2], r[3], r[4], r[5]);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 3);
  for (int a = 1; a < 3; ++a) {
    EXPECT_EQ(r[2 * a], 0);
    EXPECT_EQ(r[2 * a + 1], 0);
  }

  struct M {
    double x;
    std::int32_t want;
  };
  for (const M& m : {M{-1.0, -2}, M{-2.0, -3}, M{-0.5, -1}, M{-1e-300, -1}, M{0.0, 0}, M{1.7, 1}, M{2.0, 2}})
    EXPECT_EQ(myint(m.x), m.want) << m.x;
}

}  // namespace
}  // namespace orvane
