// Refinement criteria and boundary references that need no mesh exchange: the region test of the
// geometric refinement, the resolution cap of cosmological runs, the reference table of the
// boundary regions and the flag copy into the base cells of the regions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/boundary_regions.hpp"
#include "amr/refine_region.hpp"
#include "common/death.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/userflag.hpp"

namespace orvane {
namespace {

// One level's region: centre, size along x, relative sizes along y and z, exponent.
void set_region(int level, double x, double y, double z, double r, double a, double b, double e) {
  // The region tables are global and hold one entry per level, so a region set here outlives the
  // test that set it. Each test therefore sets every one of these values for its level before
  // asking about a point.
  x_refine(level) = x;
  y_refine(level) = y;
  z_refine(level) = z;
  r_refine(level) = r;
  a_refine(level) = a;
  b_refine(level) = b;
  exp_refine(level) = e;
}

// One point tested against one region. The size along x is not a field because all cases share the
// same r; e, a and b are the exponent and the relative sizes along y and z, and cosmological
// becomes the global cosmo for the case.
struct RegionCase {
  const char* name;
  double e, a, b;
  bool cosmological;
  double centre[3];
  double point[3];
  bool inside;
};

// The expected answers follow from scaling each offset to 2|d| / size, summing the powers e and
// asking for a sum below 1. The point (0.59, 0.41, 0.59) has 0.72 on each axis: with e=10 the sum
// is about 0.11 and it is inside, with e=2 it is about 1.56 and it is outside.
TEST(RegionTest, ShapesAndEdges) {
  // Half of 0.25 is 0.125 and 0.5 + 0.125 is exact in binary, so the case at exactly 0.5 r tests
  // the strict comparison and not round-off: the edge itself is outside.
  const double r = 0.25;  // 0.5 r and r are exact offsets from the centre
  const RegionCase cases[] = {
      {"box, 0.49 r along x", 10, 1, 1, false, {0.5, 0.5, 0.5}, {0.5 + 0.49 * r, 0.5, 0.5}, true},
      {"box, exactly 0.5 r along x", 10, 1, 1, false, {0.5, 0.5, 0.5}, {0.5 + 0.5 * r, 0.5, 0.5}, false},
      {"box corner inside", 10, 1, 1, false, {0.5, 0.5, 0.5}, {0.59, 0.41, 0.59}, true},
      {"sphere misses the box corner", 2, 1, 1, false, {0.5, 0.5, 0.5}, {0.59, 0.41, 0.59}, false},
      {"sphere, 0.49 r along z", 2, 1, 1, false, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5 - 0.49 * r}, true},
      {"ellipsoid a=2 reaches 0.98 r along y", 2, 2, 1, false, {0.5, 0.5, 0.5}, {0.5, 0.5 + 0.98 * r, 0.5}, true},
      {"ellipsoid a=2 stops at r along y", 2, 2, 1, false, {0.5, 0.5, 0.5}, {0.5, 0.5 + 1.0 * r, 0.5}, false},
      {"ellipsoid a=2 along x as before", 2, 2, 1, false, {0.5, 0.5, 0.5}, {0.5 + 0.51 * r, 0.5, 0.5}, false},
      {"ellipsoid b=0.5 along z", 2, 1, 0.5, false, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5 + 0.26 * r}, false},
      {"ellipsoid b=0.5 along z, inside", 2, 1, 0.5, false, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5 + 0.24 * r}, true},
      {"octahedron e=1 misses the diagonal", 1, 1, 1, false, {0.5, 0.5, 0.5}, {0.57, 0.57, 0.5}, false},
      {"octahedron e=1 inside the diagonal", 1, 1, 1, false, {0.5, 0.5, 0.5}, {0.56, 0.56, 0.5}, true},
      {"octahedron e=1 on an axis", 1, 1, 1, false, {0.5, 0.5, 0.5}, {0.59, 0.5, 0.5}, true},
      {"periodic distance 0.1 in cosmological runs", 2, 1, 1, true, {0.95, 0.5, 0.5}, {0.05, 0.5, 0.5}, true},
      {"periodic distance 0.15 in cosmological runs", 2, 1, 1, true, {0.95, 0.5, 0.5}, {0.1, 0.5, 0.5}, false},
      {"no wrap without cosmology", 2, 1, 1, false, {0.95, 0.5, 0.5}, {0.05, 0.5, 0.5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wrap depends on this flag. From 0.95 to 0.05 the periodic distance is 0.1, scaled to 0.8
    // and inside; without the wrap it is 0.9, far outside.
    cosmo = c.cosmological;
    set_region(3, c.centre[0], c.centre[1], c.centre[2], r, c.a, c.b, c.e);
    EXPECT_EQ(in_refine_region(c.point[0], c.point[1], c.point[2], 3), c.inside);
  }
  // cosmo is global, and the last case need not be the one that leaves it false for the tests that
  // follow.
  cosmo = false;
}

// The refinement region only takes marks away: a cell inside keeps its mark, and a cell outside
// ends with 0 whether it was marked or not.
TEST(GeometryRefine, ClearsMarksOutsideOnly) {
  cosmo = false;
  set_region(2, 0.5, 0.5, 0.5, 0.4, 1, 1, 2);
  BatchPositions x;
  BatchVector<std::int32_t> mark;
  // The region has size 0.4 around 0.5, so it reaches from 0.3 to 0.7 along x: 0.69 is just inside
  // and 0.71 just outside.
  const double px[4] = {0.5, 0.69, 0.71, 0.1};
  const int before[4] = {1, 1, 1, 0};
  for (int i = 1; i <= 4; ++i) {
    x(i, 1) = px[i - 1];
    x(i, 2) = x(i, 3) = 0.5;
    mark(i) = before[i - 1];
  }
  mark(5) = 1;  // beyond ncell: untouched
  // The origin lies outside the region, so a loop running past ncell = 4 would clear this mark and
  // be noticed.
  x(5, 1) = x(5, 2) = x(5, 3) = 0.0;
  geometry_refine(x, mark, 4, 2);
  EXPECT_EQ(mark(1), 1);
  EXPECT_EQ(mark(2), 1);
  EXPECT_EQ(mark(3), 0);
  EXPECT_EQ(mark(4), 0);
  EXPECT_EQ(mark(5), 1);

  // No region on the level: the marks come back unchanged.
  r_refine(2) = -1;
  // Cells 3 and 4 still have positions outside the old region, so they would lose their marks if
  // the negative size did not switch the test off.
  for (int i = 1; i <= 4; ++i) mark(i) = 1;
  geometry_refine(x, mark, 4, 2);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(mark(i), 1);
}

// The table brackets one threshold per level, halving downwards: 0.8 at level 9, 0.4 at 8, 0.2 at
// 7 and 0.1 at 6. At the threshold itself the level is still capped. Level 5 stays free even at
// 0.01, and so does level 9 when either cosmology or cooling is off.
TEST(ResolutionCap, ExpansionFactorsOfEachLevel) {
  struct Case {
    bool cosmological, cools;
    int ilevel;
    double a;
    bool capped;
  };
  // nlevelmax 10, ic_levelmax 2, nlevel_collapse 3: the cap applies from level 6 up.
  const Case cases[] = {
      {true, true, 9, 0.79, true},   {true, true, 9, 0.8, true},   {true, true, 9, 0.81, false},
      {true, true, 8, 0.39, true},   {true, true, 8, 0.41, false}, {true, true, 7, 0.19, true},
      {true, true, 7, 0.21, false},  {true, true, 6, 0.09, true},  {true, true, 6, 0.11, false},
      {true, true, 5, 0.01, false},  {true, false, 9, 0.5, false}, {false, true, 9, 0.5, false},
  };
  nlevelmax = 10;
  ic_levelmax = 2;
  nlevel_collapse = 3;
  boxlen = 1.0;
  coarse_imin = coarse_imax = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.ilevel << " aexp " << c.a);
    cosmo = c.cosmological;
    cooling = c.cools;
    aexp = c.a;
    EXPECT_EQ(resolution_capped(c.ilevel), c.capped);
  }
  // The box size does not move the thresholds.
  cosmo = cooling = true;
  // 0.81 and 0.8 lie on either side of the level 9 threshold, so a threshold scaled by the box
  // size would change one of the two answers.
  boxlen = 7.0;
  aexp = 0.81;
  EXPECT_FALSE(resolution_capped(9));
  aexp = 0.8;
  EXPECT_TRUE(resolution_capped(9));
  cosmo = cooling = false;
  aexp = 1.0;
  boxlen = 1.0;
}

