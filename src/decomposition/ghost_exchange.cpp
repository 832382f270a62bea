#include "decomposition/ghost_exchange.hpp"

#include <mpi.h>

#include <cstdio>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/grid_batches.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

constexpr int exchange_tag = 101;

// The exchange buffer of a list for each value type: the integer one holds one value per cell,
// the real one up to max_exchange_columns.
static double* buffer(Communicator& c, double*) { return c.u.data(); }
static std::int32_t* buffer(Communicator& c, std::int32_t*) { return c.f.data(); }
static MPI_Datatype mpi_type(double*) { return MPI_DOUBLE; }
static MPI_Datatype mpi_type(std::int32_t*) { return MPI_INT; }

namespace {

// The per-cell values one exchange moves: `n` columns, column k's value of cell c at
// column[k][c - 1]. In a buffer, column k of cell position ind of grid i of a list of ngrid
// grids is element (k * twotondim + ind - 1) * ngrid + i - 1.
template <typename T>
struct CellColumns {
  T* column[max_exchange_columns];
  int n;
};

template <typename T>
CellColumns<T> single_column(FArray<T, 1>& xx) {
  return {{xx.at(1)}, 1};
}

// Whether copying the cells of the lists' grids is worth a parallel region: fewer than a few
// batches of grids are copied by the calling thread alone (on one process there are none).
// Unread where the program is built without threads.
[[maybe_unused]] bool threads_pay(FArray<Communicator, 2>& lists, int ilevel) {
  std::int64_t ngrid = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) ngrid += lists(icpu, ilevel).ngrid;
  return ngrid > 4 * nvector;
}

// Copies between the cells of the lists' grids and their buffers, one (column, cell position)
// per iteration of a parallel loop: the iterations write disjoint buffer rows and disjoint
// cells. Unpacking with Add adds each list's values in increasing process order.
template <typename T>
void pack(const CellColumns<T>& xx, FArray<Communicator, 2>& lists, int ilevel) {
  const int rows = xx.n * twotondim;
#pragma omp parallel for schedule(static) if (threads_pay(lists, ilevel))
  for (int row = 0; row < rows; ++row) {
    const T* column = xx.column[row / twotondim];
    const int ind = row % twotondim + 1;
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      Communicator& c = lists(icpu, ilevel);
      T* buf = buffer(c, static_cast<T*>(nullptr)) + static_cast<std::int64_t>(row) * c.ngrid;
      for (std::int32_t i = 1; i <= c.ngrid; ++i) buf[i - 1] = column[cell_index(ind, c.igrid(i)) - 1];
    }
  }
}

template <typename T, bool Add>
void unpack(const CellColumns<T>& xx, FArray<Communicator, 2>& lists, int ilevel) {
  const int rows = xx.n * twotondim;
#pragma omp parallel for schedule(static) if (threads_pay(lists, ilevel))
  for (int row = 0; row < rows; ++row) {
    T* column = xx.column[row / twotondim];
    const int ind = row % twotondim + 1;
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      Communicator& c = lists(icpu, ilevel);
      const T* buf =
          buffer(c, static_cast<T*>(nullptr)) + static_cast<std::int64_t>(row) * c.ngrid;
      for (std::int32_t i = 1; i <= c.ngrid; ++i) {
        T& cell = column[cell_index(ind, c.igrid(i)) - 1];
        if (Add)
          cell = cell + buf[i - 1];
        else
          cell = buf[i - 1];
      }
    }
  }
}

// Posts one non-blocking message per non-empty list, in process order.
template <typename T>
void post(FArray<Communicator, 2>& lists, int ilevel, int ncolumns, bool receive,
          std::vector<MPI_Request>& requests, int tag = exchange_tag) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = lists(icpu, ilevel);
    if (c.ngrid == 0) continue;
    T* buf = buffer(c, static_cast<T*>(nullptr));
    const int count = ncolumns * twotondim * c.ngrid;
    MPI_Request r;
    if (receive)
      MPI_Irecv(buf, count, mpi_type(buf), icpu - 1, tag, MPI_COMM_WORLD, &r);
    else
      MPI_Isend(buf, count, mpi_type(buf), icpu - 1, tag, MPI_COMM_WORLD, &r);
    requests.push_back(r);
  }
}

