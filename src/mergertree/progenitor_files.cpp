/*
 * Writes the progenitor tables of a snapshot to three files and reads those of the previous
 * snapshot back. Writing gathers each process's entries, appends them in process order to two
 * shared data files, and lets process 1 write the summed counts. Reading starts from these counts,
 * checks the file lengths against them, and then fills the same tables on every process. The
 * processes must go through the I/O calls together and in the same order, because faults are
 * agreed on by reduction before the job stops. The block order in the writer and the readers must
 * stay the same.
 */
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "clump/clfind_commons.hpp"
#include "mergertree/merger_tree.hpp"
#include "mergertree/unbinding.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

// The four values of progenitorcount.dat.
struct ProgenitorCounts {
  std::int32_t clumps = 0, entries = 0, tracers = 0, past = 0;
};

// An entry takes two int32 and one double, 16 bytes, plus another double for mock galaxies. Three
// entries with 10 tracers and no mock galaxies give 3 * 16 + 10 * 4 = 88 bytes.
std::int64_t data_file_bytes(const ProgenitorCounts& c) {
  return std::int64_t(c.entries) * (make_mock_galaxies ? 24 : 16) + 4 * std::int64_t(c.tracers);
}
// Three int32 and one double make 20 bytes per entry, and the halo mass adds 8.
std::int64_t past_file_bytes(const ProgenitorCounts& c) {
  return std::int64_t(c.past) * (make_mock_galaxies ? 28 : 20);
}

std::string mpi_error_text(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  return std::string(text, std::size_t(length));
}

// A fault of a file that every process meets alike (its contents or sizes): process 1 prints the
// line, then every process stops.
[[noreturn]] void file_fault(const std::string& text) {
  print_root("Error: " + text);
  clean_stop_all();
}

// The line of a missing file, for the process that looked for it.
std::string missing_line(const std::string& path) {
  std::string name = path;
  // Short names are padded with blanks to 80 characters; longer ones are kept whole.
  name.resize(std::max<std::size_t>(name.size(), 80), ' ');
  return "ID " + std::to_string(myid) + " didn't find file " + name;
}

// Every process meets here: those with a fault print it, and when any has one all stop together
// (so that every line reaches the log before the job ends).
void stop_if_any(const std::string& fault) {
  // This reduction must be reached by every process, also those without a fault; a process that
  // skipped it would leave the others waiting.
  int mine = fault.empty() ? 0 : 1, any = 0;
  MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (mine) {
    std::printf(" %s\n", fault.c_str());
    std::fflush(stdout);
  }
  if (any) clean_stop_all();
}

// An I/O call that every process makes together: a failure on any process stops them all, each
// failing process naming the file.
void check_io(int code, const std::string& path, const char* what) {
  std::string fault;
  // MPI file calls return their error code by default instead of aborting, which lets the failure
  // be reported here.
  if (code != MPI_SUCCESS)
    fault = "Error: cannot " + std::string(what) + " " + path + " (process " + std::to_string(myid) +
            "): " + mpi_error_text(code);
  stop_if_any(fault);
}

std::string missing_or_none(const std::string& path) {
  return std::filesystem::exists(path) ? std::string() : missing_line(path);
}

// Owns one MPI file handle opened by the whole communicator. Each public operation ends in a
// collective check, so even a read at an explicit offset must be made by every process in the same
// sequence.
class ParallelFile {
 public:
  ParallelFile(const std::string& path, bool for_writing) : path_(path) {
    const int mode = for_writing ? MPI_MODE_CREATE | MPI_MODE_WRONLY : MPI_MODE_RDONLY;
    check_io(MPI_File_open(MPI_COMM_WORLD, path.c_str(), mode, MPI_INFO_NULL, &file_), path,
             for_writing ? "create" : "open");
    // A file left by an earlier run may be longer than what is written now.
    if (for_writing) check_io(MPI_File_set_size(file_, 0), path, "truncate");
  }
  ~ParallelFile() {
    // Reached with an open handle only when close() was not called; close() also reports a
    // failure, which a destructor cannot do collectively.
    if (file_ != MPI_FILE_NULL) MPI_File_close(&file_);
  }
  // A copy would close the same handle a second time.
  ParallelFile(const ParallelFile&) = delete;
  ParallelFile& operator=(const ParallelFile&) = delete;

