// processes: 1 2
// The galaxy light cone written by make_galaxies at a snapshot with clumps, in a box of 10 Mpc
// (boxlen 2) so that each galaxy has thousands of images in the shell: per process a halo's
// galaxy (type 1), a sub-clump's (type 2) with its main progenitor's halo mass, an orphan
// (type 3) whose galaxy particle now sits in the halo clump, and a clump whose galaxy particle
// is held nowhere. The blocks of ten records hold the selection repeated from the positions of
// the galaxies file, each entry with its galaxy's halo mass, type and clump id; over the whole
// sky each galaxy has as many images as the shell holds boxes. The first coarse step and a run
// without the light cone write no galaxy cone.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "clump/clfind_commons.hpp"
#include "common/cone_cosmology.hpp"
#include "common/cone_files.hpp"
#include "common/peak_table_fixture.hpp"
#include "common/shared_directory.hpp"
#include "lightcone/cone_selection.hpp"
#include "lightcone/cone_writer.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double box_mpc = 10.0;  // boxlen_ini 7 h^-1 Mpc with h = 0.7
constexpr double code_box = 2.0;  // boxlen

// A galaxy of this process: its particle slot, its type and the carried values the cone must
// hold for it.
struct Galaxy {
  std::int32_t slot;
  int type;
  double halo_mass;
  std::int32_t clump_id;
};

class GalaxyCone : public testing::Test {
 protected:
  void SetUp() override {
    mergertree_params_defaults();
    make_mergertree = make_mock_galaxies = unbind = clumpfind = pic = true;
    set_cone_cosmology(7.0);
    boxlen = code_box;
    output_number = 3;
    int me = 0, n = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &me);
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    make_table(me + 1, std::vector<int>(std::size_t(n), 3));
    // Particle slots: 1 the halo's galaxy, 2 the sub-clump's, 3 the orphan's, 4 in no clump.
    npartmax = npart = 4;
    nmassbins = 4;
    allocate_unbinding_arrays();
    xp.allocate1({npartmax, 3}, "xp", 0.0);
    vp.allocate1({npartmax, 3}, "vp", 0.0);
    idp.allocate1({npartmax}, "idp", 0);
    const std::int32_t halo = first_peak_id_per_cpu(myid) + 1, sub = halo + 1;
    for (std::int32_t p = 1; p <= npartmax; ++p) {
      idp(p) = 100 * myid + p;
      // Positions that the galaxies file writes exactly (multiples of 2^-10).
      xp(p, 1) = (128.0 * p + 37.0 * myid) / 1024.0;
      xp(p, 2) = code_box - (300.0 * p + 11.0 * myid) / 1024.0;
      xp(p, 3) = (500.0 + 211.0 * p) / 1024.0;
      vp(p, 1) = 10.0 * myid + p;
      vp(p, 2) = 0.5 * p;
      vp(p, 3) = -1.0;
    }
    part_clump_id(1) = -halo;  // galaxy particles are tracers
    part_clump_id(2) = -sub;
    part_clump_id(3) = halo;   // the orphan's particle has joined the halo
    for (std::int32_t s = 1; s <= 3; ++s) {
      clump_mass_exclusive(s) = 1.0 + s;
      clump_mass_pb(s) = 3.0 + s + 10.0 * myid;
    }
    is_halo(1) = 1;
    most_bound_part(1, 1) = 1;
    most_bound_part(2, 1) = 2;  // clump 3's galaxy particle is held by no process
    prog_count = 1;
    prog_galaxy_halo_mass.allocate1({1}, "prog_galaxy_halo_mass", 7.5);
    main_prog.allocate1({npeaks_max}, "main_prog", 0);
    main_prog(2) = 1;
    past_prog_next = 2;
    past_prog_owner.allocate1({1}, "past_prog_owner", myid);
    past_prog_galaxy_slot.allocate1({1}, "past_prog_galaxy_slot", 3);
    past_prog_galaxy_halo_mass.allocate1({1}, "past_prog_galaxy_halo_mass", 4.25);
    galaxies_ = {{1, 1, clump_mass_pb(1), halo}, {2, 2, 7.5, sub}, {3, 3, 4.25, halo}};
  }
  void TearDown() override {
    deallocate_mergertree();
    deallocate_unbinding_arrays();
    for (auto* a : {&xp, &vp}) a->deallocate();
    idp.deallocate();
    deallocate_all();
    mergertree_params_defaults();
    make_mergertree = make_mock_galaxies = unbind = clumpfind = pic = false;
    cosmo = lightcone = false;
    boxlen = 1.0;
    prog_count = 0;
    past_prog_next = 1;
  }

  std::vector<Galaxy> galaxies_;
};

// The galaxies file of this process: per row the clump column, the position and the particle id.
struct Row {
  std::int64_t clump;
  double x[3];
  std::int32_t id;
};
std::vector<Row> read_galaxies_file() {
  std::ifstream in(snapshot_dir(output_number) + "galaxies_" + title(output_number) + ".txt" + title(myid));
  std::string line;
  std::getline(in, line);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Row r{};
    double mstar = 0;
    s >> r.clump >> mstar >> r.x[0] >> r.x[1] >> r.x[2] >> r.id;
    EXPECT_TRUE(s) << line;
    rows.push_back(r);
  }
  return rows;
}

