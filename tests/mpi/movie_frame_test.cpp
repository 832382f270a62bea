// processes: 1 2 4
// Movie maps drawn on meshes of the mesh fixture by 1, 2 and 4 processes: uniform gas under
// every shader and mean, a dense cube in pressure balance on a uniform and a refined mesh, the
// column mass of the 'sum' method, the particle histograms, the cuts, and output_frame with its
// schedule, log lines and file records.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/init_amr.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/units.hpp"
#include "common/mesh_fixture.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_commons.hpp"
#include "hydro/hydro_parameters.hpp"
#include "hydro/init_hydro.hpp"
#include "movie/frame_camera.hpp"
#include "movie/frame_deposit.hpp"
#include "movie/frame_maps.hpp"
#include "pm/init_part.hpp"
#include "pm/pm_commons.hpp"
#include "run/init_part.hpp"
#include "run/output_frame.hpp"
#include "starformation/sf_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

// Conservative state of gas at rest of density rho and pressure p.
using Gas = std::function<void(const double x[3], int level, double& rho, double& p)>;

class MovieFrame : public testing::Test {
 protected:
  void build(int lmin, int lmax, const RefineRule& rule) {
    set_mesh_params(lmin, lmax, 20000);
    build_mesh(rule);
    for (int l = 1; l <= nlevelmax; ++l) build_comm(l);
    hydro = true;
    hydro_params_defaults();
    refine_params_defaults();
    init_hydro();
    movie_params_defaults();
    t = 0.0;
    aexp = 1.0;
    tendmov = 1.0;
    nw_frame = nh_frame = 16;
    deltax_frame(1) = deltay_frame(1) = deltaz_frame(1) = 1.0;
  }
  void fill(const Gas& gas) {
    for (int l = 1; l <= nlevelmax; ++l)
      for (std::int32_t g = 1; g <= active(l).ngrid; ++g)
        for (int ind = 1; ind <= 8; ++ind) {
          const std::int32_t c = cell_index(ind, active(l).igrid(g));
          int level;
          double x[3], rho, p;
          cell_geometry(c, level, x);
          gas(x, level, rho, p);
          uold(c, 1) = rho;
          uold(c, 2) = uold(c, 3) = uold(c, 4) = 0.0;
          uold(c, 5) = p / (gamma - 1.0);
        }
  }
  // The map list, once per mesh (build() starts every slot afresh).
  void set_list(const std::vector<std::string>& names) {
    for (std::size_t k = 0; k < names.size(); ++k) movie_vars_txt(int(k) + 1) = names[k];
    set_movie_vars();
  }
  // The maps of projection 1, combined and normalised (on process 1).
  FrameMaps draw() {
    const FrameCamera cam = frame_camera(1);
    const FrameMethod method = frame_method(method_frame(1));
    FrameMaps maps;
    allocate_frame_maps(maps, nw_frame, nh_frame, method);
    deposit_cells(cam, 1, method, maps);
    deposit_particles(cam, 1, maps);
    reduce_frame_maps(maps, method);
    if (myid == 1) normalise_frame_maps(maps, method);
    return maps;
  }
  void TearDown() override {
    deallocate_pm();
    deallocate_amr();
    hydro = pic = star = false;
    movie_params_defaults();
    refine_params_defaults();
  }
};

const RefineRule uniform = [](int, double, double, double) { return false; };
const RefineRule ball = sphere_rule(0.45, 0.5, 0.55, 0.1);

// Whether pixel (i, j) of a 16 x 16 map of the box lies over the cube [0.25, 0.75]^2.
bool over_cube(int i, int j) { return i >= 5 && i <= 12 && j >= 5 && j <= 12; }
bool in_cube(const double x[3]) {
  return x[0] > 0.25 && x[0] < 0.75 && x[1] > 0.25 && x[1] < 0.75 && x[2] > 0.25 && x[2] < 0.75;
}

