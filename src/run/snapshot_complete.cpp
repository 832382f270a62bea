// Whether the snapshot of a restart was written to its end. The timer file is written last, by
// process 1 after a barrier that every process reaches once it has closed its files; each
// per-process record file must be there and end with a whole record. A few small reads per file,
// whatever the size of the snapshot.
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "run/snapshot.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

bool restart_snapshot_incomplete = false;

// The directory of the files of process p in snapshot n.
std::string directory_of(int n, int p) {
  std::string dir = "output_" + title(n) + "/";
  if (IOGROUPSIZEREP > 0) {
    constexpr int group_size = IOGROUPSIZEREP > 0 ? IOGROUPSIZEREP : 1;
    dir += "group_" + title((p - 1) / group_size + 1) + "/";
  }
  return dir;
}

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

// Why snapshot n is not complete (its first file missing or cut short), or "" when it is.
std::string incompleteness(int n) {
  const std::string nchar = title(n);
  const std::string info = "output_" + nchar + "/info_" + nchar + ".txt";
  if (!exists(info)) return info + " is missing";
  const int writers = writers_of(info);
  if (writers < 1) return info + " does not give the number of processes";
  // The mesh files always; the fluid, particle and gravity files when any process wrote one.
  for (const char* kind : {"amr", "hydro", "part", "grav"}) {
    auto file = [&](int p) { return directory_of(n, p) + kind + "_" + nchar + ".out" + title(p); };
    bool written = std::string(kind) == "amr";
    for (int p = 1; p <= writers && !written; ++p) written = exists(file(p));
    for (int p = 1; p <= writers && written; ++p) {
      if (!exists(file(p))) return file(p) + " is missing";
      if (!ends_with_whole_record(file(p))) return file(p) + " ends inside a record";
    }
  }
  const std::string timer = directory_of(n, 1) + "timer_" + nchar + ".txt";
  if (!exists(timer)) return timer + " is missing";
  std::ifstream in(timer, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  char last = 0;
  if (size > 0) in.seekg(size - 1).get(last);
  if (last != '\n') return timer + " is cut short";
  return "";
}

}  // namespace

void check_restart_snapshot() {
  if (nrestart <= 0) return;
  std::string note;
  if (myid == 1) {
    const std::string why = incompleteness(nrestart);
    if (!why.empty()) {
      int k = nrestart - 1;
      while (k >= 1 && !incompleteness(k).empty()) --k;
      note = " Error: snapshot " + std::to_string(nrestart) + " is incomplete, it was not written to its end (" +
             why + "); " +
             (k >= 1 ? "the newest complete snapshot is " + std::to_string(k) + ": restart from that one"
                     : "no earlier snapshot is complete");
    }
  }
  int length = static_cast<int>(note.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  note.resize(static_cast<std::size_t>(length));
  MPI_Bcast(&note[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
  if (note.empty()) return;
  restart_snapshot_incomplete = true;
  set_stop_note(note);
}

void stop_on_incomplete_snapshot() {
  if (restart_snapshot_incomplete) clean_stop_all();
}

}  // namespace orvane
