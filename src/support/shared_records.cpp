/*
 * Keeps byte copies of records as they are read and compares them between processes by hash. The
 * keep calls must come first and in the same order on every process, because records are matched
 * by their position in the list; then every process calls require_same_on_every_process. One
 * reduction settles the case where all agree. Otherwise the hash of each record is gathered, the
 * first differing record and process are picked alike everywhere, and that process sends its file
 * name and bytes to rank 0, which builds the message before the stop.
 */
#include "support/shared_records.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstring>

#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// FNV-1a: enough to tell records apart; a difference is then found value by value.
std::uint64_t fnv(std::uint64_t h, const void* bytes, std::size_t size) {
  // The running hash h comes in and goes out, so calls can be chained over several pieces. The
  // product wraps modulo 2^64, and the result depends on the order of the bytes.
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
constexpr std::uint64_t fnv_basis = 14695981039346656037ull;

// The names of a record's values: "a, b, c" as {"a", "b", "c"}.
std::vector<std::string> names_of(const char* what) {
  std::vector<std::string> names;
  const std::string all = what;
  for (std::size_t from = 0;;) {
    // For "nx, ny" the first comma is at 2, giving "nx" and from = 4. The next search finds none,
    // and the huge length comma - from makes substr take the rest, "ny".
    const std::size_t comma = all.find(", ", from);
    names.push_back(all.substr(from, comma - from));
    if (comma == std::string::npos) return names;
    from = comma + 2;
  }
}

constexpr int tag_name = 2701, tag_bytes = 2702;

void send_text(const std::string& text, int to, int tag) {
  MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, to, tag, MPI_COMM_WORLD);
}

std::string receive_text(int from, int tag) {
  MPI_Status status;
  // The probe tells the length before the buffer is made, so a text of any length, also an empty
  // one, arrives whole.
  MPI_Probe(from, tag, MPI_COMM_WORLD, &status);
  int size = 0;
  MPI_Get_count(&status, MPI_CHAR, &size);
  std::string text(static_cast<std::size_t>(size), '\0');
  MPI_Recv(&text[0], size, MPI_CHAR, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return text;
}

}  // namespace

void SharedRecords::keep_bytes(int record, const char* what, Kind kind, const void* bytes,
                               std::size_t size) {
  // The bytes are copied, so the caller may reuse its buffer, but `what` is kept as a pointer and
  // must outlive this object.
  records_.push_back({record, what, kind, std::string(static_cast<const char*>(bytes), size)});
}

void SharedRecords::keep(int record, const char* what, const std::int32_t* values, std::size_t count) {
  keep_bytes(record, what, Kind::int32, values, count * sizeof(std::int32_t));
}

void SharedRecords::keep(int record, const char* what, const double* values, std::size_t count) {
  keep_bytes(record, what, Kind::real64, values, count * sizeof(double));
}

void SharedRecords::keep_text(int record, const char* what, const std::string& text) {
  keep_bytes(record, what, Kind::text, text.data(), text.size());
}

std::string SharedRecords::difference(const Record& mine, const std::string& other,
                                      const std::string& my_file, const std::string& other_file) {
  // Width 0 marks text, which is shown whole instead of value by value.
  const std::size_t width = mine.kind == Kind::int32 ? 4 : mine.kind == Kind::real64 ? 8 : 0;
  const std::string head = " Error: the files of the processes disagree in record " +
                           std::to_string(mine.number) + " (";
  if (width == 0)
    return head + mine.what + "): '" + mine.bytes + "' in " + my_file + ", '" + other + "' in " +
           other_file;
  const std::size_t n = mine.bytes.size() / width, m = other.size() / width;
  if (n != m)
    return head + mine.what + "): " + std::to_string(n) + " values in " + my_file + ", " +
           std::to_string(m) + " in " + other_file;
  // Values are compared as bytes: two NaNs with the same bits are equal, while 0.0 and -0.0
  // differ.
  std::size_t k = 0;
  while (k < n && std::memcmp(mine.bytes.data() + k * width, other.data() + k * width, width) == 0) ++k;
  if (k == n) k = 0;  // a guard: bytes whose hashes differ differ in some value
  auto value = [&](const std::string& bytes) {
    if (width == 4) {
      std::int32_t v;
      std::memcpy(&v, bytes.data() + k * width, width);
      return std::to_string(v);
    }
    double v;
    std::memcpy(&v, bytes.data() + k * width, width);
    return free_real(v);
  };
  // With "nx, ny, nz", three values and k = 1 the message says "ny"; a single name for three
  // values gives "name, value 2 of 3".
  const std::vector<std::string> names = names_of(mine.what);
  const std::string name = names.size() == n && n > 1 ? names[k]
                           : n == 1                   ? std::string(mine.what)
                                                      : std::string(mine.what) + ", value " +
                                                            std::to_string(k + 1) + " of " +
                                                            std::to_string(n);
  return head + name + "): " + value(mine.bytes) + " in " + my_file + ", " + value(other) +
         " in " + other_file;
}

void SharedRecords::require_same_on_every_process(const std::string& file) const {
  std::vector<std::uint64_t> hashes;
  std::uint64_t all = fnv_basis;
  for (const Record& r : records_) {
    // The kind occupies one byte and goes in first, so equal bytes kept as different kinds hash
    // differently. The record number is not hashed.
    std::uint64_t h = fnv(fnv_basis, &r.kind, 1);
    h = fnv(h, r.bytes.data(), r.bytes.size());
    hashes.push_back(h);
    all = fnv(all, &h, sizeof h);
  }
  // The largest hash and the largest complement: equal everywhere when they complement each other.
  std::uint64_t in[2] = {all, ~all}, out[2] = {0, 0};
  // The largest complement is the complement of the smallest hash. With hashes 5 and 9, out[0] is
  // 9 and ~out[1] is 5, so they differ.
  MPI_Allreduce(in, out, 2, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
  if (out[0] == ~out[1]) return;

  // Some file differs: find the first record and the first process that holds another value
  // than process 1.
  int nproc = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  int count = static_cast<int>(records_.size()), most = 0;
  MPI_Allreduce(&count, &most, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // Allgather needs equal lengths, so shorter lists are filled up with 0; row q of `every` then
  // holds the hashes of rank q.
  hashes.resize(static_cast<std::size_t>(most), 0);
  std::vector<std::uint64_t> every(static_cast<std::size_t>(most) * nproc);
  MPI_Allgather(hashes.data(), most, MPI_UINT64_T, every.data(), most, MPI_UINT64_T, MPI_COMM_WORLD);
  int record = -1, other = 1;
  for (int r = 0; r < most && record < 0; ++r)
    for (int q = 1; q < nproc && record < 0; ++q)
      if (every[static_cast<std::size_t>(q) * most + r] != every[static_cast<std::size_t>(r)]) {
        record = r;
        other = q;
      }
  if (record < 0) record = 0;  // the hashes of every record agree, their totals did not
  if (rank == other) {
    send_text(file, 0, tag_name);
    // A process that lacks this record sends empty bytes, so rank 0 still gets both messages it
    // waits for.
    send_text(record < count ? records_[record].bytes : std::string(), 0, tag_bytes);
  } else if (rank == 0) {
    const std::string other_file = receive_text(other, tag_name);
    const std::string other_bytes = receive_text(other, tag_bytes);
    const std::string line =
        record < count ? difference(records_[record], other_bytes, file, other_file)
                       : " Error: the files of the processes disagree: " + file + " holds " +
                             std::to_string(count) + " records that must agree, " + other_file +
                             " more";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  clean_stop_all();
}

}  // namespace orvane