TEST_F(GalaxyCone, BlocksHoldTheSelectionOfTheGalaxies) {
  SharedWorkingDirectory work("galaxy_cone");
  create_output_dirs(snapshot_dir(output_number));
  // The whole sky from z = 0.05 to 0.06 (213 to 254 Mpc: some 28000 images of each galaxy,
  // more than a block per process), then the default cone of a thicker shell.
  struct Call {
    int step;
    double z_now, z_prev, theta;
  };
  for (const Call& c : {Call{5, 0.05, 0.06, 45.0}, Call{6, 0.05, 0.1, 12.5}}) {
    SCOPED_TRACE("coarse step " + std::to_string(c.step));
    nstep_coarse = c.step;
    aexp = 1.0 / (1.0 + c.z_now);
    aexp_prev = 1.0 / (1.0 + c.z_prev);
    zmax_cone = 2.0;
    thetay_cone = thetaz_cone = c.theta;
    testing::internal::CaptureStdout();
    make_galaxies();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), myid == 1 ? " Computing and dumping lightcone\n" : "");
    galaxy_halo_mass.deallocate();

    // The galaxies file: the clump galaxies with their clump, the orphan with 0.
    const std::vector<Row> rows = read_galaxies_file();
    ASSERT_EQ(rows.size(), galaxies_.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Galaxy& g = galaxies_[i];
      EXPECT_EQ(rows[i].clump, g.type == 3 ? 0 : g.clump_id) << "row " << i + 1;
      EXPECT_EQ(rows[i].id, idp(g.slot));
      for (int a = 0; a < 3; ++a) EXPECT_EQ(rows[i].x[a], xp(g.slot, a + 1));
    }

    // The selection repeated from the file's positions, in Mpc, with the carried values.
    std::vector<double> pos, vel, extra;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Galaxy& g = galaxies_[i];
      for (int a = 0; a < 3; ++a) {
        pos.push_back(rows[i].x[a] / code_box * box_mpc);
        vel.push_back(vp(g.slot, a + 1));
      }
      extra.insert(extra.end(), {g.halo_mass, double(g.type), double(g.clump_id)});
    }
    const ConeShell shell = step_cone_shell();
    const int n = int(galaxies_.size());
    const std::int32_t k = select_in_shell(shell, true, pos.data(), vel.data(), extra.data(), n, nullptr,
                                           nullptr, nullptr, nullptr);
    ASSERT_GT(k, 0);
    std::vector<double> pos_sel(3 * k), vel_sel(3 * k), extra_sel(3 * k), z_sel(k);
    select_in_shell(shell, false, pos.data(), vel.data(), extra.data(), n, pos_sel.data(), vel_sel.data(),
                    extra_sel.data(), z_sel.data());
    std::vector<ConeEntry> expect(static_cast<std::size_t>(k));
    for (std::int32_t i = 0; i < k; ++i) {
      for (int a = 0; a < 3; ++a) {
        expect[i].x[a] = float(pos_sel[3 * i + a] / box_mpc);
        expect[i].v[a] = float(vel_sel[3 * i + a]);
        expect[i].c[a] = float(extra_sel[3 * i + a]);
      }
      expect[i].z = float(z_sel[i]);
    }

    const fs::path file = cone_file_name(c.step, myid, "cone_gal_");
    ASSERT_TRUE(fs::exists(file)) << file;
    const ConeFile f = read_cone_file(file, true);
    EXPECT_EQ(f.ncpu, ncpu);
    EXPECT_EQ(f.nstride, 65536);
    EXPECT_EQ(f.npart, npart);
    EXPECT_TRUE(f.entries == expect) << f.entries.size() << " entries, " << k << " selected";
    const ConeSummary s = read_cone_summary(file.string() + ".txt");
    EXPECT_EQ(s.entries, k);
    EXPECT_EQ(s.aexp_prev, aexp_prev);
    EXPECT_EQ(s.aexp, aexp);

    // Each entry against its galaxy, named by its type: the carried values, the speed, the
    // redshift range; over the whole sky the number of images is the shell's volume in boxes.
    std::map<int, long> images;
    for (const ConeEntry& e : f.entries) {
      const int type = int(e.c[1]);
      ASSERT_TRUE(type >= 1 && type <= 3) << e.c[1];
      const Galaxy& g = galaxies_[std::size_t(type - 1)];
      ++images[type];
      EXPECT_EQ(e.c[0], float(g.halo_mass));
      EXPECT_EQ(e.c[2], float(g.clump_id));
      double speed2 = 0, want2 = 0;
      for (int a = 0; a < 3; ++a) {
        speed2 += double(e.v[a]) * e.v[a];
        want2 += vp(g.slot, a + 1) * vp(g.slot, a + 1);
      }
      EXPECT_NEAR(std::sqrt(speed2), std::sqrt(want2), 1e-5 * std::sqrt(want2));
      EXPECT_TRUE(e.z >= float(c.z_now) && e.z <= float(c.z_prev)) << e.z;
    }
    EXPECT_EQ(images.size(), 3u);
    if (c.theta >= full_sky_degrees) {
      EXPECT_GT(k, 65536) << "more than one block";
      const double dn = distance(c.z_now), df = distance(c.z_prev);
      const double boxes = 4.0 / 3.0 * M_PI * (df * df * df - dn * dn * dn) / (box_mpc * box_mpc * box_mpc);
      for (const auto& [type, count] : images) EXPECT_NEAR(double(count), boxes, 0.02 * boxes) << "type " << type;
    }
  }

  // The first coarse step and a run without the light cone write the galaxies file but no cone.
  for (const auto& [step, cone] : {std::pair{1, true}, std::pair{7, false}}) {
    nstep_coarse = step;
    lightcone = cone;
    testing::internal::CaptureStdout();
    make_galaxies();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "coarse step " << step;
    galaxy_halo_mass.deallocate();
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_FALSE(fs::exists(cone_file_name(step, 1, "cone_gal_").parent_path())) << "coarse step " << step;
    EXPECT_EQ(read_galaxies_file().size(), galaxies_.size());
  }
}

}  // namespace
}  // namespace orvane::test
