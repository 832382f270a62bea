#include "clump/peak_communicator.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "clump/clfind_commons.hpp"
#include "clump/peak_table.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

template <typename T>
static MPI_Datatype mpi_type();
template <>
MPI_Datatype mpi_type<std::int32_t>() {
  return MPI_INT;
}
template <>
MPI_Datatype mpi_type<double>() {
  return MPI_DOUBLE;
}

// A ghost row's saddle-matrix maximum and the global id of its column, sent as one record.
struct RowMax {
  double value;
  std::int32_t partner;
};

// A ghost's merge state as its owner holds it, sent as one record.
struct MergeState {
  double row_max, density;
  std::int32_t partner, target, alive;
};

// Per ghost slot npeaks+1..hfree-1 (element s-npeaks-1), as of the last build: its owner, and
// its position in the send-side layout (the k-th ghost of owner p, in slot order, sits at
// peak_send_off(p) + k - 1). Exchanges run only on an up-to-date communicator, so both hold for
// every exchange until the next build; they spare each exchange an owner search per ghost.
static std::vector<std::int32_t> ghost_owner, ghost_position;

static std::int32_t owner_of(std::int32_t s) { return ghost_owner[static_cast<std::size_t>(s - npeaks - 1)]; }
static std::int32_t position_of(std::int32_t s) {
  return ghost_position[static_cast<std::size_t>(s - npeaks - 1)];
}

// An exchange pairs buffers by the ghost list of the last build; a ghost added since would
// shift every later position.
static void check_communicator(const char* routine) {
  if (peak_comm_hfree == hfree) return;
  if (peak_comm_hfree < 0)
    std::printf(" %s: build_peak_communicator has not been called for this peak table\n",
                routine);
  else
    std::printf(" %s: the peak communicator is out of date: %d ghost peaks were added since "
                "build_peak_communicator\n",
                routine, hfree - peak_comm_hfree);
  clean_stop();
}

// True when some process registered a ghost since the last build. A first build after the table
// is set up (peak_comm_hfree < 0, on every process alike) needs no question.
static bool ghosts_added_anywhere() {
  if (peak_comm_hfree < 0) return true;
  int added = peak_comm_hfree != hfree ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &added, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  return added != 0;
}

// The lists from the current ghost slots: the two exchanges of a build.
static void build_lists() {
  peak_send_cnt.fill(0);
  peak_recv_cnt.fill(0);
  ghost_owner.resize(static_cast<std::size_t>(hfree - npeaks - 1));
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) {
    ghost_owner[static_cast<std::size_t>(s - npeaks - 1)] = get_local_peak_cpu(s);
    ++peak_send_cnt(owner_of(s));
  }
  MPI_Alltoall(peak_send_cnt.data(), 1, MPI_INT, peak_recv_cnt.data(), 1, MPI_INT,
               MPI_COMM_WORLD);
  peak_send_off(1) = peak_recv_off(1) = 0;
  for (int p = 1; p < ncpu; ++p) {
    peak_send_off(p + 1) = peak_send_off(p) + peak_send_cnt(p);
    peak_recv_off(p + 1) = peak_recv_off(p) + peak_recv_cnt(p);
  }
  peak_send_tot = peak_send_off(ncpu) + peak_send_cnt(ncpu);
  peak_recv_tot = peak_recv_off(ncpu) + peak_recv_cnt(ncpu);
  peak_send_id.allocate1({peak_send_tot}, "peak_send_id", 0);
  peak_recv_id.allocate1({peak_recv_tot}, "peak_recv_id", 0);
  std::vector<std::int32_t> next(static_cast<std::size_t>(ncpu));
  for (int p = 1; p <= ncpu; ++p) next[static_cast<std::size_t>(p - 1)] = peak_send_off(p);
  ghost_position.resize(ghost_owner.size());
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) {
    ghost_position[static_cast<std::size_t>(s - npeaks - 1)] = next[static_cast<std::size_t>(owner_of(s) - 1)]++;
    peak_send_id(position_of(s) + 1) = ghost_peak_id(s);
  }
  MPI_Alltoallv(peak_send_id.data(), peak_send_cnt.data(), peak_send_off.data(), MPI_INT,
                peak_recv_id.data(), peak_recv_cnt.data(), peak_recv_off.data(), MPI_INT,
                MPI_COMM_WORLD);
  peak_comm_hfree = hfree;
}

