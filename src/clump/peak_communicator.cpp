#include "clump/peak_communicator.hpp"

#include <mpi.h>

#include <algorithm>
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

// Position in the send-side layout of every ghost slot npeaks+1..hfree-1 (element s-npeaks-1):
// the k-th ghost of owner p, in slot order, sits at peak_send_off(p) + k - 1.
static std::vector<std::int32_t> ghost_positions() {
  std::vector<std::int32_t> next(static_cast<std::size_t>(ncpu));
  for (int p = 1; p <= ncpu; ++p) next[static_cast<std::size_t>(p - 1)] = peak_send_off(p);
  std::vector<std::int32_t> position(static_cast<std::size_t>(hfree - npeaks - 1));
  for (std::int32_t s = npeaks + 1; s < hfree; ++s)
    position[static_cast<std::size_t>(s - npeaks - 1)] =
        next[static_cast<std::size_t>(get_local_peak_cpu(s) - 1)]++;
  return position;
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

void build_peak_communicator() {
  peak_send_cnt.fill(0);
  peak_recv_cnt.fill(0);
  for (std::int32_t s = npeaks + 1; s < hfree; ++s) ++peak_send_cnt(get_local_peak_cpu(s));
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
  const std::vector<std::int32_t> position = ghost_positions();
  for (std::int32_t s = npeaks + 1; s < hfree; ++s)
    peak_send_id(position[static_cast<std::size_t>(s - npeaks - 1)] + 1) = ghost_peak_id(s);
  MPI_Alltoallv(peak_send_id.data(), peak_send_cnt.data(), peak_send_off.data(), MPI_INT,
                peak_recv_id.data(), peak_recv_cnt.data(), peak_recv_off.data(), MPI_INT,
                MPI_COMM_WORLD);
  peak_comm_hfree = hfree;
}

// The ghost values of `array`, packed in the send-side layout.
template <typename T>
static std::vector<T> pack_ghosts(const FArray<T, 1>& array,
                                  const std::vector<std::int32_t>& position) {
  std::vector<T> buffer(static_cast<std::size_t>(peak_send_tot));
  for (std::int32_t s = npeaks + 1; s < hfree; ++s)
    buffer[static_cast<std::size_t>(position[static_cast<std::size_t>(s - npeaks - 1)])] =
        array(s);
  return buffer;
}

// Ghost values to their owners: receive-side element i belongs to own peak
// peak_recv_id(i) - first_peak_id_per_cpu(myid).
template <typename T>
static std::vector<T> send_to_owners(const std::vector<T>& ghost_values) {
  std::vector<T> received(static_cast<std::size_t>(peak_recv_tot));
  MPI_Alltoallv(ghost_values.data(), peak_send_cnt.data(), peak_send_off.data(), mpi_type<T>(),
                received.data(), peak_recv_cnt.data(), peak_recv_off.data(), mpi_type<T>(),
                MPI_COMM_WORLD);
  return received;
}

static std::int32_t own_index(std::int32_t i) {
  return peak_recv_id(i) - first_peak_id_per_cpu(myid);
}

template <typename T>
static void virtual_peak(FArray<T, 1>& array, const std::string& action, const char* routine) {
  check_communicator(routine);
  const std::vector<T> received = send_to_owners(pack_ghosts(array, ghost_positions()));
  const std::string kind = action.substr(0, 3);
  for (std::int32_t i = 1; i <= peak_recv_tot; ++i) {
    T& own = array(own_index(i));
    const T value = received[static_cast<std::size_t>(i - 1)];
    if (kind == "max")
      own = std::max(own, value);
    else if (kind == "min")
      own = std::min(own, value);
    else if (kind == "sum")
      own += value;
  }
}

template <typename T>
static void boundary_peak(FArray<T, 1>& array, const char* routine) {
  check_communicator(routine);
  std::vector<T> own_values(static_cast<std::size_t>(peak_recv_tot));
  for (std::int32_t i = 1; i <= peak_recv_tot; ++i)
    own_values[static_cast<std::size_t>(i - 1)] = array(own_index(i));
  std::vector<T> received(static_cast<std::size_t>(peak_send_tot));
  MPI_Alltoallv(own_values.data(), peak_recv_cnt.data(), peak_recv_off.data(), mpi_type<T>(),
                received.data(), peak_send_cnt.data(), peak_send_off.data(), mpi_type<T>(),
                MPI_COMM_WORLD);
  const std::vector<std::int32_t> position = ghost_positions();
  for (std::int32_t s = npeaks + 1; s < hfree; ++s)
    array(s) = received[static_cast<std::size_t>(position[static_cast<std::size_t>(s - npeaks - 1)])];
}

void virtual_peak_int(FArray<std::int32_t, 1>& array, const std::string& action) {
  virtual_peak(array, action, "virtual_peak_int");
}
void virtual_peak_dp(FArray<double, 1>& array, const std::string& action) {
  virtual_peak(array, action, "virtual_peak_dp");
}
void boundary_peak_int(FArray<std::int32_t, 1>& array) { boundary_peak(array, "boundary_peak_int"); }
void boundary_peak_dp(FArray<double, 1>& array) { boundary_peak(array, "boundary_peak_dp"); }

// Column k of a per-peak table through an exchange of a one-column copy.
template <typename Exchange>
static void exchange_column(FArray<double, 2>& table, int k, Exchange exchange) {
  FArray<double, 1> column;
  const std::int32_t n = static_cast<std::int32_t>(table.extent(1));
  column.allocate1({n}, table.name());
  for (std::int32_t i = 1; i <= n; ++i) column(i) = table(i, k);
  exchange(column);
  for (std::int32_t i = 1; i <= n; ++i) table(i, k) = column(i);
}

void virtual_peak_column_dp(FArray<double, 2>& table, int k, const std::string& action) {
  exchange_column(table, k, [&](FArray<double, 1>& c) { virtual_peak_dp(c, action); });
}
void boundary_peak_column_dp(FArray<double, 2>& table, int k) {
  exchange_column(table, k, [](FArray<double, 1>& c) { boundary_peak_dp(c); });
}

void virtual_saddle_max() {
  check_communicator("virtual_saddle_max");
  SPARSE_MAT& mat = peak_saddle_mat;
  const std::vector<std::int32_t> position = ghost_positions();
  const std::vector<double> value = send_to_owners(pack_ghosts(mat.row_max, position));
  const std::vector<std::int32_t> partner = send_to_owners(pack_ghosts(mat.row_max_col, position));
  // The loop may add ghosts and so grow the table: rows are addressed afresh every time.
  for (std::int32_t i = 1; i <= peak_recv_tot; ++i) {
    const std::int32_t l = own_index(i);
    const std::size_t k = static_cast<std::size_t>(i - 1);
    if (mat.row_max(l) < value[k]) {
      mat.row_max(l) = value[k];
      mat.row_max_col(l) = partner[k];
      get_local_peak_id(partner[k]);
    }
  }
}

}  // namespace orvane
