// Whether the snapshot of a restart was written to its end. The timer file is written last, by
// process 1 after a barrier that every process reaches once it has closed its files; each
// per-process record file must be there and hold whole records (its byte counts alone are read,
// each process reading those of its own files).
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "run/snapshot.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

bool restart_snapshot_incomplete = false;

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The number of processes that wrote snapshot n, as its info file gives it; 0 when it does not.
int writers_of(const std::string& info) {
  std::ifstream in(info);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("ncpu", 0) == 0) {
      const std::size_t eq = line.find('=');
      std::int32_t n = 0;
      return eq != std::string::npos && read_int_field(line.substr(eq + 1), n) && n > 0 ? n : 0;
    }
  return 0;
}

// Why snapshot n is not complete (its first file missing or cut short), the same text on every
// process, or "" when it is. The processes share the per-process files out among themselves.
// Collective.
std::string incompleteness(int n) {
  const std::string nchar = title(n);
  const std::string info = "output_" + nchar + "/info_" + nchar + ".txt";
  int writers = 0;  // -1: no info file
  if (myid == 1) writers = exists(info) ? writers_of(info) : -1;
  MPI_Bcast(&writers, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (writers < 0) return info + " is missing";
  if (writers == 0) return info + " does not give the number of processes";
  // The mesh files always; the fluid, particle and gravity files when any process wrote one.
  const char* const kinds[] = {"amr", "hydro", "part", "grav"};
  auto file = [&](int k, int p) { return snapshot_dir(n, p) + kinds[k] + "_" + nchar + ".out" + title(p); };
  int written[4] = {1, 0, 0, 0};
  for (int k = 1; k < 4; ++k)
    for (int p = myid; p <= writers && !written[k]; p += ncpu) written[k] = exists(file(k, p));
  MPI_Allreduce(MPI_IN_PLACE, written, 4, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // The first file missing or cut short over all processes, as 2 (k writers + p - 1) + cut.
  long long first = std::numeric_limits<long long>::max();
  for (int k = 0; k < 4; ++k)
    for (int p = myid; p <= writers && written[k] && first == std::numeric_limits<long long>::max(); p += ncpu) {
      const long long code = 2LL * (static_cast<long long>(k) * writers + p - 1);
      if (!exists(file(k, p)))
        first = code;
      else if (!holds_whole_records(file(k, p)))
        first = code + 1;
    }
  MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
  if (first != std::numeric_limits<long long>::max()) {
    const int k = static_cast<int>(first / 2 / writers), p = static_cast<int>(first / 2 % writers) + 1;
    return file(k, p) + (first % 2 ? " ends inside a record" : " is missing");
  }
  const std::string timer = snapshot_dir(n, 1) + "timer_" + nchar + ".txt";
  int timer_state = 0;  // 1: missing, 2: cut short
  if (myid == 1) {
    std::ifstream in(timer, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    char last = 0;
    if (size > 0) in.seekg(size - 1).get(last);
    timer_state = !exists(timer) ? 1 : last != '\n' ? 2 : 0;
  }
  MPI_Bcast(&timer_state, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (timer_state > 0) return timer + (timer_state == 1 ? " is missing" : " is cut short");
  return "";
}

}  // namespace

void check_restart_snapshot() {
  if (nrestart <= 0) return;
  const std::string why = incompleteness(nrestart);
  if (why.empty()) return;
  int k = nrestart - 1;
  while (k >= 1 && !incompleteness(k).empty()) --k;
  restart_snapshot_incomplete = true;
  set_stop_note(" Error: snapshot " + std::to_string(nrestart) +
                " is incomplete, it was not written to its end (" + why + "); " +
                (k >= 1 ? "the newest complete snapshot is " + std::to_string(k) + ": restart from that one"
                        : "no earlier snapshot is complete"));
}

void stop_on_incomplete_snapshot() {
  if (restart_snapshot_incomplete) clean_stop_all();
}

}  // namespace orvane