  std::int64_t size() {
    MPI_Offset bytes = 0;
    check_io(MPI_File_get_size(file_, &bytes), path_, "measure");
    return std::int64_t(bytes);
  }
  // This process's part of a block, after those of the processes before it.
  template <typename T>
  void write_ordered(const std::vector<T>& values, MPI_Datatype type) {
    // The shared file pointer places the parts by process order: with 2, 0 and 3 values on three
    // processes, they land at positions 0-1, none, and 2-4 of the block. A process with an empty
    // vector must still call. The next block starts where this one ends.
    MPI_Status status;
    check_io(MPI_File_write_ordered(file_, values.data(), int(values.size()), type, &status), path_,
             "write");
    int written = 0;
    MPI_Get_count(&status, type, &written);
    // A short write can come with a success code, so the count is compared and turned into an I/O
    // error.
    check_io(std::size_t(written) == values.size() ? MPI_SUCCESS : MPI_ERR_IO, path_, "write all of");
  }
  // `count` values from the file's byte `offset` on; the read advances `offset`.
  template <typename T>
  void read(T* values, std::int64_t count, MPI_Datatype type, std::int64_t& offset) {
    MPI_Status status;
    check_io(MPI_File_read_at(file_, MPI_Offset(offset), values, int(count), type, &status), path_,
             "read");
    // Reading past the end of a file is no MPI error; it only lowers the count received.
    int got = 0;
    MPI_Get_count(&status, type, &got);
    stop_if_any(got == count ? std::string()
                             : "Error: " + path_ + " ends early: " + std::to_string(count) +
                                   " values asked at byte " + std::to_string(offset) + ", " +
                                   std::to_string(got) + " read (process " + std::to_string(myid) + ")");
    // T and type must have the same size, or the next block would be read from the wrong byte.
    // Three int32 from byte 0 leave offset at 12.
    offset += count * std::int64_t(sizeof(T));
  }
  void close() {
    check_io(MPI_File_close(&file_), path_, "close");
    file_ = MPI_FILE_NULL;
  }

 private:
  MPI_File file_ = MPI_FILE_NULL;
  std::string path_;
};