// A code is 10 * kind + face, with kinds 0 to 2 and faces 1 to 6. The reference neighbour is the
// opposite face, back towards the box: 1 pairs with 2, 3 with 4, 5 with 6.
TEST(BoundaryReferences, TableOfEveryCode) {
  struct Case {
    int code, face, ref_nbor;
    std::vector<int> cells;
  };
  // Cells of a grid are numbered 1 + i + 2j + 4k. Kind 0 mirrors them across the face, so code 1
  // swaps 1 and 2. Kinds 1 and 2 share one table that repeats the layer nearest the region: code
  // 11 sends both 1 and 2 to cell 1, and code 12 sends both to cell 2.
  const Case cases[] = {
      {1, 1, 2, {2, 1, 4, 3, 6, 5, 8, 7}},  {2, 2, 1, {2, 1, 4, 3, 6, 5, 8, 7}},
      {3, 3, 4, {3, 4, 1, 2, 7, 8, 5, 6}},  {4, 4, 3, {3, 4, 1, 2, 7, 8, 5, 6}},
      {5, 5, 6, {5, 6, 7, 8, 1, 2, 3, 4}},  {6, 6, 5, {5, 6, 7, 8, 1, 2, 3, 4}},
      {11, 1, 2, {1, 1, 3, 3, 5, 5, 7, 7}}, {12, 2, 1, {2, 2, 4, 4, 6, 6, 8, 8}},
      {13, 3, 4, {1, 2, 1, 2, 5, 6, 5, 6}}, {14, 4, 3, {3, 4, 3, 4, 7, 8, 7, 8}},
      {15, 5, 6, {1, 2, 3, 4, 1, 2, 3, 4}}, {16, 6, 5, {5, 6, 7, 8, 5, 6, 7, 8}},
      {21, 1, 2, {1, 1, 3, 3, 5, 5, 7, 7}}, {22, 2, 1, {2, 2, 4, 4, 6, 6, 8, 8}},
      {23, 3, 4, {1, 2, 1, 2, 5, 6, 5, 6}}, {24, 4, 3, {3, 4, 3, 4, 7, 8, 7, 8}},
      {25, 5, 6, {1, 2, 3, 4, 1, 2, 3, 4}}, {26, 6, 5, {5, 6, 7, 8, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bound_type " << c.code);
    bound_type(7) = c.code;
    std::int32_t cells[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Neither output can be -1 for a valid code, so a value left unset shows up in the
    // comparisons.
    int face = -1, ref_nbor = -1;
    ASSERT_TRUE(set_boundary_references(7, cells, face, ref_nbor));
    EXPECT_EQ(face, c.face);
    EXPECT_EQ(ref_nbor, c.ref_nbor);
    EXPECT_EQ(std::vector<int>(cells, cells + 8), c.cells);
  }
  // Codes that name no kind and face: the cells stay as they were.
  for (int code : {0, 7, 10, 17, 20, 31, 36, -1, -11}) {
    SCOPED_TRACE(testing::Message() << "bound_type " << code);
    bound_type(7) = code;
    std::int32_t cells[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    int face = -1, ref_nbor = -1;
    EXPECT_FALSE(set_boundary_references(7, cells, face, ref_nbor));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(cells[k], 9);
    // The face is reported even on failure, as the remainder with the sign of the code: 17 gives 7
    // and -11 gives -1.
    EXPECT_EQ(face, code % 10);
    // Codes 31 and 36 have a valid face and fail on the kind alone, so the fallback reference of 1
    // is expected just for faces outside 1 to 6.
    if (face < 1 || face > 6) { EXPECT_EQ(ref_nbor, 1); }
  }
  bound_type(7) = 0;
}

// A base mesh of nx x 1 x 1 cells with the box in cells first..last along x and regions of
// `width` cells on both sides.
class BaseRegions : public testing::Test {
 protected:
  // Mesh coordinates count from 0 but flag1 cells count from 1, so coordinate ix is cell ix + 1.
  // With width 3 and two box cells, nx is 8: cells 1 to 3 are the low region, 4 and 5 the box, 6
  // to 8 the high region.
  void layout(int width, int box_cells, int kind) {
    nx = 2 * width + box_cells;
    ny = nz = 1;
    ncoarse = nx;
    coarse_imin = width;
    coarse_imax = width + box_cells - 1;
    coarse_jmin = coarse_jmax = coarse_kmin = coarse_kmax = 0;
    nboundary = 2;
    has_boundaries = true;
    // Region 1 lies on the low x side (face 1) and region 2 on the high side (face 2); kind 1
    // gives the codes 11 and 12.
    bound_type(1) = 10 * kind + 1;
    ibound_min(1) = 0;
    ibound_max(1) = width - 1;
    bound_type(2) = 10 * kind + 2;
    ibound_min(2) = coarse_imax + 1;
    ibound_max(2) = nx - 1;
    for (int r = 1; r <= 2; ++r) jbound_min(r) = jbound_max(r) = kbound_min(r) = kbound_max(r) = 0;
    flag1.allocate({0}, {ncoarse}, "flag1", 0);
  }
  // The mesh and boundary settings are globals shared with the other tests, so the regions are
  // switched off and the mesh goes back to a single cell.
  void TearDown() override {
    nboundary = 0;
    has_boundaries = false;
    bound_type.fill(0);
    nx = ny = nz = 1;
    coarse_imin = coarse_imax = 0;
    flag1.deallocate();
  }
  std::vector<int> flags() const {
    std::vector<int> f;
    for (int c = 1; c <= ncoarse; ++c) f.push_back(flag1(c));
    return f;
  }
};

TEST_F(BaseRegions, OneCellThickRegionsTakeTheAdjacentBoxCells) {
  for (int kind = 0; kind <= 2; ++kind) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    layout(1, 3, kind);
    flag1(2) = 1;  // low box cell
    flag1(4) = 0;  // high box cell
    // The region must be overwritten and not merged with its old flags: cell 5 takes the 0 of cell
    // 4, while cell 1 takes the 1 of cell 2.
    flag1(5) = 1;  // stale value in the x+ region
    make_boundary_coarse();
    EXPECT_EQ(flags(), (std::vector<int>{1, 1, 0, 0, 0}));
  }
}

// A layer that takes its flag from the neighbour nearer the box must be filled after that
// neighbour. On the low side this means going from cell 3 down to 1, on the high side from 6 up to
// 8; the opposite order would leave old values in the outer layers.
TEST_F(BaseRegions, ThickRegionsCarryTheBoxFlagOutwardOnBothSides) {
  layout(3, 2, 1);
  for (int c = 4; c <= 5; ++c) flag1(c) = 1;
  make_boundary_coarse();
  EXPECT_EQ(flags(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
  // The second call starts with ones in every region cell, so it shows that a cleared box flag
  // travels outward as well as a set one.
  flag1(4) = 0;
  flag1(5) = 0;
  make_boundary_coarse();
  EXPECT_EQ(flags(), (std::vector<int>(8, 0)));
}

TEST_F(BaseRegions, NoRegionsNoChange) {
  layout(1, 1, 0);
  // The region tables stay filled in. If they were still applied, cell 1 would take the 0 of cell
  // 2.
  nboundary = 0;
  flag1(1) = 1;
  flag1(2) = 0;
  make_boundary_coarse();
  EXPECT_EQ(flags(), (std::vector<int>{1, 0, 0}));
}

TEST_F(BaseRegions, CodeWithoutKindStops) {
  layout(1, 1, 0);
  // 32 has a valid face, 2, but its kind 3 does not exist. Region 1 keeps its valid code, so the
  // message has to name region 2.
  bound_type(2) = 32;
  ORVANE_EXPECT_STOP(make_boundary_coarse(), "boundary region 2 has the code bound_type=32");
}

TEST_F(BaseRegions, RegionWithNothingBesideItStops) {
  layout(1, 1, 0);
  bound_type(1) = 2;  // an x+ region in the lowest layer: its reference would lie below the mesh
  ORVANE_EXPECT_STOP(make_boundary_coarse(), "boundary region 1 on face 2 has no base cells beside it");
}

// Criteria that read the fluid state stop the run when it does not exist.
TEST(MassCriterion, FluidCriteriaStopWithoutTheFluidState) {
  nlevelmax = 3;
  level_stats.allocate1({10, 3}, "level_stats", 0);
  level_stats(1, 1) = 1;
  m_refine(1) = 1.0;
  // hydro is switched on without any fluid state being allocated in this test, so the stop has to
  // come before the criterion reads it.
  hydro = true;
  poisson = false;
  ORVANE_EXPECT_STOP(userflag_fine(1), "the gas mass criterion .* reads the fluid state: it needs hydro=.true.");
  hydro = false;
  poisson = true;
  init_refine_phase = 1;
  // This second setup turns hydro off and selects a passive variable during the initial
  // refinement, which leads to a different message from the gas mass criterion above.
  ivar_refine = 2;
  ORVANE_EXPECT_STOP(userflag_fine(1), "the passive-variable cut .* reads the fluid state: it needs hydro=.true.");
  poisson = false;
  init_refine_phase = 0;
  ivar_refine = -1;
  // Negative values switch the criteria off again, so later tests in this program do not inherit
  // them.
  m_refine(1) = -1.0;
  level_stats.deallocate();
}

}  // namespace
}  // namespace orvane
