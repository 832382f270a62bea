// The unbinding in whole runs of both programs on 1, 2 and 4 processes with 1 and 4 threads: the
// host and satellite of the unbinding tests, scaled to a box of 100 kpc and loaded by the
// two-galaxy loader; at the snapshot of coarse step 0 the " Found" line names the ten fast
// particles, the particle-based catalogue gives the counts of the independent lattice partition
// times the particle mass, and every process's unbinding file holds one id per particle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clump_catalogue_files.hpp"
#include "common/host_satellite.hpp"
#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr double box = 100.0;
constexpr double kms = 65.58;  // about one code velocity unit (kpc, 10^9 solar masses, G = 1)

const std::string params =
    "&RUN_PARAMS pic=.true. poisson=.true. hydro=.false. clumpfind=.true. unbind=.true. nstepmax=1 /\n"
    "&AMR_PARAMS levelmin=5 levelmax=5 ngridmax=40000 nparttot=80000 boxlen=100.0 /\n"
    "&OUTPUT_PARAMS foutput=1 /\n&INIT_PARAMS initfile(1)='ics' /\n"
    "&MERGER_PARAMS gal_center1=0.0,0.0,0.0 gal_center2=0.0,0.0,0.0 vgal1=0.0,0.0,0.0 "
    "vgal2=0.0,0.0,0.0 ic_part_file_gal1='ic_part1' ic_part_file_gal2='ic_part2' /\n"
    // A cell of the 32^3 mesh holds (100/32)^3 kpc^3: one particle per cell is a density of 1/1000.
    "&CLUMPFIND_PARAMS ivar_clump=0 density_threshold=5.5e-3 saddle_threshold=8e-3 clinfo=.true. /\n"
    "&UNBINDING_PARAMS saddle_pot=.false. particlebased_clump_output=.true. /\n";

TEST(UnbindingRun, HostAndSatelliteOnEveryProcessAndThreadCount) {
  const Galaxy g = host_and_satellite();
  // Positions from the box centre in kpc, the fast ones at about 256 km/s x 65.58, the mass such
  // that one particle per cell is 1/1000 in code units.
  const double mass = 1e-3 * std::pow(box / n, 3);
  std::vector<Particle> particles;
  for (std::size_t k = 0; k < g.all.size(); ++k) {
    Particle p{};
    for (int d = 0; d < 3; ++d) p.x[d] = (g.all[k].x[d] - 0.5) * box;
    p.m = mass;
    const auto f = g.fast.find(int(k + 1));
    if (f != g.fast.end())
      for (int d = 0; d < 3; ++d) p.v[d] = f->second[std::size_t(d)] * kms;
    particles.push_back(p);
  }
  const std::vector<int> partition = lattice_partition();
  long want_host = 0, want_sat = -10;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[3] = {i, j, k};
        const int where = partition[std::size_t(i + n * (j + n * k))];
        (where == 2 ? want_sat : want_host) += where ? particles_in(c) : 0;
      }
  want_host += 10;

  for (const RunCase& rc : process_thread_program_cases) {
    SCOPED_TRACE(std::to_string(rc.nproc) + " processes, " + std::to_string(rc.nthreads) + " threads");
    ScratchDirectory dir("unbinding_run");
    dir.write("run.nml", params);
    dir.write("Vcirc1.dat", "0 0\n80 200\n");
    dir.write("Vcirc2.dat", "0 0\n80 200\n");
    fs::create_directories(dir.path() / "ics");
    write_galaxy(dir.path() / "ics/ic_part1", particles);
    write_galaxy(dir.path() / "ics/ic_part2", {});
    const auto r = run_orvane(rc.program, rc.nproc, {"run.nml"}, dir.path(), rc.nthreads);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string found = "\n Found" + fmt_i(10, 10) + "     unbound particles out of " +
                              fmt_i(want_sat + 10, 10) + "  candidates\n";
    EXPECT_NE(r.output.find(found), std::string::npos) << found << r.output;

    const std::vector<CatalogueRow> rows = read_catalogue(dir.path(), "clump", 1, rc.nproc, true);
    ASSERT_EQ(rows.size(), 2u);
    for (const CatalogueRow& row : rows) {
      const bool sat = row.lev == " 0" && row.parent != row.g;
      const double want = (sat ? want_sat : want_host + want_sat) * mass;
      EXPECT_NEAR(row.v[6], want, 1e-9 * want) << row.g;
    }
    std::size_t records = 0;
    for (int p = 1; p <= rc.nproc; ++p) {
      const std::string bytes = file_bytes(dir.path() / "output_00001" / ("unbinding_00001.out" + title(p)));
      ASSERT_GE(bytes.size(), 8u);
      std::int32_t marker = 0;
      std::memcpy(&marker, bytes.data(), 4);
      EXPECT_EQ(std::size_t(marker) + 8u, bytes.size());
      records += std::size_t(marker) / 4u;
    }
    EXPECT_EQ(records, particles.size());
  }
}

}  // namespace
}  // namespace orvane::test
