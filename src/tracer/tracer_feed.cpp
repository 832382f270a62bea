// The tracer feed files, read on process 1 and handed to the owners of the positions.
// 'ascii': free-form triplets x y z (blanks or commas; a triplet may run over lines; numbers
// after the third of a line are ignored). Binary: two records (the count, 4 or 8 bytes; the
// mass, 8 bytes), then 'binary' the x, y and z arrays as three records, 'binary2' one record
// of triplets.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/refine_utils.hpp"
#include "decomposition/ordering.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"
#include "tracer/init_tracer.hpp"
#include "tracer/tracer_parameters.hpp"

namespace orvane {

namespace {

std::string feed_name() { return trim_right(tracer_feed); }

bool progress_line_open = false;  // the dots of the 'binary2' reading are being written

// A fault of the feed file found by process 1, which stops the run naming file and tracer.
[[noreturn]] void feed_error(const std::string& what) {
  // Ends the unfinished line of dots, so that the message starts on a line of its own.
  if (progress_line_open) std::printf("\n");
  std::printf(" Error in the tracer feed file %s: %s\n", feed_name().c_str(), what.c_str());
  std::fflush(stdout);
  clean_stop();
}

// A position in box units must be a number in [0, 1) on every axis.
void check_position(const double x[3], std::int64_t index) {
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well. The test is made before the scaling by boxlen.
  for (int d = 0; d < 3; ++d)
    if (!(x[d] >= 0.0 && x[d] < 1.0)) {
      std::ostringstream s;
      s << "tracer " << index << " has the position " << free_real(x[0]) << " " << free_real(x[1])
        << " " << free_real(x[2]) << ", outside [0, 1)";
      feed_error(s.str());
    }
}

// The chunk of at most nvector tracers that every process receives, and which of them it keeps.
struct Chunk {
  // At most nvector tracers travel at once. The arrays start at zero, so the unused tail is
  // defined even where a broadcast sends them whole.
  int count = 0;
  double x[nvector][3] = {};  // user units
  std::int32_t id[nvector] = {};
};

// Every process finds the owners of the whole chunk and appends those that carry its own number,
// so no tracer needs a message to its owner. The chunk counts from 0, the batch arrays from 1.
// `counter` is the last slot in use and moves on with each tracer kept.
void keep_owned(const Chunk& chunk, std::int32_t& counter) {
  if (chunk.count == 0) return;
  FArray<double, 2>& x = batch_positions();
  FArray<std::int32_t, 1>& owner = batch_owners();
  for (int j = 0; j < chunk.count; ++j)
    for (int d = 1; d <= 3; ++d) x(j + 1, d) = chunk.x[j][d - 1];
  cmp_cpumap(x, owner, chunk.count);
  for (int j = 0; j < chunk.count; ++j)
    if (owner(j + 1) == myid) append_tracer(counter, chunk.x[j], chunk.id[j], levelmin, false);
}

// Free-form triplets of a text file, read as list-directed input reads them.
class TextTriplets {
 public:
  explicit TextTriplets(const std::string& name) : in_(name) {
    if (!in_) feed_error("it cannot be opened");
  }
  // The next triplet into x; false at the end of the file.
  bool next(double x[3], std::int64_t index) {
    // Each call starts on a fresh line and takes lines until it has three numbers; blank lines add
    // nothing. The lines "0.1 0.2" and "0.3 0.9" give 0.1 0.2 0.3, and the 0.9 is dropped with the
    // rest of its line.
    int have = 0;
    std::string line;
    while (have < 3) {
      if (!std::getline(in_, line)) {
        // The end of the file is a normal end only between triplets. After one or two numbers it
        // is an error, and a failure without end of file is a read error.
        if (have == 0 && in_.eof()) return false;
        if (!in_.eof()) feed_error("it cannot be read");
        feed_error("the file ends inside tracer " + std::to_string(index));
      }
      ++line_;
      std::replace(line.begin(), line.end(), ',', ' ');
      std::istringstream tokens(line);
      std::string token;
      while (have < 3 && tokens >> token) {
        char* end = nullptr;
        const double v = std::strtod(token.c_str(), &end);
        // The whole token must be a number: "0.5x" is refused although strtod reads 0.5 from it.
        if (end == token.c_str() || *end != '\0')
          feed_error("line " + std::to_string(line_) + " holds '" + token + "', not a number");
        x[have++] = v;
      }
    }
    return true;
  }

