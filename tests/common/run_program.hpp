// Running the programs from a test: a command line in a working directory, its standard output
// and error merged, and its exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::test {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string output;
};

// Runs `args` (program first) in `directory` with extra environment settings "NAME=value".
ProgramResult run_program(const std::vector<std::string>& args,
                          const std::filesystem::path& directory,
                          const std::vector<std::string>& environment = {});

// Runs one of the two programs under mpiexec on `nproc` processes.
ProgramResult run_orvane(const std::string& executable, int nproc,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory, int nthreads = 1);

// The runs that show a result independent of the process count, the thread count and the
// program: the threaded program on 1 process with 1 thread and on 2 with 4, the flat program on 4.
struct RunCase {
  const char* program;
  int nproc, nthreads;
};
inline const RunCase process_thread_program_cases[] = {
    {ORVANE_THREADED_EXE, 1, 1}, {ORVANE_THREADED_EXE, 2, 4}, {ORVANE_FLAT_EXE, 4, 1}};

// A fresh, empty directory for one test, removed by its destructor.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name);
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }
  // Writes a text file in the directory and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a file ("" when it cannot be read).
std::string file_bytes(const std::filesystem::path& path);

// Lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace orvane::test