// Process 1 reads the count record of snapshot `number` and checks the data files against it;
// every process gets the counts.
ProgenitorCounts read_counts(int number) {
  const std::string count_path = progenitor_path(number, "progenitorcount.dat");
  std::array<std::int32_t, 4> c{};
  std::string fault;
  if (myid == 1) {
    // One record: the length marker 16, four int32, the marker again.
    fault = missing_or_none(count_path);
    // If the file is missing the stream just yields no bytes, and the fault already set is kept.
    std::ifstream in(count_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::array<std::int32_t, 6> record{};
    if (bytes.size() == sizeof record) std::memcpy(record.data(), bytes.data(), sizeof record);
    if (fault.empty() && (bytes.size() != sizeof record || record[0] != 16 || record[5] != 16))
      fault = "Error: " + count_path + " holds " + std::to_string(bytes.size()) +
              " bytes, not one record of four int32 (24 bytes with its length markers)";
    // Skips the leading marker and takes the four counts between the two markers.
    std::copy(record.begin() + 1, record.begin() + 5, c.begin());
  }
  stop_if_any(fault);
  // Process 1 is MPI rank 0. After the broadcast the counts agree everywhere, so a negative one is
  // seen by every process alike and file_fault fits.
  MPI_Bcast(c.data(), 4, MPI_INT, 0, MPI_COMM_WORLD);
  const ProgenitorCounts counts{c[0], c[1], c[2], c[3]};
  if (counts.clumps < 0 || counts.entries < 0 || counts.tracers < 0 || counts.past < 0)
    file_fault(count_path + " holds a negative count: " + std::to_string(counts.clumps) + " " +
               std::to_string(counts.entries) + " " + std::to_string(counts.tracers) + " " +
               std::to_string(counts.past));
  return counts;
}

// The data file's length against its count record: the whole job stops on a mismatch.
void check_length(ParallelFile& file, const std::string& path, std::int64_t expected, int number) {
  const std::int64_t bytes = file.size();
  if (bytes != expected)
    file_fault(path + " holds " + std::to_string(bytes) + " bytes, but " +
               progenitor_path(number, "progenitorcount.dat") + " asks for " +
               std::to_string(expected));
}

// The progenitor entries of the data file of snapshot `number`: the slots of their clump ids,
// their masses and their tracers.
void read_entries(const ProgenitorCounts& counts, int number) {
  const std::string path = progenitor_path(number, "progenitor_data.dat");
  stop_if_any(missing_or_none(path));
  ParallelFile file(path, false);
  check_length(file, path, data_file_bytes(counts), number);
  const std::int64_t e = counts.entries, t = counts.tracers;
  // Each process reads the whole file, since the particles of a progenitor may now sit on any
  // process.
  std::vector<std::int32_t> ids(static_cast<std::size_t>(e)), n_tracers(static_cast<std::size_t>(e)), tracers(static_cast<std::size_t>(t));
  std::vector<double> mass(static_cast<std::size_t>(e)), halo_mass(std::size_t(make_mock_galaxies ? e : 0));
  // The blocks must be read in the order in which write_progenitor_data writes them; offset
  // carries the position from one to the next.
  std::int64_t offset = 0;
  file.read(ids.data(), e, MPI_INT, offset);
  file.read(n_tracers.data(), e, MPI_INT, offset);
  file.read(tracers.data(), t, MPI_INT, offset);
  file.read(mass.data(), e, MPI_DOUBLE, offset);
  if (make_mock_galaxies) file.read(halo_mass.data(), e, MPI_DOUBLE, offset);
  file.close();

  // These checks come before the tables are filled: the sum of the tracer counts has to equal t,
  // or the walk over tracers below would run past its end.
  std::int64_t listed = 0;
  for (std::int64_t k = 0; k < e; ++k) {
    if (n_tracers[std::size_t(k)] < 0 || ids[std::size_t(k)] <= 0)
      file_fault(path + ": entry " + std::to_string(k + 1) + " has clump id " +
                 std::to_string(ids[std::size_t(k)]) + " and tracer count " +
                 std::to_string(n_tracers[std::size_t(k)]));
    listed += n_tracers[std::size_t(k)];
  }
  if (listed != t)
    file_fault(path + ": its entries list " + std::to_string(listed) + " tracer ids, but " +
               progenitor_path(number, "progenitorcount.dat") + " counts " + std::to_string(t));

  // The tables hold every distinct clump id of the file, also more than the count record names.
  prog_slot_of_id.reserve(ids.size());
  // A first pass gives each distinct id its slot, so that the tables can be sized before the
  // second pass fills them.
  std::int32_t slot = 0;
  for (std::int32_t id : ids) get_local_prog_id(id, slot);
  // With 5 clumps counted and 6 distinct ids, prog_next is 7 and prog_count becomes 6; with 3
  // distinct ids it stays 5, as a counted clump may have written no entry.
  prog_count = std::max(prog_count, prog_next - 1);
  prog_clump_id.reallocate({1}, {prog_count}, 0);
  prog_mass.allocate1({prog_count}, "prog_mass", 0.0);
  prog_galaxy_halo_mass.allocate1({prog_count}, "prog_galaxy_halo_mass", 0.0);
  prog_galaxy_pid.allocate1({prog_count}, "prog_galaxy_pid", 0);
  // The value -1 stands for a galaxy particle not yet found; process_progenitor_data replaces it
  // by the finder's number.
  prog_owner.allocate1({prog_count}, "prog_owner", -1);
  read_tracer_count = counts.tracers;
  read_tracer_id.allocate1({read_tracer_count}, "read_tracer_id", 0);
  read_tracer_prog.allocate1({read_tracer_count}, "read_tracer_prog", 0);

  std::int32_t next = 0;
  for (std::int64_t k = 0; k < e; ++k) {
    // One clump can have entries from several processes. They share a slot: their tracers are
    // gathered there, while the mass is simply set again by each entry.
    get_local_prog_id(ids[std::size_t(k)], slot);
    prog_mass(slot) = mass[std::size_t(k)];
    if (make_mock_galaxies) prog_galaxy_halo_mass(slot) = halo_mass[std::size_t(k)];
    for (std::int32_t r = 0; r < n_tracers[std::size_t(k)]; ++r) {
      const std::int32_t id = tracers[std::size_t(next)];
      // The increment sits between the 0-based read and the 1-based stores below.
      ++next;
      // The writer negates the id of the most bound particle. An id of -42 makes 42 the galaxy
      // particle of the slot and is also kept as the ordinary tracer 42.
      if (id <= 0) prog_galaxy_pid(slot) = -id;
      read_tracer_id(next) = id <= 0 ? -id : id;
      read_tracer_prog(next) = slot;
    }
  }
}

// Fills the first counts.past rows of the past-merged table, which must already be allocated; the
// rows after them stay free for progenitors that merge in this snapshot.
void read_past_entries(const ProgenitorCounts& counts, int number) {
  const std::string path = progenitor_path(number, "past_merged_progenitors.dat");
  stop_if_any(missing_or_none(path));
  ParallelFile file(path, false);
  check_length(file, path, past_file_bytes(counts), number);
  const std::int64_t p = counts.past;
  std::int64_t offset = 0;
  file.read(past_prog_clump_id.data(), p, MPI_INT, offset);
  file.read(past_prog_outputnr.data(), p, MPI_INT, offset);
  file.read(past_prog_galaxy_pid.data(), p, MPI_INT, offset);
  file.read(past_prog_mass.data(), p, MPI_DOUBLE, offset);
  if (make_mock_galaxies) file.read(past_prog_galaxy_halo_mass.data(), p, MPI_DOUBLE, offset);
  file.close();
}

void allocate_past_table() {
  // Each current progenitor can add at most one row, so this capacity suffices. With 4 progenitors
  // and 10 past entries it is 14, and the first free row is 11.
  past_prog_capacity = prog_count + past_prog_count;
  past_prog_next = past_prog_count + 1;
  for (auto* a : {&past_prog_clump_id, &past_prog_outputnr, &past_prog_galaxy_pid, &past_prog_owner})
    a->allocate1({past_prog_capacity}, "past_prog_table", 0);
  past_prog_mass.allocate1({past_prog_capacity}, "past_prog_mass", 0.0);
  if (make_mock_galaxies)
    past_prog_galaxy_halo_mass.allocate1({past_prog_capacity}, "past_prog_galaxy_halo_mass", 0.0);
}

// This process's entries of the data file, in slot order.
struct ProgenitorEntries {
  // ids, counts and the masses have one element per entry, while tracers runs through all entries:
  // counts[k] consecutive values belong to entry k.
  std::vector<std::int32_t> ids, counts, tracers;
  std::vector<double> mass, halo_mass;
};

// Builds one entry per clump slot with a recorded most bound particle on this process, ghost slots
// included. Several processes can therefore hold an entry for the same clump.
ProgenitorEntries collect_entries() {
  ProgenitorEntries out;
  next_prog_count = 0;
  if (most_bound_count <= 0) return out;
  for (std::int32_t i = 1; i < hfree; ++i) {
    if (!(clump_mass_exclusive(i) > 0.0)) continue;
    // Only the process owning the peak counts the clump, so the sum over processes has each clump
    // once.
    if (i <= npeaks) ++next_prog_count;
    // g is the first rank with a particle here. With particles {0, 7, 0, 9} it is 2, and the loop
    // below lists two tracers, passing over the gap at rank 3.
    std::int32_t g = 1;
    while (g <= nmost_bound && most_bound_part(i, g) <= 0) ++g;
    if (g > nmost_bound) continue;
    // The sign is dropped because read_entries stops on an id that is not positive.
    out.ids.push_back(std::abs(part_clump_id(most_bound_part(i, g))));
    out.mass.push_back(use_exclusive_mass ? clump_mass_exclusive(i) : clump_mass_pb(i));
    if (make_mock_galaxies) out.halo_mass.push_back(galaxy_halo_mass.allocated() ? galaxy_halo_mass(i) : 0.0);
    std::int32_t n = 0;
    for (std::int32_t j = g; j <= nmost_bound; ++j) {
      const std::int32_t p = most_bound_part(i, j);
      if (p <= 0) continue;
      // Only rank 1 is marked by the minus sign, so an entry whose process lacks that particle
      // names no galaxy particle.
      out.tracers.push_back(j == 1 ? -idp(p) : idp(p));
      ++n;
    }
    out.counts.push_back(n);
  }
  return out;
}

}  // namespace

