#include "common/run_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace orvane::test {

ProgramResult run_program(const std::vector<std::string>& args,
                          const std::filesystem::path& directory,
                          const std::vector<std::string>& environment) {
  ProgramResult result;
  const std::filesystem::path log = directory / ".program_output";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& e : environment) env_strings.push_back(e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    // No input: the launcher would otherwise wait on, or be stopped reading, the caller's terminal.
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, 0) < 0) _exit(127);
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (!out) _exit(127);
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  std::filesystem::remove(log);
  return result;
}

ProgramResult run_orvane(const std::string& executable, int nproc,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory, int nthreads) {
  std::vector<std::string> args = {ORVANE_MPIEXEC, "-n", std::to_string(nproc), executable};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // Idle threads sleep instead of spinning, so that runs of several processes share the machine.
  return run_program(args, directory,
                     {"OMP_NUM_THREADS=" + std::to_string(nthreads), "OMP_WAIT_POLICY=passive"});
}

ScratchDirectory::ScratchDirectory(const std::string& name) {
  // Death tests run the test again from its start in a new process started by the test process.
  // There the directories get the names they have in the test process (its process number and
  // the same count of directories made so far), so that what a stop prints names the same path.
  static int made = 0;
  const bool death_test_copy = !GTEST_FLAG_GET(internal_run_death_test).empty();
  const pid_t owner = death_test_copy ? getppid() : getpid();
  path_ = std::filesystem::temp_directory_path() /
          ("orvane_" + name + "_" + std::to_string(owner) + "_" + std::to_string(++made));
  // A directory left by an earlier process of the same number is emptied first.
  if (!death_test_copy) std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDirectory::write(const std::string& name,
                                              const std::string& text) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace orvane::test
