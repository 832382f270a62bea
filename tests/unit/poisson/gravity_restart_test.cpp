// The restart refusing gravity files that do not fit the run: a foreign header, a grid count
// that differs from the mesh, more levels than the run has, a missing and a short file. Each
// stops with status 2 naming what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/death.hpp"
#include "common/record_layout.hpp"
#include "common/empty_mesh.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"
#include "support/record_file.hpp"

namespace orvane {
namespace {


class GravityRestart : public test::EmptyMeshTest {
 protected:
  GravityRestart() : EmptyMeshTest("gravity_restart") {}
  void SetUp() override { poisson_params_defaults(); }
  void TearDown() override { release_poisson(); }
  // The gravity file of snapshot 1 with record 2 = nvar and `nlevel` empty levels, written by
  // `nproc` processes with `nbound` boundary regions.
  static void write_file(std::int32_t nvar, std::int32_t nlevel, std::int32_t nproc = 1,
                         std::int32_t nbound = 0) {
    RecordWriter out(file);
    for (std::int32_t v : {nproc, nvar, nlevel, nbound}) out.write<std::int32_t>(v);
    for (std::int32_t l = 1; l <= nlevel; ++l) {
      out.write<std::int32_t>(l);
      out.write<std::int32_t>(0);
    }
    out.close();
  }
  static constexpr const char* file = "output_00001/grav_00001.out00001";
};

struct BadFile {
  const char* name;
  std::function<void()> damage;
  const char* message;
};

TEST_F(GravityRestart, FilesThatDoNotFitStopTheRun) {
  const BadFile cases[] = {
      {"foreign header", [] { write_file(5, 2); },
       "File poisson.tmp is not compatible\n Found   = 5\n Expected= 4\n \\(gravity file output_00001/grav_00001.out00001\\)"},
      {"grid count", [] { write_file(4, 2); level_count(1, 2) = 4; },
       "File poisson.tmp is not compatible\n Found   = 0 for level 2\n Expected= 4 for level 2"},
      {"more levels than the run", [] { write_file(4, 3); },
       "gravity file output_00001/grav_00001.out00001 holds 3 levels \\(record 3\\), more than the 2"},
      {"fewer levels than the mesh file", [] { write_file(4, 1); },
       "Error reading file output_00001/grav_00001.out00001, record 3: levels 1, the mesh file's is 2"},
      {"another process count", [] { write_file(4, 2, 3); },
       "Error reading file output_00001/grav_00001.out00001, record 1: process count 3, the mesh file's is 1"},
      {"boundary regions", [] { write_file(4, 2, 1, 2); },
       "Error reading file output_00001/grav_00001.out00001, record 4: boundary regions 2, the mesh file's is 0"},
      {"missing file", [] { nrestart = 2; }, "cannot open file output_00002/grav_00002.out00001"},
      {"short file",
       [] {
         write_file(4, 2);
         const std::string bytes = test::bytes_of(file);
         test::write_bytes(file, bytes.substr(0, bytes.size() - 12));
       },
       "Error reading file output_00001/grav_00001.out00001, record 8: the file ends before the record"},
  };
  for (const BadFile& bf : cases) {
    SCOPED_TRACE(bf.name);
    nrestart = 1;
    level_count(1, 2) = 0;
    bf.damage();
    ORVANE_EXPECT_STOP(init_poisson(), bf.message);
  }
}

}  // namespace
}  // namespace orvane
