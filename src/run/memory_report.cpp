#include "run/memory_report.hpp"

#include <mpi.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

// The resident set size is field 24 of the status line. Field 2 is the executable name in
// parentheses, which may itself hold blanks and parentheses, so the fields are counted from
// the last ")": the first field after it is field 3, and field 24 is the 22nd.
static bool resident_pages(const std::string& line, float& mem) {
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 24; ++i)
    if (!(fields >> field)) return false;
  if (field.empty() || field.size() > 12) return false;
  for (char c : field)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  mem = static_cast<float>(std::stoll(field));
  return true;
}

void getmem(float& mem, const std::string& path) {
  mem = 0.0f;
  // With I/O groups the processes of a group read the file in turn, passing a token.
  if constexpr (IOGROUPSIZE > 0) {
    if ((myid - 1) % IOGROUPSIZE != 0) {
      std::int32_t token = 0;
      MPI_Recv(&token, 1, MPI_INT32_T, myid - 2, 1134, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }
  std::ifstream in(path);
  std::string line;
  const bool exists = static_cast<bool>(in);
  const bool read = exists && static_cast<bool>(std::getline(in, line));
  in.close();
  if constexpr (IOGROUPSIZE > 0) {
    if (myid % IOGROUPSIZE != 0 && myid < ncpu) {
      std::int32_t token = 1;
      MPI_Send(&token, 1, MPI_INT32_T, myid, 1134, MPI_COMM_WORLD);
    }
  }
  if (!exists) return;  // a system without the file: no report, no message
  if (!read || !resident_pages(line, mem)) {
    mem = 0.0f;
    print_root("Problem in checking free memory");
  }
}

std::string used_memory_line(float mem) {
  const float bytes = mem * 4096.0f;
  struct Unit {
    float size;
    int decimals;
    const char* name;
  };
  static const Unit units[] = {{1099511627776.0f, 3, " TB"},
                               {1073741824.0f, 3, " GB"},
                               {1048576.0f, 1, " MB"},
                               {1024.0f, 1, " kB"}};
  for (const Unit& u : units)
    if (bytes > u.size) return " Used memory:" + fmt_f(bytes / u.size, 9, u.decimals) + u.name;
  return "";
}

void writemem(float mem) {
  const std::string line = used_memory_line(mem);
  if (!line.empty()) std::printf("%s\n", line.c_str());
}

}  // namespace orvane