TEST_F(MovieFrame, UniformGasUnderEveryShaderAndMean) {
  build(3, 4, ball);
  fill([](const double*, int, double& rho, double& p) { rho = 1.7, p = 0.2; });
  set_list({"dens"});
  for (const char* shader : {"square", "sphere", "cube"})
    for (const char* method : {"mean_mass", "mean_dens"})
      for (double theta : {0.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << shader << " " << method << " theta " << theta);
        shader_frame(1) = shader;
        method_frame(1) = method;
        theta_camera(1) = theta;
        // Turned, the frame is kept inside the box; the footprints stay upright in the frame,
        // so pixels between them may see no cell, but every one that does sees the gas.
        deltax_frame(1) = deltay_frame(1) = theta == 0.0 ? 1.0 : 0.5;
        FrameMaps maps = draw();
        if (myid != 1) continue;
        int seen = 0;
        for (int j = 1; j <= 16; ++j)
          for (int i = 1; i <= 16; ++i) {
            const double v = maps.map(i, j, 1);
            if (theta == 0.0 || v != 0.0) {
              ASSERT_NEAR(v, 1.7, 1e-14) << i << " " << j;
            }
            seen += v != 0.0;
          }
        EXPECT_GT(seen, theta == 0.0 ? 255 : 128);
      }
}

TEST_F(MovieFrame, DenseCubeInPressureBalance) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double p = 0.3;
  for (int refined : {0, 1}) {
    SCOPED_TRACE(refined ? "refined mesh" : "uniform mesh");
    if (refined)
      build(3, 5, ball);
    else
      build(4, 4, uniform);
    fill([p](const double x[3], int, double& rho, double& pr) { rho = in_cube(x) ? 10.0 : 1.0, pr = p; });
    set_list({"dens", "temp"});
    FrameMaps maps = draw();
    if (myid == 1)
      for (int j = 1; j <= 16; ++j)
        for (int i = 1; i <= 16; ++i) {
          const bool c = over_cube(i, j);
          EXPECT_NEAR(maps.map(i, j, 1), c ? 101.0 / 11.0 : 1.0, 1e-13) << i << " " << j;
          EXPECT_NEAR(maps.map(i, j, 2) / (scale_T2 * p), c ? 2.0 / 11.0 : 1.0, 1e-13) << i << " " << j;
        }
    // The 'sum' of the densities along the line of sight, times the pixel area and the cell
    // depth, is the gas mass of the box (the uniform mesh: one pixel per cell column).
    if (!refined) {
      method_frame(1) = "sum";
      maps = draw();
      if (myid == 1) {
        double mass = 0.0;
        for (int j = 1; j <= 16; ++j)
          for (int i = 1; i <= 16; ++i) mass += maps.map(i, j, 1) / 256.0 / 16.0;
        EXPECT_NEAR(mass, 1.0 + 9.0 * 0.125, 1e-13);
      }
      // Pixels twice the cell size: every pixel centre is the common corner of four cell
      // footprints of each layer and goes to exactly one of them, 8 of density 10 and 8 of
      // density 1 over the cube, 16 of density 1 elsewhere.
      nw_frame = nh_frame = 8;
      maps = draw();
      if (myid == 1) {
        for (int j = 1; j <= 8; ++j)
          for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(maps.map(i, j, 1), i >= 3 && i <= 6 && j >= 3 && j <= 6 ? 88.0 : 16.0) << i << " " << j;
      }
      nw_frame = nh_frame = 16;
    }
    deallocate_amr();
  }
}

// Cells of every process as (level, x, y, z, leaf), on every process.
std::vector<double> all_cells() {
  std::vector<double> mine;
  for (int l = 1; l <= nlevelmax; ++l)
    for (std::int32_t g = 1; g <= active(l).ngrid; ++g)
      for (int ind = 1; ind <= 8; ++ind) {
        const std::int32_t c = cell_index(ind, active(l).igrid(g));
        int level;
        double x[3];
        cell_geometry(c, level, x);
        mine.insert(mine.end(), {double(l), x[0], x[1], x[2], son(c) == 0 ? 1.0 : 0.0});
      }
  return gather_all(mine);
}

