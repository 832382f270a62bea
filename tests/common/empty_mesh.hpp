// One process holding one base cell, two levels and no grid at all, at work in a scratch
// directory of its own with an empty snapshot directory output_00001: the set-up of tests of
// the files of a process without grids and of restarts that refuse files not fitting the mesh.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/run_program.hpp"

namespace orvane::test {

class EmptyMeshTest : public ::testing::Test {
 protected:
  explicit EmptyMeshTest(const std::string& name)
      : scratch_(name), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(scratch_.path());
    std::filesystem::create_directories("output_00001");
    myid = ncpu = 1;
    nlevelmax = nlevelmax_restart = 2;
    ngridmax = 1;
    ncoarse = 1;
    nboundary = 0;
    nrestart = 0;
    level_head.allocate1({1, 2}, "level_head");
    level_count.allocate1({1, 2}, "level_count");
    bnd_head.allocate1({MAXBOUND, 2}, "bnd_head");
    bnd_count.allocate1({MAXBOUND, 2}, "bnd_count");
    grid_next.allocate1({1}, "grid_next");
  }
  ~EmptyMeshTest() override {
    std::filesystem::current_path(previous_);
    nrestart = 0;
  }

 private:
  ScratchDirectory scratch_;
  std::filesystem::path previous_;
};

}  // namespace orvane::test