void build_peak_communicator() {
  // Ghosts are only ever appended: with no new slot anywhere the lists of the last build stand,
  // and one small reduction replaces the two exchanges of a build.
  if (ghosts_added_anywhere()) build_lists();
}

// An owner-to-ghost exchange after lookups that may have added ghosts on some process.
// exchange(added) runs on the lists of the last build, which still pair every older ghost
// (ghosts are only appended), with this process's flag of ghosts added since in its messages,
// and returns the flags summed over all processes. When some process added one, the lists are
// rebuilt and the exchange runs again, now for every ghost: the owners send the same values
// again. The flag in the messages spares the reduction with which a build would ask first.
template <typename Exchange>
static void exchange_after_lookups(Exchange exchange) {
  if (peak_comm_hfree < 0) build_lists();  // the first build of the table, on every process alike
  if (exchange(peak_comm_hfree != hfree ? 1 : 0) == 0) return;
  build_lists();
  exchange(0);
}

// The values of every column for each peak side by side: one record per peak in the exchanges.
class PeakRecord {
 public:
  template <typename T>
  explicit PeakRecord(const std::vector<T*>& columns) {
    MPI_Type_contiguous(static_cast<int>(columns.size()), mpi_type<T>(), &type_);
    MPI_Type_commit(&type_);
  }
  // A record struct of `size` bytes, sent as its bytes: every process runs the same program on
  // the same kind of machine, so the values arrive bit for bit. A struct type of its doubles and
  // integers went through MPI's packing engine, about 10 microseconds per exchange on 8
  // processes.
  explicit PeakRecord(std::size_t size) {
    MPI_Type_contiguous(static_cast<int>(size), MPI_BYTE, &type_);
    MPI_Type_commit(&type_);
  }
  ~PeakRecord() { MPI_Type_free(&type_); }
  PeakRecord(const PeakRecord&) = delete;
  PeakRecord& operator=(const PeakRecord&) = delete;
  MPI_Datatype type() const { return type_; }

 private:
  MPI_Datatype type_;
};

// The ghost records of `columns` (element s-1 of a column is slot s), packed in the send-side
// layout.
template <typename T>
static std::vector<T> pack_ghosts(const std::vector<T*>& columns) {
  const std::size_t n = columns.size();
  std::vector<T> buffer(static_cast<std::size_t>(peak_send_tot) * n);
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) {
    T* record = &buffer[static_cast<std::size_t>(position_of(s)) * n];
    for (std::size_t c = 0; c < n; ++c) record[c] = columns[c][s - 1];
  }
  return buffer;
}

// Ghost records to their owners (`per_peak` elements make one record): receive-side record i
// belongs to own peak peak_recv_id(i) - first_peak_id_per_cpu(myid).
template <typename T>
static std::vector<T> send_to_owners(const std::vector<T>& ghost_records, const PeakRecord& record,
                                     std::size_t per_peak) {
  std::vector<T> received(static_cast<std::size_t>(peak_recv_tot) * per_peak);
  MPI_Alltoallv(ghost_records.data(), peak_send_cnt.data(), peak_send_off.data(), record.type(),
                received.data(), peak_recv_cnt.data(), peak_recv_off.data(), record.type(),
                MPI_COMM_WORLD);
  return received;
}

static std::int32_t own_index(std::int32_t i) {
  return peak_recv_id(i) - first_peak_id_per_cpu(myid);
}

enum class Combine { max, min, sum, none };

// The action by its first three letters, read once per exchange, not per value.
static Combine combine_of(const std::string& action) {
  const std::string kind = action.substr(0, 3);
  return kind == "max" ? Combine::max : kind == "min" ? Combine::min : kind == "sum" ? Combine::sum : Combine::none;
}

// Ghost copies of `columns` to the owners, column c combined by combine[c].
template <typename T>
static void virtual_peak(const std::vector<T*>& columns, const std::vector<Combine>& combine,
                         const char* routine) {
  check_communicator(routine);
  const std::vector<T> received =
      send_to_owners(pack_ghosts(columns), PeakRecord(columns), columns.size());
  const std::size_t n = columns.size();
  for (std::int32_t i = 1; i <= peak_recv_tot; ++i)
    for (std::size_t c = 0; c < n; ++c) {
      T& own = columns[c][own_index(i) - 1];
      const T value = received[static_cast<std::size_t>(i - 1) * n + c];
      switch (combine[c]) {
        case Combine::max: own = std::max(own, value); break;
        case Combine::min: own = std::min(own, value); break;
        case Combine::sum: own += value; break;
        case Combine::none: break;
      }
    }
}