void wait_all(std::vector<MPI_Request>& requests) {
  if (!requests.empty())
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

// The forward exchange of levels finest down to coarsest (one level when they are equal). With
// several levels, every level's messages are in flight together, each level under a tag of its
// own, and the exchange waits once: levels hold disjoint cells, so the values are those of one
// exchange per level.
template <typename T>
void virtual_fine(const CellColumns<T>& xx, int finest, int coarsest) {
  std::vector<int> levels;
  for (int l = finest; l >= coarsest; --l)
    if (level_stats(1, l) != 0) levels.push_back(l);
  const auto tag = [&](int l) { return finest == coarsest ? exchange_tag : exchange_tag + l; };
  std::vector<MPI_Request> receives, sends;
  for (int l : levels) {
    if (verbose) std::printf("   Entering make_virtual_fine for level %s\n", fmt_i(l, 2).c_str());
    post<T>(reception, l, xx.n, true, receives, tag(l));
  }
  for (int l : levels) {
    pack(xx, emission, l);
    post<T>(emission, l, xx.n, false, sends, tag(l));
  }
  wait_all(receives);
  for (int l : levels) unpack<T, false>(xx, reception, l);
  wait_all(sends);
}

// Levels 1 to 3 hold few grids per process; their exchange runs with blocking messages, each
// holder sending only after the owner's (empty) ready message. Finer levels use non-blocking
// messages. Both add the contributions in increasing order of the holders' process numbers.
template <typename T>
void virtual_reverse(const CellColumns<T>& xx, int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose)
    std::printf("   Entering make_virtual_reverse for level %s\n", fmt_i(ilevel, 2).c_str());
  if (ilevel <= 3) {
    pack(xx, reception, ilevel);
    auto owner_side = [&](int q) {
      Communicator& c = emission(q, ilevel);
      if (c.ngrid == 0) return;
      T* buf = buffer(c, static_cast<T*>(nullptr));
      MPI_Send(nullptr, 0, MPI_INT, q - 1, exchange_tag, MPI_COMM_WORLD);
      MPI_Recv(buf, xx.n * twotondim * c.ngrid, mpi_type(buf), q - 1, exchange_tag,
               MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    };
    for (int q = 1; q < myid; ++q) owner_side(q);
    for (int q = 1; q <= ncpu; ++q) {
      Communicator& c = reception(q, ilevel);
      if (c.ngrid == 0) continue;
      T* buf = buffer(c, static_cast<T*>(nullptr));
      MPI_Recv(nullptr, 0, MPI_INT, q - 1, exchange_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Send(buf, xx.n * twotondim * c.ngrid, mpi_type(buf), q - 1, exchange_tag,
               MPI_COMM_WORLD);
    }
    for (int q = myid + 1; q <= ncpu; ++q) owner_side(q);
    unpack<T, true>(xx, emission, ilevel);
  } else {
    std::vector<MPI_Request> receives, sends;
    post<T>(emission, ilevel, xx.n, true, receives);
    pack(xx, reception, ilevel);
    post<T>(reception, ilevel, xx.n, false, sends);
    wait_all(receives);
    unpack<T, true>(xx, emission, ilevel);
    wait_all(sends);
  }
}

// Columns first..last of a per-cell table.
CellColumns<double> table_columns(FArray<double, 2>& a, int first, int last) {
  if (last - first + 1 > max_exchange_columns) {
    std::printf(" Error: an exchange of %d columns, more than the %d its buffers hold\n",
                last - first + 1, max_exchange_columns);
    clean_stop();
  }
  CellColumns<double> xx{{}, last - first + 1};
  for (int k = 0; k < xx.n; ++k) xx.column[k] = a.at(1, first + k);
  return xx;
}

}  // namespace

void make_virtual_fine_dp(FArray<double, 1>& xx, int ilevel) {
  virtual_fine(single_column(xx), ilevel, ilevel);
}
void make_virtual_fine_int(FArray<std::int32_t, 1>& xx, int ilevel) {
  virtual_fine(single_column(xx), ilevel, ilevel);
}
void make_virtual_fine_int_levels(FArray<std::int32_t, 1>& xx, int coarsest, int finest) {
  virtual_fine(single_column(xx), finest, coarsest);
}
void make_virtual_fine_columns(FArray<double, 2>& a, int first, int last, int ilevel) {
  virtual_fine(table_columns(a, first, last), ilevel, ilevel);
}

void make_virtual_reverse_dp(FArray<double, 1>& xx, int ilevel) {
  virtual_reverse(single_column(xx), ilevel);
}
void make_virtual_reverse_int(FArray<std::int32_t, 1>& xx, int ilevel) {
  virtual_reverse(single_column(xx), ilevel);
}
void make_virtual_reverse_columns(FArray<double, 2>& a, int first, int last, int ilevel) {
  virtual_reverse(table_columns(a, first, last), ilevel);
}

// The base cells of the box, z slowest and x fastest.
static std::vector<std::int32_t> box_cells() {
  std::vector<std::int32_t> cells;
  for (int iz = coarse_kmin; iz <= coarse_kmax; ++iz)
    for (int iy = coarse_jmin; iy <= coarse_jmax; ++iy)
      for (int ix = coarse_imin; ix <= coarse_imax; ++ix)
        cells.push_back(1 + ix + iy * nx + iz * nx * ny);
  return cells;
}

void make_virtual_coarse_int(FArray<std::int32_t, 1>& xx) {
  const std::vector<std::int32_t> cells = box_cells();
  const int n = static_cast<int>(cells.size());
  std::vector<std::int32_t> send(cells.size(), 0), received(cells.size(), 0);
#pragma omp parallel for schedule(static)
  for (int m = 0; m < n; ++m)
    if (cpu_map(cells[m]) == myid) send[m] = xx(cells[m]);
  MPI_Allreduce(send.data(), received.data(), n, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
#pragma omp parallel for schedule(static)
  for (int m = 0; m < n; ++m) xx(cells[m]) = received[m];
}

// Fills a list's grid indexes by walking `n` grids of a linked list from `head`.
static void fill_from_list(Communicator& c, std::int32_t head, std::int32_t n) {
  c.ngrid = n;
  c.igrid.deallocate();
  if (n == 0) return;
  c.igrid.allocate1({n}, "igrid");
  std::int32_t g = head;
  for (std::int32_t i = 1; i <= n; ++i) {
    c.igrid(i) = g;
    g = grid_next(g);
  }
}

static void release(Communicator& c) {
  c.ngrid = 0;
  c.igrid.deallocate();
  c.u.deallocate();
  c.f.deallocate();
}

// A grid index received from another process must name a grid slot of this process.
static void check_received_grids(const Communicator& c, int from, int ilevel) {
  for (std::int32_t i = 1; i <= c.ngrid; ++i) {
    const std::int32_t g = c.igrid(i);
    if (g < 1 || g > ngridmax || father(g) == 0 || cpu_map(father(g)) != myid) {
      std::printf(" Error in build_comm: process %d sent grid %d for level %d, which is not a grid "
                  "of process %d\n", from, g, ilevel, myid);
      clean_stop();
    }
  }
}

void build_comm(int ilevel) {
  if (verbose) std::printf("   Entering build_comm for level %s\n", fmt_i(ilevel, 2).c_str());

  // flag2 of every father cell := the index of its son grid on the cell's owner.
  if (ilevel == 1) {
    for (std::int32_t c : box_cells()) flag2(c) = cpu_map(c) == myid ? son(c) : 0;
    make_virtual_coarse_int(flag2);
  } else {
    auto mark = [](const Communicator& list) {
      for_each_batch(list, [](const BatchVector<std::int32_t>& ind_grid, int n) {
        for (int ind = 1; ind <= twotondim; ++ind)
          for (int i = 1; i <= n; ++i) {
            const std::int32_t c = cell_index(ind, ind_grid(i));
            flag2(c) = cpu_map(c) == myid ? son(c) : 0;
          }
      });
    };
    mark(active(ilevel - 1));
    for (int icpu = 1; icpu <= ncpu; ++icpu) mark(reception(icpu, ilevel - 1));
    make_virtual_reverse_int(flag2, ilevel - 1);
    make_virtual_fine_int(flag2, ilevel - 1);
  }

  fill_from_list(active(ilevel), level_head(myid, ilevel), level_count(myid, ilevel));
  if (mg_lookup.allocated())
    for (std::int32_t i = 1; i <= active(ilevel).ngrid; ++i) mg_lookup(active(ilevel).igrid(i)) = 0;
  for (int ib = 1; ib <= nboundary; ++ib)
    fill_from_list(bnd_grids(ib, ilevel), bnd_head(ib, ilevel), bnd_count(ib, ilevel));

  std::vector<int> send_count(ncpu, 0), receive_count(ncpu, 0);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    release(emission(icpu, ilevel));
    release(reception(icpu, ilevel));
    Communicator& r = reception(icpu, ilevel);
    fill_from_list(r, level_head(icpu, ilevel), icpu == myid ? 0 : level_count(icpu, ilevel));
    if (r.ngrid > 0) {
      r.f.allocate1({r.ngrid}, "f");
      for (std::int32_t i = 1; i <= r.ngrid; ++i) r.f(i) = flag2(father(r.igrid(i)));
      if (mg_lookup.allocated())
        for (std::int32_t i = 1; i <= r.ngrid; ++i) mg_lookup(r.igrid(i)) = -r.f(i);
    }
    send_count[icpu - 1] = r.ngrid;
  }
  MPI_Alltoall(send_count.data(), 1, MPI_INT, receive_count.data(), 1, MPI_INT, MPI_COMM_WORLD);

  std::vector<MPI_Request> receives, sends;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& e = emission(icpu, ilevel);
    e.ngrid = receive_count[icpu - 1];
    if (e.ngrid == 0) continue;
    e.igrid.allocate1({e.ngrid}, "igrid");
    MPI_Request req;
    MPI_Irecv(e.igrid.data(), e.ngrid, MPI_INT, icpu - 1, exchange_tag, MPI_COMM_WORLD, &req);
    receives.push_back(req);
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& r = reception(icpu, ilevel);
    if (r.ngrid == 0) continue;
    MPI_Request req;
    MPI_Isend(r.f.data(), r.ngrid, MPI_INT, icpu - 1, exchange_tag, MPI_COMM_WORLD, &req);
    sends.push_back(req);
  }
  wait_all(sends);
  wait_all(receives);

  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& e = emission(icpu, ilevel);
    Communicator& r = reception(icpu, ilevel);
    check_received_grids(e, icpu, ilevel);
    r.f.deallocate();
    for (Communicator* c : {&e, &r})
      if (c->ngrid > 0) {
        c->u.allocate1({max_exchange_columns * twotondim * c->ngrid}, "u");
        c->f.allocate1({twotondim * c->ngrid}, "f");
      }
  }
}

}  // namespace orvane