TEST_F(MovieFrame, CellCuts) {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  build(3, 5, ball);
  // The density tells the level of the cell, ten times over in the cube; E/rho = 0.25/rho.
  auto density = [](int level, const double x[3]) { return in_cube(x) ? 10.0 * level : level; };
  fill([&](const double x[3], int level, double& rho, double& pr) { rho = density(level, x), pr = 0.1; });
  const std::vector<double> cells = all_cells();
  // 'pmag' has no quantity in this build: its map stays zero, also under "max".
  set_list({"dens", "pmag"});
  method_frame(1) = "max";
  // The frame centre off the cell edges, so that every pixel centre lies inside footprints.
  xcentre_frame(1) = ycentre_frame(1) = 0.5 + 1e-3;
  using Drawn = std::function<bool(int level, bool leaf, double rho)>;
  struct Case {
    const char* what;
    std::function<void()> set;
    Drawn drawn;
  };
  const Case cases[] = {
      {"every leaf", [] {}, [](int, bool leaf, double) { return leaf; }},
      {"levelmax_frame = levelmin", [] { levelmax_frame = 3; },
       [](int l, bool, double) { return l == 3; }},
      {"levelmax_frame = 4", [] { levelmax_frame = 4; },
       [](int l, bool leaf, double) { return l == 4 || (l < 4 && leaf); }},
      {"density cut", [&] { ivar_frame(1) = 1, varmin_frame(1) = 8.0 * scale_nH, varmax_frame(1) = 35.0 * scale_nH; },
       [](int, bool leaf, double rho) { return leaf && rho >= 8.0 && rho <= 35.0; }},
      {"zoom cut", [] { zoom_only_frame(1) = true, ivar_refine = 5, var_cut_refine = 0.06; },
       [](int, bool leaf, double rho) { return leaf && 0.25 / rho > 0.06; }},
      {"no pixel size", [] { deltax_frame(1) = deltay_frame(1) = 0.0; },
       [](int, bool, double) { return false; }},
      {"unknown shader", [] { shader_frame(1) = "dot"; }, [](int, bool, double) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    levelmax_frame = 0;
    ivar_frame(1) = 0;
    zoom_only_frame(1) = false;
    refine_params_defaults();
    shader_frame(1) = "square";
    deltax_frame(1) = deltay_frame(1) = 1.0;
    c.set();
    FrameMaps maps = draw();
    if (myid != 1) continue;
    std::vector<double> want(256, 0.0);
    for (std::size_t n = 0; n < cells.size(); n += 5) {
      const int l = int(cells[n]);
      const double x[3] = {cells[n + 1], cells[n + 2], cells[n + 3]}, h = std::ldexp(0.5, -l);
      const double rho = density(l, x);
      if (!c.drawn(l, cells[n + 4] != 0.0, rho)) continue;
      for (int j = 1; j <= 16; ++j)
        for (int i = 1; i <= 16; ++i) {
          const double pu = 1e-3 + (i - 0.5) / 16, pv = 1e-3 + (j - 0.5) / 16;
          if (std::fabs(pu - x[0]) < h && std::fabs(pv - x[1]) < h)
            want[(i - 1) + 16 * (j - 1)] = std::max(want[(i - 1) + 16 * (j - 1)], rho);
        }
    }
    for (int j = 1; j <= 16; ++j)
      for (int i = 1; i <= 16; ++i) {
        ASSERT_EQ(maps.map(i, j, 1), want[(i - 1) + 16 * (j - 1)]) << i << " " << j;
        ASSERT_EQ(maps.map(i, j, 2), 0.0) << i << " " << j;
      }
  }
}

// Particles of each process; the maps of every method are their per-pixel sums over all
// processes.
TEST_F(MovieFrame, ParticleHistograms) {
  build(3, 3, uniform);
  fill([](const double*, int, double& rho, double& p) { rho = 1.0, p = 1.0; });
  pic = true;
  star = true;
  npartmax = 300;
  allocate_particle_store();
  // The same particles everywhere; process q keeps every q-th. Every third is a star.
  struct Particle {
    double x[3], m;
    bool star;
  };
  std::vector<Particle> all;
  std::mt19937 gen(1234);
  std::uniform_real_distribution<double> at(0.0, 1.0), mass(0.5, 2.0);
  for (int k = 0; k < 250; ++k) {
    Particle q{{at(gen), at(gen), at(gen)}, mass(gen), k % 3 == 0};
    if (k == 0) q.x[0] = 0.0;  // on the low edge: drawn
    if (k == 1) q.x[1] = 1.0;  // on the high edge: not drawn
    all.push_back(q);
  }
  // Their masses per pixel of the stars or of the dark matter, with z in [zmin, zmax).
  auto histogram = [&](bool stars, double zmin, double zmax) {
    std::vector<double> h(256, 0.0);
    for (const Particle& q : all) {
      if (q.star != stars || q.x[1] >= 1.0 || q.x[2] < zmin || q.x[2] >= zmax) continue;
      const int i = std::min(16, int(q.x[0] * 16) + 1), j = std::min(16, int(q.x[1] * 16) + 1);
      h[(i - 1) + 16 * (j - 1)] += q.m;
    }
    return h;
  };
  int slot = 0;
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (int(k) % ncpu != myid - 1) continue;
    ++slot;
    for (int d = 0; d < 3; ++d) xp(slot, d + 1) = all[k].x[d];
    mp(slot) = all[k].m;
    tp(slot) = 0.0;
    typep(slot).family = all[k].star ? FAM_STAR : FAM_DM;
    levelp(slot) = 3;
  }
  const std::vector<double> dm = histogram(false, 0.0, 1.0), stars = histogram(true, 0.0, 1.0);
  // A tracer and a free slot at the centre add nothing.
  typep(slot + 1).family = FAM_TRACER_GAS;
  mp(slot + 1) = 100.0;
  for (int d = 1; d <= 3; ++d) xp(slot + 1, d) = 0.5;
  set_list({"dm", "stars", "lum", "dens"});
  t = 1e-3;
  for (const char* method : {"mean_mass", "max", "min", "sum"}) {
    SCOPED_TRACE(method);
    method_frame(1) = method;
    FrameMaps maps = draw();
    if (myid != 1) continue;
    const StarLight light;
    for (int j = 1; j <= 16; ++j)
      for (int i = 1; i <= 16; ++i) {
        const double want_dm = dm[(i - 1) + 16 * (j - 1)], want_st = stars[(i - 1) + 16 * (j - 1)];
        ASSERT_NEAR(maps.map(i, j, 1), want_dm, 1e-13) << i << " " << j;
        ASSERT_NEAR(maps.map(i, j, 2), want_st, 1e-13) << i << " " << j;
        ASSERT_NEAR(maps.map(i, j, 3), light(want_st, 0.0, t), 1e-13 * light(want_st, 0.0, t) + 1e-300);
        ASSERT_DOUBLE_EQ(maps.map(i, j, 4), method[0] == 's' ? 8.0 : 1.0);  // 8 cells deep
      }
  }
  // A frame half as deep takes only the particles of the middle half along z.
  const std::vector<double> middle = histogram(false, 0.25, 0.75);
  deltaz_frame(1) = 0.5;
  method_frame(1) = "mean_mass";
  FrameMaps half = draw();
  if (myid == 1) {
    for (int j = 1; j <= 16; ++j)
      for (int i = 1; i <= 16; ++i) ASSERT_NEAR(half.map(i, j, 1), middle[(i - 1) + 16 * (j - 1)], 1e-13);
  }
  deltaz_frame(1) = 1.0;
  // Without star formation the star maps stay empty.
  star = false;
  FrameMaps maps = draw();
  if (myid == 1) {
    for (int j = 1; j <= 16; ++j)
      for (int i = 1; i <= 16; ++i) ASSERT_EQ(maps.map(i, j, 2) + maps.map(i, j, 3), 0.0);
  }
}