// Owner to ghost copies of records of `n` elements R (MPI type `record`) for the ghosts of the
// last build: own(i, rec) fills the record of receive-side entry i, ghost(s, rec) stores slot s's
// received record. `tally`, `extra` whole records of this process, follows the records of every
// process pair, to every process alike; the return holds the tallies received, process by
// process.
template <typename R, typename Own, typename Ghost>
static std::vector<R> exchange_to_ghosts(const PeakRecord& record, std::size_t n, Own own,
                                         Ghost ghost, const std::vector<R>& tally, int extra) {
  std::vector<int> send_cnt(static_cast<std::size_t>(ncpu)), send_off(send_cnt.size()),
      recv_cnt(send_cnt.size()), recv_off(send_cnt.size());
  for (int p = 1; p <= ncpu; ++p) {
    const auto q = static_cast<std::size_t>(p - 1);
    send_cnt[q] = peak_recv_cnt(p) + extra;
    send_off[q] = peak_recv_off(p) + extra * (p - 1);
    recv_cnt[q] = peak_send_cnt(p) + extra;
    recv_off[q] = peak_send_off(p) + extra * (p - 1);
  }
  std::vector<R> own_values(static_cast<std::size_t>(peak_recv_tot + extra * ncpu) * n);
  for (int p = 1, i = 1; p <= ncpu; ++p) {
    R* at = own_values.data() + static_cast<std::size_t>(send_off[static_cast<std::size_t>(p - 1)]) * n;
    for (std::int32_t k = 0; k < peak_recv_cnt(p); ++k, ++i, at += n) own(i, at);
    std::copy(tally.begin(), tally.end(), at);
  }
  std::vector<R> received(static_cast<std::size_t>(peak_send_tot + extra * ncpu) * n);
  MPI_Alltoallv(own_values.data(), send_cnt.data(), send_off.data(), record.type(),
                received.data(), recv_cnt.data(), recv_off.data(), record.type(), MPI_COMM_WORLD);
  for (std::int32_t s = npeaks + 1; s < peak_comm_hfree; ++s)
    ghost(s, received.data() + static_cast<std::size_t>(position_of(s) + extra * (owner_of(s) - 1)) * n);
  std::vector<R> tallies;
  for (int p = 1; p <= ncpu; ++p) {
    const auto q = static_cast<std::size_t>(p - 1);
    const R* got = received.data() + static_cast<std::size_t>(recv_off[q] + recv_cnt[q] - extra) * n;
    tallies.insert(tallies.end(), got, got + static_cast<std::size_t>(extra) * n);
  }
  return tallies;
}

// Owner to ghost copies of `columns`. `tally`, a few values of this process padded to whole
// records, rides with them; the return is the tally summed over all processes, element by element.
template <typename T>
static std::vector<T> copy_to_ghosts(const std::vector<T*>& columns, std::vector<T> tally) {
  const std::size_t n = columns.size(), values = tally.size();
  const int extra = static_cast<int>((values + n - 1) / n);
  tally.resize(static_cast<std::size_t>(extra) * n);
  const std::vector<T> tallies = exchange_to_ghosts<T>(
      PeakRecord(columns), n,
      [&](std::int32_t i, T* record) {
        for (std::size_t c = 0; c < n; ++c) record[c] = columns[c][own_index(i) - 1];
      },
      [&](std::int32_t s, const T* record) {
        for (std::size_t c = 0; c < n; ++c) columns[c][s - 1] = record[c];
      },
      tally, extra);
  std::vector<T> total(values, T{0});
  for (std::size_t k = 0; k < tallies.size(); k += tally.size())
    for (std::size_t v = 0; v < values; ++v) total[v] += tallies[k + v];
  return total;
}

template <typename T>
static void boundary_peak(const std::vector<T*>& columns, const char* routine) {
  check_communicator(routine);
  copy_to_ghosts(columns, {});
}

