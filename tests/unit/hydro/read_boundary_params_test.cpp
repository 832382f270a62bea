// The boundary group: the base-mesh layout, region codes and boxes derived from the regions on
// each face, the imposed conservative states, and the checks of the region tables.
#include <gtest/gtest.h>

#include <array>

#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"
#include "hydro/hydro_parameters.hpp"
#include "unit/hydro/fluid_key_tables.hpp"
#include "unit/hydro/parameter_table.hpp"

namespace orvane::test {
namespace {

// Feeds the fluid reader small namelist texts and checks the global mesh and boundary variables it
// leaves behind. A text is put together by file(), read through read_fluid_groups, and the results
// are compared as whole arrays gathered by cells, box_ranges and region_box. The results live in
// globals, so a test has to read first and compare before its next read overwrites them. Two tests
// walk tables of accepted groups (derived layout, imposed states), one walks groups that must be
// refused with exact messages, and the first checks plain keys and defaults.
std::array<int, 3> cells() { return {nx, ny, nz}; }
// Low and high bound alternate, axis by axis, in the order LayoutCase::coarse is written; a change
// of order here has to be made in the table as well.
std::array<int, 6> box_ranges() {
  return {coarse_imin, coarse_imax, coarse_jmin, coarse_jmax, coarse_kmin, coarse_kmax};
}
// Takes the 1-based region number of the Fortran-style tables. The order of the six bounds has to
// match Region::box.
std::array<int, 6> region_box(int b) {
  return {ibound_min(b), ibound_max(b), jbound_min(b), jbound_max(b), kbound_min(b), kbound_max(b)};
}

class BoundaryGroup : public FluidReaderTest {
 protected:
  // Puts the two other groups in front of the boundary text. An empty `boundary` leaves
  // BOUNDARY_PARAMS out altogether, which is how the defaults are tested; `hydro_body` lets a case
  // change settings such as gamma or smallr that enter the imposed states.
  static std::string file(const std::string& boundary, const std::string& hydro_body = "") {
    return "&INIT_PARAMS /\n&HYDRO_PARAMS " + hydro_body + " /\n" + boundary;
  }
};

// Reads twice, first with the group and then without it, so that a value surviving from the first
// read would show up as a wrong default in the second.
TEST_F(BoundaryGroup, KeysAndDefaults) {
  // Region 1 lies on the low x face, so it is kept where it is; the keys the layout derivation
  // rewrites (nboundary, bound_type, the index ranges) are checked by the layout table below.
  const auto keys = boundary_state_keys();
  expect_distinct(keys);
  ASSERT_TRUE(read_fluid_groups(
      file(group_setting("BOUNDARY_PARAMS", keys,
                         "nboundary=1 bound_type=1 ibound_min=-1 ibound_max=-1"))));
  expect_values(keys, true);
  EXPECT_TRUE(has_boundaries);
  // Left out: no boundary region, one base cell per axis inside the box 0..0.
  ASSERT_TRUE(read_fluid_groups(file("")));
  expect_values(keys, false);
  EXPECT_FALSE(has_boundaries);
  EXPECT_EQ(nboundary, 0);
  EXPECT_EQ(cells(), (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(box_ranges(), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
  // The first read gave slot 1 kind 1 and x bounds of -1, so zeros here mean that nothing of that
  // region is left.
  for (int i : {1, 100}) {
    EXPECT_EQ(bound_type(i), 0);
    EXPECT_EQ(ibound_min(i), 0);
    EXPECT_EQ(kbound_max(i), 0);
  }
}

// The regions as given, and what the reader makes of them.
struct Region {
  // Kind and face in one number: 10 * (kind - 1) + face, with faces 1 to 6 being low x, high x,
  // low y, high y, low z, high z. Zero gradient (2) on the low y face gives 10 + 3 = 13; an
  // imposed state (3) on the high z face gives 20 + 6 = 26.
  int code;
  // Indices in the derived mesh, not those in the file: each given bound is moved by the coarse
  // minimum of its axis. With a low x layer the box cell sits at 1, so the given -1 becomes 0 and
  // +1 becomes 2.
  std::array<int, 6> box;  // ibound_min, ibound_max, jbound_min, jbound_max, kbound_min, kbound_max
};
struct LayoutCase {
  const char* what;
  const char* group;  // BOUNDARY_PARAMS, or none
  // True only if at least one region is kept; a positive nboundary whose regions are all left out
  // still gives false.
  bool has_boundaries;
  // Per axis one cell for the box plus one layer for each of its two faces that holds a kept
  // region, hence 1, 2 or 3.
  std::array<int, 3> n;        // nx, ny, nz
  // The box is a single cell, so minimum and maximum agree on each axis: 1 where the low face has
  // a layer, otherwise 0. A layer on the high face alone does not move it.
  std::array<int, 6> coarse;   // coarse_imin, coarse_imax, coarse_jmin, ..., coarse_kmax
  // In file order with the left-out ones removed; the length is also the nboundary expected after
  // reading.
  std::vector<Region> regions;  // regions 1..nboundary
};

TEST_F(BoundaryGroup, LayoutAndRegionCodes) {
  // Traced for "left-out region between two faces": region 2 has kind -1, so its low x layer is
  // not built and x keeps only the high layer (nx = 2, box at 0). Region 3 adds the low y layer,
  // so ny = 2 and the box moves to j = 1. Region 1, given as i = 1, j = 0, ends at i = 1, j = 1,
  // and region 3 moves up to slot 2. Where a region lies on both an x and a y face, the x face
  // decides its code, as the 11 in the "counted once" case shows.
  const LayoutCase cases[] = {
      {"no group", "", false, {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {}},
      {"no region", "&BOUNDARY_PARAMS nboundary=0 bound_type=1 ibound_min=-1 ibound_max=-1 /",
       false, {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {}},
      {"negative count", "&BOUNDARY_PARAMS nboundary=-1 bound_type=1 ibound_min=-1 ibound_max=-1 /",
       false, {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {}},
      {"low x reflexive",
       "&BOUNDARY_PARAMS nboundary=1 bound_type=1 ibound_min=-1 ibound_max=-1 jbound_min=0 "
       "jbound_max=0 kbound_min=0 kbound_max=0 /",
       true, {2, 1, 1}, {1, 1, 0, 0, 0, 0}, {{1, {0, 0, 0, 0, 0, 0}}}},
      {"both x faces, zero gradient",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=2,2 ibound_min=-1,1 ibound_max=-1,1 /", true,
       {3, 1, 1}, {1, 1, 0, 0, 0, 0}, {{11, {0, 0, 0, 0, 0, 0}}, {12, {2, 2, 0, 0, 0, 0}}}},
      {"both y faces, imposed",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=3,3 jbound_min=-1,1 jbound_max=-1,1 /", true,
       {1, 3, 1}, {0, 0, 1, 1, 0, 0}, {{23, {0, 0, 0, 0, 0, 0}}, {24, {0, 0, 2, 2, 0, 0}}}},
      {"high z then low z, reflexive",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=1,1 kbound_min=1,-1 kbound_max=1,-1 /", true,
       {1, 1, 3}, {0, 0, 0, 0, 1, 1}, {{6, {0, 0, 0, 0, 2, 2}}, {5, {0, 0, 0, 0, 0, 0}}}},
      {"closed box, faces spanning the layers across",
       "&BOUNDARY_PARAMS nboundary=6 bound_type=6*1\n"
       "ibound_min=-1,1,-1,-1,-1,-1 ibound_max=-1,1,1,1,1,1\n"
       "jbound_min=-1,-1,-1,1,-1,-1 jbound_max=1,1,-1,1,1,1\n"
       "kbound_min=-1,-1,-1,-1,-1,1 kbound_max=1,1,1,1,-1,1 /",
       true, {3, 3, 3}, {1, 1, 1, 1, 1, 1},
       {{1, {0, 0, 0, 2, 0, 2}},
        {2, {2, 2, 0, 2, 0, 2}},
        {3, {0, 2, 0, 0, 0, 2}},
        {4, {0, 2, 2, 2, 0, 2}},
        {5, {0, 2, 0, 2, 0, 0}},
        {6, {0, 2, 0, 2, 2, 2}}}},
      {"left-out region before a face region: compacted",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=0,1 ibound_min=-1,-1 ibound_max=-1,-1 /", true,
       {2, 1, 1}, {1, 1, 0, 0, 0, 0}, {{1, {0, 0, 0, 0, 0, 0}}}},
      {"left-out region between two faces",
       "&BOUNDARY_PARAMS nboundary=3 bound_type=1,-1,2 ibound_min=1,-1,0 ibound_max=1,-1,0 "
       "jbound_min=0,0,-1 jbound_max=0,0,-1 /",
       true, {2, 2, 1}, {0, 0, 1, 1, 0, 0}, {{2, {1, 1, 1, 1, 0, 0}}, {13, {0, 0, 0, 0, 0, 0}}}},
      {"region on the low x and low y faces counted once",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=1,2 ibound_min=0,-1 ibound_max=0,-1 "
       "jbound_min=-1,-1 jbound_max=-1,-1 /",
       true, {2, 2, 1}, {1, 1, 1, 1, 0, 0}, {{3, {1, 1, 0, 0, 0, 0}}, {11, {0, 0, 0, 0, 0, 0}}}},
      {"regions past nboundary ignored",
       "&BOUNDARY_PARAMS nboundary=1 bound_type=2,2 ibound_min=1,-1 ibound_max=1,-1 /", true,
       {2, 1, 1}, {0, 0, 0, 0, 0, 0}, {{12, {1, 1, 0, 0, 0, 0}}}},
      {"regions without a kind are left out",
       "&BOUNDARY_PARAMS nboundary=3 bound_type(3)=3 kbound_min=3*1 kbound_max=3*1 /", true,
       {1, 1, 2}, {0, 0, 0, 0, 0, 0}, {{26, {0, 0, 0, 0, 1, 1}}}},
      {"only left-out regions",
       "&BOUNDARY_PARAMS nboundary=2 bound_type=0,-3 ibound_min=-1,1 ibound_max=-1,1 /", false,
       {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    ASSERT_TRUE(read_fluid_groups(file(std::string(c.group) + "\n"), &out)) << out;
    // An accepted layout prints nothing, not even for regions that were dropped.
    EXPECT_EQ(out, "");
    EXPECT_EQ(has_boundaries, c.has_boundaries);
    EXPECT_EQ(cells(), c.n);
    EXPECT_EQ(box_ranges(), c.coarse);
    // Has to stop the case on a mismatch, because the loop below indexes c.regions by nboundary.
    ASSERT_EQ(nboundary, static_cast<int>(c.regions.size()));
    for (int b = 1; b <= nboundary; ++b) {
      const Region& r = c.regions[b - 1];
      EXPECT_EQ(bound_type(b), r.code) << "region " << b;
      EXPECT_EQ(region_box(b), r.box) << "region " << b;
    }
    // Slots behind the last kept region must be cleared, both those vacated by compaction and
    // those the file filled past nboundary.
    for (int b = nboundary + 1; b <= MAXBOUND; ++b) ASSERT_EQ(bound_type(b), 0) << "slot " << b;
  }
}

// Region 1 is left out, so the state given under index 2 must arrive in slot 1: the imposed states
// have to move together with the region they belong to.
TEST_F(BoundaryGroup, ImposedConservativeStates) {
  struct Case {
    const char* what;
    const char* hydro;   // body of HYDRO_PARAMS
    const char* region;  // state keys of region 2, a high z face of kind 3 after a left-out one
    // Density, the three momenta, then total energy: p / (gamma - 1) plus the kinetic energy.
    std::array<double, 5> cons;
  };
  // For the moving gas, density 2 and velocity (1, 2, 3) give momenta 2, 4, 6 and kinetic energy
  // 0.5 * 2 * 14 = 14; pressure 0.4 at gamma 1.4 adds 0.4 / 0.4 = 1, in total 15. Below the floor,
  // the momentum is 1e-8 * 100 = 1e-6 while the stored density is 1e-6, so the energy is 0.5 *
  // 1e-12 / 1e-6 = 5e-7.
  const Case cases[] = {
      {"no density: the floor", "", "p_bound(2)=2", {1e-10, 0, 0, 0, 5.0}},
      {"moving gas", "", "d_bound(2)=2 u_bound(2)=1 v_bound(2)=2 w_bound(2)=3 p_bound(2)=0.4",
       {2, 2, 4, 6, 1.0 + 4.0 + 9.0 + 1.0}},
      {"other gamma", "gamma=1.6666666666666667", "d_bound(2)=1 u_bound(2)=-2 p_bound(2)=1",
       {1, -2, 0, 0, 2.0 + 1.0 / (1.6666666666666667 - 1.0)}},
      // Momenta from the density as given, kinetic energy over the floored density.
      {"density below the floor", "smallr=1e-6", "d_bound(2)=1e-8 u_bound(2)=100",
       {1e-6, 1e-6, 0, 0, 0.5 * 1e-6 * 1e-6 / 1e-6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(read_fluid_groups(
        file(std::string("&BOUNDARY_PARAMS nboundary=2 bound_type=0,3 kbound_min=1,1 "
                         "kbound_max=1,1 ") +
                 c.region + " /\n",
             c.hydro)));
    ASSERT_EQ(nboundary, 1);
    EXPECT_EQ(bound_type(1), 26);
    for (int v = 1; v <= 5; ++v) EXPECT_DOUBLE_EQ(bound_cons(1, v), c.cons[v - 1]) << "variable " << v;
  }
}

TEST_F(BoundaryGroup, RegionsOutsideTheMeshOrOfUnknownKind) {
  struct Case {
    const char* group;
    // The complete expected output in order, so an additional message fails the case just as a
    // missing one does.
    std::vector<std::string> lines;
  };
  // Kind 12 is refused although 12 is a code the reader itself produces for a zero-gradient high x
  // face: the file gives kinds, not codes. A bound of -1 or +1 across the face is valid only if
  // another region creates that layer. One read reports each faulty axis, x before y before z,
  // instead of stopping at the first.
  const Case cases[] = {
      {"nboundary=1 bound_type=4 ibound_min=-1 ibound_max=-1",
       {" Error in the namelist: bound_type(1)=4 is not a boundary kind (1 reflexive, 2 zero "
        "gradient, 3 imposed state; 0 or less leaves the region out)"}},
      {"nboundary=2 bound_type=1,12 ibound_min=-1,1 ibound_max=-1,1",
       {" Error in the namelist: bound_type(2)=12 is not a boundary kind (1 reflexive, 2 zero "
        "gradient, 3 imposed state; 0 or less leaves the region out)"}},
      {"nboundary=1 bound_type=1 ibound_min=-1 ibound_max=0",
       {" Error in the namelist: boundary region 1 lies on no face of the box (along one axis "
        "both bounds must be -1 for the low face or +1 for the high face)"}},
      // Region 1 asks for y layers that do not exist.
      {"nboundary=1 bound_type=1 ibound_min=-1 ibound_max=-1 jbound_min=-1",
       {" Error in the namelist", " Check boundary conditions along Y direction 1"}},
      {"nboundary=1 bound_type=2 ibound_min=1 ibound_max=1 kbound_max=1",
       {" Error in the namelist", " Check boundary conditions along Z direction 1"}},
      // Numbered as given, before the left-out region 1 is dropped.
      {"nboundary=3 bound_type=0,1,1 kbound_min=0,-1,0 kbound_max=0,-1,0 jbound_min=0,0,-1 "
       "jbound_max=0,0,-1 ibound_max=0,0,1",
       {" Error in the namelist", " Check boundary conditions along X direction 3"}},
      // Bounds far outside the mesh neither pass for a face (3 times -1431655765 is 1 in
      // 32-bit arithmetic) nor wrap round when taken relative to the box (1 + 2147483647).
      {"nboundary=2 bound_type=1,1 jbound_min=-1,0 jbound_max=-1,2147483647 kbound_min=0,1 "
       "kbound_max=0,1 ibound_min=0,3 ibound_max=0,-1431655765",
       {" Error in the namelist", " Check boundary conditions along X direction 2",
        " Error in the namelist", " Check boundary conditions along Y direction 2"}},
      // A reversed range holds no cell.
      {"nboundary=1 bound_type=2 ibound_min=-1 ibound_max=-1 jbound_min=1 jbound_max=-1",
       {" Error in the namelist", " Check boundary conditions along Y direction 1"}},
      {"nboundary=1 bound_type=3 jbound_min=1 jbound_max=1 ibound_min=-1 kbound_max=2",
       {" Error in the namelist", " Check boundary conditions along X direction 1",
        " Error in the namelist", " Check boundary conditions along Z direction 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::string out;
    EXPECT_FALSE(read_fluid_groups(file(std::string("&BOUNDARY_PARAMS ") + c.group + " /\n"), &out));
    EXPECT_EQ(lines_of(out), c.lines);
  }
}

}  // namespace
}  // namespace orvane::test