std::string progenitor_path(int number, const char* name) {
  return "output_" + title(number) + "/" + name;
}

// Returns the slot of a clump id, giving new ids the next free one: ids 50, 20, 50 yield slots 1,
// 2, 1. prog_next and prog_slot_of_id have to be reset together before a new snapshot is read.
void get_local_prog_id(std::int32_t clump_id, std::int32_t& slot) {
  const auto found = prog_slot_of_id.try_emplace(clump_id, prog_next);
  slot = found.first->second;
  // The map has already stored prog_next for a new id, so the steps below must fill that slot and
  // advance the counter.
  if (!found.second) return;
  if (prog_next > prog_clump_id.upper(1))
    prog_clump_id.reallocate({1}, {std::max<std::int64_t>(2 * prog_clump_id.upper(1), 16)}, 0);
  prog_clump_id(prog_next) = clump_id;
  ++prog_next;
}

// Every process must call this, even with nothing to write. The tracer matches and the past-merged
// table must be settled before, as their state decides what goes out.
void write_progenitor_data() {
  const ProgenitorEntries entries = collect_entries();
  {
    const std::string path = progenitor_path(output_number, "progenitor_data.dat");
    ParallelFile file(path, true);
    file.write_ordered(entries.ids, MPI_INT);
    file.write_ordered(entries.counts, MPI_INT);
    file.write_ordered(entries.tracers, MPI_INT);
    file.write_ordered(entries.mass, MPI_DOUBLE);
    if (make_mock_galaxies) file.write_ordered(entries.halo_mass, MPI_DOUBLE);
    file.close();
  }

  // An entry that any process cleared is dropped everywhere.
  if (past_prog_count > 0 && past_prog_owner.allocated())
    MPI_Allreduce(MPI_IN_PLACE, past_prog_owner.data(), past_prog_count, MPI_INT, MPI_MIN,
                  MPI_COMM_WORLD);
  ProgenitorEntries past;
  std::vector<std::int32_t> outputnr, galaxy_pid;
  // The loop also covers rows added on this process beyond past_prog_count. They are left out of
  // the reduction above because such rows differ between processes.
  const std::int32_t last = past_prog_owner.allocated() ? past_prog_next - 1 : 0;
  for (std::int32_t k = 1; k <= last; ++k) {
    // The owner number lets a single process write a shared row; a cleared row has owner 0, which
    // matches no process.
    if (past_prog_owner(k) != myid) continue;
    // A limit below 1 keeps entries of any age. In output 10 with a limit of 3, an entry from
    // output 7 is kept and one from output 6 is dropped.
    if (max_past_snapshots >= 1 && output_number - past_prog_outputnr(k) > max_past_snapshots) continue;
    past.ids.push_back(past_prog_clump_id(k));
    outputnr.push_back(past_prog_outputnr(k));
    galaxy_pid.push_back(past_prog_galaxy_pid(k));
    past.mass.push_back(past_prog_mass(k));
    if (make_mock_galaxies) past.halo_mass.push_back(past_prog_galaxy_halo_mass(k));
  }
  {
    const std::string path = progenitor_path(output_number, "past_merged_progenitors.dat");
    ParallelFile file(path, true);
    file.write_ordered(past.ids, MPI_INT);
    file.write_ordered(outputnr, MPI_INT);
    file.write_ordered(galaxy_pid, MPI_INT);
    file.write_ordered(past.mass, MPI_DOUBLE);
    if (make_mock_galaxies) file.write_ordered(past.halo_mass, MPI_DOUBLE);
    file.close();
  }

  // The order clumps, entries, tracers, past is the one read_counts expects.
  std::array<std::int32_t, 4> mine = {next_prog_count, std::int32_t(entries.ids.size()),
                                      std::int32_t(entries.tracers.size()), std::int32_t(past.ids.size())};
  std::array<std::int32_t, 4> all{};
  MPI_Reduce(mine.data(), all.data(), 4, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  if (myid == 1) {
    RecordWriter writer(progenitor_path(output_number, "progenitorcount.dat"));
    writer.write_array(all.data(), 4);
    writer.close();
  }
  // No process goes on before process 1 has closed the count file.
  MPI_Barrier(MPI_COMM_WORLD);
}

void read_progenitor_data() {
  if (verbose) std::printf(" Calling read progenitor data.\n");
  const int number = output_number - 1;
  const ProgenitorCounts counts = read_counts(number);
  prog_count = counts.clumps;
  past_prog_count = counts.past;
  prog_next = 1;
  // Slots are numbered afresh for each snapshot; an id left in the map would point to a slot of
  // the former tables.
  prog_slot_of_id.clear();
  // Sized once the data file has been checked against the count record.
  prog_clump_id.allocate1({0}, "prog_clump_id", 0);
  read_tracer_count = 0;
  if (prog_count > 0) {
    read_entries(counts, number);
  } else {
    // Without progenitors read_entries does not run, so tables remaining from an earlier snapshot
    // are freed here.
    for (auto* a : {&prog_galaxy_pid, &read_tracer_id, &read_tracer_prog}) a->deallocate();
    prog_owner.deallocate();
    prog_mass.deallocate();
  }
  if (!make_mock_galaxies) prog_galaxy_halo_mass.deallocate();
  // Must follow read_entries, which may raise prog_count and with it the capacity needed.
  allocate_past_table();
  if (past_prog_count > 0) read_past_entries(counts, number);
}

// Checks the three files of a snapshot by their counts and lengths alone, without touching the
// progenitor tables. Process 1 looks at the data files, and the other processes learn of a fault
// in the closing reduction.
void check_progenitor_files(int number) {
  const ProgenitorCounts counts = read_counts(number);
  std::string fault;
  if (myid == 1) {
    auto check = [&](const char* name, std::int64_t expected) {
      const std::string path = progenitor_path(number, name);
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(path, ec);
      // The first fault found is the one reported.
      if (!fault.empty()) return;
      if (ec)
        fault = missing_line(path);
      else if (std::int64_t(bytes) != expected)
        fault = "Error: " + path + " holds " + std::to_string(bytes) + " bytes, but " +
                progenitor_path(number, "progenitorcount.dat") + " asks for " + std::to_string(expected);
    };
    check("progenitor_data.dat", data_file_bytes(counts));
    check("past_merged_progenitors.dat", past_file_bytes(counts));
  }
  stop_if_any(fault);
}

}  // namespace orvane