void virtual_peak_int(FArray<std::int32_t, 1>& array, const std::string& action) {
  virtual_peak<std::int32_t>({&array(1)}, {combine_of(action)}, "virtual_peak_int");
}
void virtual_peak_dp(FArray<double, 1>& array, const std::string& action) {
  virtual_peak<double>({&array(1)}, {combine_of(action)}, "virtual_peak_dp");
}
void boundary_peak_int(FArray<std::int32_t, 1>& array) {
  boundary_peak<std::int32_t>({&array(1)}, "boundary_peak_int");
}
std::vector<std::int32_t> boundary_peak_int_with_sum(FArray<std::int32_t, 1>& array,
                                                     const std::vector<std::int32_t>& counts) {
  std::vector<std::int32_t> total;
  exchange_after_lookups([&](std::int32_t added) {
    std::vector<std::int32_t> tally = counts;
    tally.push_back(added);
    total = copy_to_ghosts<std::int32_t>({&array(1)}, tally);
    const std::int32_t anywhere = total.back();
    total.pop_back();
    return anywhere;
  });
  return total;
}
void boundary_peak_dp(FArray<double, 1>& array) { boundary_peak<double>({&array(1)}, "boundary_peak_dp"); }

void virtual_peak_column_dp(FArray<double, 2>& table, int k, const std::string& action) {
  virtual_peak<double>({&table(1, k)}, {combine_of(action)}, "virtual_peak_column_dp");
}
void boundary_peak_column_dp(FArray<double, 2>& table, int k) {
  boundary_peak<double>({&table(1, k)}, "boundary_peak_column_dp");
}

void virtual_peak_columns_dp(const std::vector<double*>& columns, const std::string& action) {
  virtual_peak(columns, std::vector<Combine>(columns.size(), combine_of(action)), "virtual_peak_columns_dp");
}
void virtual_peak_columns_dp(const std::vector<double*>& columns,
                             const std::vector<std::string>& actions) {
  if (actions.size() != columns.size()) {
    std::printf(" virtual_peak_columns_dp: %zu actions for %zu columns\n", actions.size(), columns.size());
    clean_stop();
  }
  std::vector<Combine> combine;
  for (const std::string& action : actions) combine.push_back(combine_of(action));
  virtual_peak(columns, combine, "virtual_peak_columns_dp");
}
void boundary_peak_columns_dp(const std::vector<double*>& columns) {
  boundary_peak(columns, "boundary_peak_columns_dp");
}
void boundary_peak_columns_int(const std::vector<std::int32_t*>& columns) {
  boundary_peak(columns, "boundary_peak_columns_int");
}

std::vector<double*> peak_columns(FArray<double, 2>& table) {
  std::vector<double*> columns;
  const auto first = table.lower(2), last = first + table.extent(2) - 1;
  for (auto k = first; k <= last; ++k) columns.push_back(&table(1, static_cast<int>(k)));
  return columns;
}

void virtual_saddle_max() {
  check_communicator("virtual_saddle_max");
  SPARSE_MAT& mat = peak_saddle_mat;
  std::vector<RowMax> ghosts(static_cast<std::size_t>(peak_send_tot));
  for (std::int32_t s = npeaks + 1; s < hfree; ++s)
    ghosts[static_cast<std::size_t>(position_of(s))] = {
        mat.row_max(s), mat.row_max_col(s)};
  const std::vector<RowMax> received =
      send_to_owners(ghosts, PeakRecord(sizeof(RowMax)), 1);
  // The loop may add ghosts and so grow the table: rows are addressed afresh every time.
  for (std::int32_t i = 1; i <= peak_recv_tot; ++i) {
    const std::int32_t l = own_index(i);
    const RowMax& got = received[static_cast<std::size_t>(i - 1)];
    if (mat.row_max(l) < got.value) {
      mat.row_max(l) = got.value;
      mat.row_max_col(l) = got.partner;
      get_local_peak_id(got.partner);
    }
  }
}

void boundary_merge_state() {
  SPARSE_MAT& mat = peak_saddle_mat;
  const auto own = [&](std::int32_t i, MergeState* record) {
    const std::int32_t l = own_index(i);
    *record = {mat.row_max(l), peak_density(l), mat.row_max_col(l), merge_target(l), peak_alive(l)};
  };
  const auto ghost = [&](std::int32_t s, const MergeState* record) {
    mat.row_max(s) = record->row_max;
    peak_density(s) = record->density;
    mat.row_max_col(s) = record->partner;
    merge_target(s) = record->target;
    peak_alive(s) = record->alive;
  };
  // The flag of ghosts added travels in the alive field of one extra record.
  exchange_after_lookups([&](std::int32_t added) {
    MergeState flag{};
    flag.alive = added;
    std::int32_t anywhere = 0;
    for (const MergeState& f :
         exchange_to_ghosts<MergeState>(PeakRecord(sizeof(MergeState)), 1, own, ghost, {flag}, 1))
      anywhere += f.alive;
    return anywhere;
  });
}

}  // namespace orvane
