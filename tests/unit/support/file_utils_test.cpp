// Directory creation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/run_program.hpp"
#include "support/file_utils.hpp"

using namespace orvane;
namespace fs = std::filesystem;

// Makes a plain file and a directory first, then calls mkdir on paths around them and checks both
// the reported code and what is on disk. The cases share one scratch directory, so a refused path
// must leave nothing behind for later checks.
TEST(Mkdir, CreatesExistingAndRefusedPaths) {
  test::ScratchDirectory dir("mkdir");
  const std::string base = dir.path().string();
  std::ofstream(dir.path() / "plain_file") << "x";
  fs::create_directory(dir.path() / "existing");
  struct Case {
    std::string path;
    bool parents;
    int ierr;
    bool directory_after;
  };
  const Case cases[] = {
      {base + "/output_00001", false, 0, true},
      {base + "/existing", false, 0, true},
      {base + "/missing/output_00002", false, -1, false},
      {base + "/a/b/c", true, 0, true},
      {base + "/plain_file", false, -1, false},
      {base + "/plain_file/sub", true, -1, false},
  };
  for (const Case& c : cases) {
    // 99 is neither result, so a call that left ierr untouched would fail.
    int ierr = 99;
    orvane::mkdir(c.path, 0755, &ierr, c.parents);
    EXPECT_EQ(ierr, c.ierr) << c.path;
    EXPECT_EQ(fs::is_directory(c.path), c.directory_after) << c.path;
  }
  // Mode 0755 (less the process's umask).
  struct stat st;
  ASSERT_EQ(::stat((base + "/output_00001").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is cleared here and put back at once. With 022
  // the directory gets 0755, with 077 only 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  // Without ierr a failure is silent.
  orvane::mkdir(base + "/missing/x", 0755);
  EXPECT_FALSE(fs::exists(base + "/missing"));
}