// --- output_frame ----------------------------------------------------------------------------

std::string bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

template <typename T>
void put(std::string& s, const T& v) {
  s.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// The bytes of a map file of nw x nh pixels of value `value`.
std::string map_file(double time, double dx, double dy, double dz, int nw, int nh, float value) {
  std::string s;
  put(s, std::int32_t(32));
  for (double v : {time, dx, dy, dz}) put(s, v);
  put(s, std::int32_t(32));
  put(s, std::int32_t(8));
  put(s, std::int32_t(nw));
  put(s, std::int32_t(nh));
  put(s, std::int32_t(8));
  put(s, std::int32_t(4 * nw * nh));
  for (int i = 0; i < nw * nh; ++i) put(s, value);
  put(s, std::int32_t(4 * nw * nh));
  return s;
}

TEST_F(MovieFrame, ScheduleLogLinesAndFiles) {
  // A fresh directory shared by every process.
  char tmpl[] = "/tmp/movie_frame_XXXXXX";
  std::string dir;
  if (myid == 1) dir = mkdtemp(tmpl);
  int len = int(dir.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, MPI_COMM_WORLD);
  dir.resize(len);
  MPI_Bcast(dir.data(), len, MPI_CHAR, 0, MPI_COMM_WORLD);
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  build(3, 3, uniform);
  fill([](const double*, int, double& rho, double& p) { rho = 1.25, p = 1.0; });
  movie = true;
  imovout = 3;
  tstartmov = 0.0;
  tendmov = 3.0;
  tmovout.allocate({0}, {3}, "tmovout", 0.0);
  amovout.allocate({0}, {3}, "amovout", unused_frame_time);
  for (int i = 0; i <= 3; ++i) tmovout(i) = i;
  proj_axis = "zx";
  nw_frame = 4;
  nh_frame = 2;
  deltax_frame(1) = 1.0;  // dy follows the aspect: 0.5
  deltay_frame(1) = 0.0;
  deltaz_frame(1) = 0.25;
  deltax_frame(3) = deltay_frame(3) = deltaz_frame(3) = 0.5;
  set_list({"dens", "temp", "dm"});
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);

  struct Step {
    double t;
    bool due;
    int frame;     // the frame written (0: none)
    int imov_after;
  };
  // The step from 0.9 to 2.5 jumps over frame 2; frame 3, the last, is due at t = 3; then no
  // frame is due any more.
  const Step steps[] = {{0.0, false, 0, 1}, {0.9, false, 0, 1}, {2.5, true, 1, 3},
                        {2.6, false, 0, 3}, {3.0, true, 3, 4},  {9.0, false, 0, 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "t = " << s.t);
    t = s.t;
    ASSERT_EQ(movie_frame_due(), s.due);
    if (!s.due) continue;
    testing::internal::CaptureStdout();
    output_frame();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(imov, s.imov_after);
    if (myid != 1) {
      EXPECT_EQ(out, "");
      continue;
    }
    const std::string n = title(s.frame);
    EXPECT_EQ(out, " Computing and dumping movie frame\n Writing frame " + n +
                       " los=z theta=   0.0 phi=   0.0\n Computing and dumping movie frame\n"
                       " Writing frame " + n + " los=x theta=   0.0 phi=   0.0\n");
    // Projection 1 along z over 1 x 0.5 x 0.25, projection 2 along x over the cube of 0.5.
    EXPECT_EQ(bytes_of("movie1/dens_" + n + ".map"), map_file(s.t, 1.0, 0.5, 0.25, 4, 2, 1.25f));
    EXPECT_EQ(bytes_of("movie1/temp_" + n + ".map"),
              map_file(s.t, 1.0, 0.5, 0.25, 4, 2, float(scale_T2 / 1.25)));
    EXPECT_EQ(bytes_of("movie1/dm_" + n + ".map"), map_file(s.t, 1.0, 0.5, 0.25, 4, 2, 0.0f));
    EXPECT_EQ(bytes_of("movie2/dens_" + n + ".map"), map_file(s.t, 0.5, 0.5, 0.5, 4, 2, 1.25f));
    EXPECT_EQ(bytes_of("movie1/dens_" + n + ".map").size(), 4u + 32 + 4 + 4 + 8 + 4 + 4 + 32 + 4);
    for (const char* d : {"movie1/", "movie2/"}) {
      const std::string info = bytes_of(std::string(d) + "info_" + n + ".txt");
      EXPECT_EQ(info.rfind("ncpu        =", 0), 0u) << d;
      EXPECT_FALSE(std::filesystem::exists(std::string(d) + "dens_" + n + ".map.part"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists("movie1/dens_00002.map"));
  EXPECT_FALSE(std::filesystem::exists("movie3"));
  // With an expansion-factor schedule the first header value is aexp.
  tendmov = 0.0;
  aexp = 0.5;
  imov = 2;
  testing::internal::CaptureStdout();
  output_frame();
  testing::internal::GetCapturedStdout();
  if (myid == 1) {
    const std::string f = bytes_of("movie1/dens_00002.map");
    double first = 0.0;
    ASSERT_GT(f.size(), 12u);
    std::memcpy(&first, f.data() + 4, 8);
    EXPECT_EQ(first, 0.5);
  }

  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(here);
  if (myid == 1) std::filesystem::remove_all(dir);
  tmovout.deallocate();
  amovout.deallocate();
  movie = false;
  imov = 1;
}

}  // namespace
}  // namespace orvane::test