 private:
  std::ifstream in_;
  std::int64_t line_ = 0;
};

// Number of tracers in this process's slots (family <= 0, levelp > 0).
std::int32_t own_tracer_count() {
  // Scans the whole store instead of stopping at npart, so the count does not rely on where in it
  // the tracers lie.
  std::int32_t n = 0;
  for (std::int32_t i = 1; i <= npartmax; ++i)
    if (typep(i).family <= 0 && levelp(i) > 0) ++n;
  return n;
}

void print_npart_line(std::int32_t own) {
  std::int32_t total = 0;
  // A reduction over all processes, so every process must call this, also one that holds no
  // tracer. Each prints its own line.
  MPI_Allreduce(&own, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  std::printf(" npart= %d / %d (tracers)\n", own, total);
}

// Reads `count` doubles at the 1-based byte position `at` of an open binary file.
void read_at(std::FILE* f, std::int64_t at, double* values, std::size_t count) {
  // Turns the 1-based position into the offset from 0 that fseek takes. A short read counts as a
  // failure, so `values` is filled whole or the run stops.
  if (std::fseek(f, static_cast<long>(at - 1), SEEK_SET) != 0 ||
      std::fread(values, sizeof(double), count, f) != count)
    feed_error("it cannot be read at byte " + std::to_string(at));
}

// The mass of the binary header: the first 8 bytes of the next record.
double read_header_mass(RecordReader& in) {
  // The reader demands the exact record size, so the size is looked up first. A record longer than
  // 8 bytes is accepted: it is consumed whole and its first 8 bytes are the mass.
  const std::size_t bytes = in.peek_size();
  if (bytes < sizeof(double))
    feed_error("record 2 holds " + std::to_string(bytes) + " bytes, not a mass of 8");
  std::vector<unsigned char> payload(bytes);
  in.read_bytes(payload.data(), bytes);
  double m;
  std::memcpy(&m, payload.data(), sizeof(double));
  return m;
}

// Checks the size before any position is read, so a file too short for its count stops the run at
// once and not halfway through. `last_byte` is the 1-based position of the last byte needed; a
// longer file passes.
std::FILE* open_stream(std::int64_t last_byte) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(feed_name(), ec);
  if (ec) feed_error("it cannot be opened");
  if (static_cast<std::int64_t>(size) < last_byte)
    feed_error("it holds " + std::to_string(size) + " bytes, fewer than the " +
               std::to_string(last_byte) + " its tracer count needs");
  std::FILE* f = std::fopen(feed_name().c_str(), "rb");
  if (f == nullptr) feed_error("it cannot be opened");
  return f;
}

}  // namespace

void load_tracers() {
  std::int32_t counter = npart;
  std::unique_ptr<TextTriplets> file;
  if (myid == 1) {
    file = std::make_unique<TextTriplets>(feed_name());
    std::printf(" Reading initial tracers from %s\n", feed_name().c_str());
  }
  // Process 1 reads a chunk, and all processes then share it and keep their own part. A chunk that
  // is not full tells everyone that the file has ended, so no separate flag is sent. A file of
  // exactly 2 x nvector tracers therefore takes three rounds, the last one empty.
  std::int64_t index = 0;  // tracers read so far (process 1)
  for (bool eof = false; !eof;) {
    Chunk chunk;
    if (myid == 1) {
      double x[3];
      // The room in the chunk is tested before the file is read; the other way round, a triplet
      // read for a full chunk would be lost.
      while (chunk.count < nvector && file->next(x, index + 1)) {
        check_position(x, ++index);
        for (int d = 0; d < 3; ++d) chunk.x[chunk.count][d] = x[d] * boxlen;
        // The index within the chunk is enough, because npart_glob moves on after each chunk:
        // starting from 1000, the first chunk begins with 1001 and the second with 1001 + nvector.
        chunk.id[chunk.count] = npart_glob + chunk.count + 1;
        ++chunk.count;
      }
      npart_glob += chunk.count;
    }
    MPI_Bcast(&chunk.count, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Bcast(chunk.x, 3 * nvector, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(chunk.id, nvector, MPI_INT, 0, MPI_COMM_WORLD);
    eof = chunk.count < nvector;
    keep_owned(chunk, counter);
  }
  npart = counter;
  print_npart_line(own_tracer_count());
}

void load_tracers_bin(int version) {
  std::int32_t n = 0;
  if (myid == 1) {
    RecordReader in(feed_name());
    const std::size_t count_bytes = in.peek_size();
    if (count_bytes == 8) {
      const std::int64_t n8 = in.read<std::int64_t>();
      // The range is tested in 64 bits, before the count is narrowed to 32.
      if (n8 < 0 || n8 > 2147483647)
        feed_error("its 8-byte tracer count " + std::to_string(n8) + " is outside 0..2147483647");
      n = static_cast<std::int32_t>(n8);
    } else if (count_bytes == 4) {
      n = in.read<std::int32_t>();
      if (n < 0) feed_error("its tracer count " + std::to_string(n) + " is negative");
    } else {
      feed_error("record 1 holds " + std::to_string(count_bytes) + " bytes, not a count of 4 or 8");
    }
    const double m = read_header_mass(in);
    // A positive mass from the parameters wins over the file's. Otherwise a positive mass in the
    // file is taken, and when neither is positive tracer_mass stays as it was.
    if (tracer_mass > 0.0) {
      if (!(m == tracer_mass))
        std::printf(
            " WARNING: the tracer mass from file differs from the one from namelist. "
            "Keeping latter.\n");
      std::printf(" Using a tracer mass of %s\n", free_real(tracer_mass).c_str());
    } else if (m > 0.0) {
      tracer_mass = m;
      std::printf(" Using a tracer mass of %s\n", free_real(tracer_mass).c_str());
    }
  }
  // The other processes have not seen the header. They need the count for their loops and the mass
  // because append_tracer stores it in every tracer.
  MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&tracer_mass, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (version == 2) {
    load_tracers_bin_v2(n);
    return;
  }
  if (myid == 1) std::printf(" Reading initial tracers (binary v1) from %s\n", feed_name().c_str());
  load_tracers_bin_v1(n);
}

void read_tracer_mass() {
  // Here a mass of 0 is kept and only a negative or NaN one is replaced, whereas load_tracers_bin
  // replaces 0 as well.
  if (myid == 1 && trim_right(tracer_feed_fmt) == "binary" && !(tracer_mass >= 0.0)) {
    RecordReader in(feed_name());
    // Passes over the count, so that the mass record is next.
    in.skip();
    tracer_mass = read_header_mass(in);
  }
  MPI_Bcast(&tracer_mass, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (myid == 1) std::printf(" Using a tracer mass of %s\n", free_real(tracer_mass).c_str());
}

void load_tracers_bin_v1(std::int32_t n) {
  std::int32_t counter = npart;
  std::FILE* f = nullptr;
  const std::int64_t nn = n;
  // With no tracers the file is not opened again, and the loop below does not run.
  if (myid == 1 && n > 0) f = open_stream(52 + 24 * nn);
  for (std::int64_t first = 0; first < nn; first += nvector) {
    Chunk chunk;
    // All processes know n, so each works out the chunk size itself and makes the same number of
    // broadcasts.
    chunk.count = static_cast<int>(std::min<std::int64_t>(nvector, nn - first));
    if (myid == 1) {
      double v[3][nvector];
      // The three arrays are read in step, each from its own place. Between two arrays lie 8
      // bytes, the closing count of one record and the opening count of the next. With nn = 2, x
      // starts at byte 37, y at 61 and z at 85, and z ends at 100, the size asked of open_stream.
      read_at(f, 37 + 8 * first, v[0], chunk.count);
      read_at(f, 45 + 8 * nn + 8 * first, v[1], chunk.count);
      read_at(f, 53 + 16 * nn + 8 * first, v[2], chunk.count);
      for (int j = 0; j < chunk.count; ++j) {
        const double x[3] = {v[0][j], v[1][j], v[2][j]};
        check_position(x, first + j + 1);
        for (int d = 0; d < 3; ++d) chunk.x[j][d] = x[d];
        chunk.id[j] = npart_glob + j + 1;
      }
      npart_glob += chunk.count;
    }
    MPI_Bcast(chunk.x, 3 * chunk.count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(chunk.id, chunk.count, MPI_INT, 0, MPI_COMM_WORLD);
    // This loader broadcasts box units, so every process scales its own copy before the owners are
    // looked up in user units.
    for (int j = 0; j < chunk.count; ++j)
      for (int d = 0; d < 3; ++d) chunk.x[j][d] *= boxlen;
    keep_owned(chunk, counter);
  }
  if (f != nullptr) std::fclose(f);
  npart = counter;
  print_npart_line(npart);
}

// Unlike the other feed loaders, process 1 alone finds the owners here and sends each process only
// its own tracers. It holds all positions in memory at once for that.
void load_tracers_bin_v2(std::int32_t n) {
  const std::int64_t nn = n;
  std::vector<double> pos;          // process 1: every position, user units
  std::vector<std::int32_t> owner;  // process 1: the owner of each
  std::vector<std::int32_t> count(static_cast<std::size_t>(ncpu), 0);
  if (myid == 1) {
    std::printf(" Reading initial tracers (binary v2) from %s", feed_name().c_str());
    progress_line_open = true;
    pos.resize(static_cast<std::size_t>(3 * nn));
    owner.resize(static_cast<std::size_t>(nn));
    std::FILE* f = n > 0 ? open_stream(32 + 24 * nn) : nullptr;
    int shown = 0;
    FArray<double, 2>& x = batch_positions();
    FArray<std::int32_t, 1>& own = batch_owners();
    for (std::int64_t first = 0; first < nn; first += nvector) {
      const int c = static_cast<int>(std::min<std::int64_t>(nvector, nn - first));
      // The percentage is cut to a whole number, and a dot appears when it has grown: with nn =
      // 1000, first = 500 gives 50. A jump over several percent still prints one dot.
      const int p =
          static_cast<int>(static_cast<float>(first + 1) * 100.0f / static_cast<float>(nn));
      if (p > shown) {
        std::printf(".");
        shown = p;
      }
      // Points into `pos`, so the read puts the triplets straight into their final place.
      double* chunk = &pos[static_cast<std::size_t>(3 * first)];
      read_at(f, 33 + 24 * first, chunk, static_cast<std::size_t>(3 * c));
      for (int j = 0; j < c; ++j) {
        // The check must come before the scaling, which changes the triplet in place and copies it
        // to the batch array.
        check_position(&chunk[3 * j], first + j + 1);
        for (int d = 1; d <= 3; ++d) x(j + 1, d) = chunk[3 * j + d - 1] *= boxlen;
      }
      cmp_cpumap(x, own, c);
      for (int j = 0; j < c; ++j) {
        owner[static_cast<std::size_t>(first + j)] = own(j + 1);
        ++count[static_cast<std::size_t>(own(j + 1) - 1)];
      }
    }
    if (f != nullptr) std::fclose(f);
    std::printf("\n");
    progress_line_open = false;
  }
  std::int32_t m = 0;
  // Tells each process how many tracers it will get, which sizes its receive buffers below.
  MPI_Scatter(count.data(), 1, MPI_INT, &m, 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::printf("%s%s%s%s%s%s\n", "ntracer=", fmt_i(m, 10).c_str(), " /", fmt_i(n, 10).c_str(),
              " for PE=", fmt_i(myid, 6).c_str());

  // Process 1 sorts the tracers by owner, in file order, with their identities.
  std::vector<std::vector<double>> out_pos;
  std::vector<std::vector<std::int32_t>> out_id;
  if (myid == 1) {
    out_pos.resize(static_cast<std::size_t>(ncpu));
    out_id.resize(static_cast<std::size_t>(ncpu));
    for (int p = 0; p < ncpu; ++p) {
      out_pos[static_cast<std::size_t>(p)].reserve(
          3 * static_cast<std::size_t>(count[static_cast<std::size_t>(p)]));
      out_id[static_cast<std::size_t>(p)].reserve(
          static_cast<std::size_t>(count[static_cast<std::size_t>(p)]));
    }
    // Going through the file in order keeps that order within each owner's list, and the identity
    // comes from the index in the file. With owners 2, 1, 2 and npart_glob = 10, process 2 gets 11
    // and 13 and process 1 gets 12.
    for (std::int64_t i = 0; i < nn; ++i) {
      const auto p = static_cast<std::size_t>(owner[static_cast<std::size_t>(i)] - 1);
      for (int d = 0; d < 3; ++d) out_pos[p].push_back(pos[static_cast<std::size_t>(3 * i + d)]);
      out_id[p].push_back(npart_glob + static_cast<std::int32_t>(i) + 1);
    }
    npart_glob += n;
    // Swapping with an empty vector gives the memory back, which clear() need not do; the data now
    // lives in the lists per owner.
    std::vector<double>().swap(pos);
    std::vector<std::int32_t>().swap(owner);
  }
  std::vector<double> my_pos;
  std::vector<std::int32_t> my_id;
  std::vector<MPI_Request> pos_sends, id_sends;
  // Distinct tags tell the two messages apart, whatever order they arrive in.
  constexpr int tag_positions = 1, tag_identities = 2;
  if (myid == 1) {
    // A process without tracers is sent two empty messages too, since it waits for both.
    for (int p = 2; p <= ncpu; ++p) {
      const auto k = static_cast<std::size_t>(p - 1);
      MPI_Request r;
      MPI_Isend(out_pos[k].data(), 3 * count[k], MPI_DOUBLE, p - 1, tag_positions, MPI_COMM_WORLD,
                &r);
      pos_sends.push_back(r);
      MPI_Isend(out_id[k].data(), count[k], MPI_INT, p - 1, tag_identities, MPI_COMM_WORLD, &r);
      id_sends.push_back(r);
    }
    // Process 1 takes its own list without a message; the loop above starts at 2, so no send uses
    // these buffers.
    my_pos.swap(out_pos[0]);
    my_id.swap(out_id[0]);
  } else {
    my_pos.resize(3 * static_cast<std::size_t>(m));
    my_id.resize(static_cast<std::size_t>(m));
    MPI_Recv(my_pos.data(), 3 * m, MPI_DOUBLE, 0, tag_positions, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Recv(my_id.data(), m, MPI_INT, 0, tag_identities, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  std::int32_t counter = npart;
  for (std::int32_t i = 0; i < m; ++i)
    append_tracer(counter, &my_pos[3 * static_cast<std::size_t>(i)],
                  my_id[static_cast<std::size_t>(i)], levelmin, true);
  npart = counter;
  if (myid == 1) {
    // The send buffers must stay untouched until the sends are complete, and they are destroyed
    // when the function returns.
    MPI_Waitall(static_cast<int>(pos_sends.size()), pos_sends.data(), MPI_STATUSES_IGNORE);
    MPI_Waitall(static_cast<int>(id_sends.size()), id_sends.data(), MPI_STATUSES_IGNORE);
  }
}

}  // namespace orvane
