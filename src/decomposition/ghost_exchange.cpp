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

// The exchange buffer of a list for each value type.
static double* buffer(Communicator& c, double*) { return c.u.data(); }
static std::int32_t* buffer(Communicator& c, std::int32_t*) { return c.f.data(); }
static MPI_Datatype mpi_type(double*) { return MPI_DOUBLE; }
static MPI_Datatype mpi_type(std::int32_t*) { return MPI_INT; }

// Copies between the cells of a list's grids and its buffer, one cell position per iteration of
// a parallel loop (positions write disjoint buffer rows and disjoint cells).
template <typename T>
static void pack(FArray<T, 1>& xx, FArray<Communicator, 2>& lists, int ilevel) {
#pragma omp parallel for schedule(static)
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      Communicator& c = lists(icpu, ilevel);
      T* buf = buffer(c, static_cast<T*>(nullptr));
      for (std::int32_t i = 1; i <= c.ngrid; ++i)
        buf[(ind - 1) * c.ngrid + i - 1] = xx(cell_index(ind, c.igrid(i)));
    }
}

template <typename T, bool Add>
static void unpack(FArray<T, 1>& xx, FArray<Communicator, 2>& lists, int ilevel) {
#pragma omp parallel for schedule(static)
  for (int ind = 1; ind <= twotondim; ++ind)
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      Communicator& c = lists(icpu, ilevel);
      const T* buf = buffer(c, static_cast<T*>(nullptr));
      for (std::int32_t i = 1; i <= c.ngrid; ++i) {
        T& cell = xx(cell_index(ind, c.igrid(i)));
        if (Add)
          cell = cell + buf[(ind - 1) * c.ngrid + i - 1];
        else
          cell = buf[(ind - 1) * c.ngrid + i - 1];
      }
    }
}

// Posts one non-blocking message per non-empty list, in process order.
template <typename T>
static void post(FArray<Communicator, 2>& lists, int ilevel, bool receive,
                 std::vector<MPI_Request>& requests) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Communicator& c = lists(icpu, ilevel);
    if (c.ngrid == 0) continue;
    T* buf = buffer(c, static_cast<T*>(nullptr));
    MPI_Request r;
    if (receive)
      MPI_Irecv(buf, twotondim * c.ngrid, mpi_type(buf), icpu - 1, exchange_tag, MPI_COMM_WORLD, &r);
    else
      MPI_Isend(buf, twotondim * c.ngrid, mpi_type(buf), icpu - 1, exchange_tag, MPI_COMM_WORLD, &r);
    requests.push_back(r);
  }
}

static void wait_all(std::vector<MPI_Request>& requests) {
  if (!requests.empty())
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

template <typename T>
static void virtual_fine(FArray<T, 1>& xx, int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering make_virtual_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  std::vector<MPI_Request> receives, sends;
  post<T>(reception, ilevel, true, receives);
  pack(xx, emission, ilevel);
  post<T>(emission, ilevel, false, sends);
  wait_all(receives);
  unpack<T, false>(xx, reception, ilevel);
  wait_all(sends);
}

void make_virtual_fine_dp(FArray<double, 1>& xx, int ilevel) { virtual_fine(xx, ilevel); }
void make_virtual_fine_int(FArray<std::int32_t, 1>& xx, int ilevel) { virtual_fine(xx, ilevel); }

// Levels 1 to 3 hold few grids per process; their exchange runs with blocking messages, each
// holder sending only after the owner's (empty) ready message. Finer levels use non-blocking
// messages. Both add the contributions in increasing order of the holders' process numbers.
template <typename T>
static void virtual_reverse(FArray<T, 1>& xx, int ilevel) {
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
      MPI_Recv(buf, twotondim * c.ngrid, mpi_type(buf), q - 1, exchange_tag, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
    };
    for (int q = 1; q < myid; ++q) owner_side(q);
    for (int q = 1; q <= ncpu; ++q) {
      Communicator& c = reception(q, ilevel);
      if (c.ngrid == 0) continue;
      T* buf = buffer(c, static_cast<T*>(nullptr));
      MPI_Recv(nullptr, 0, MPI_INT, q - 1, exchange_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      MPI_Send(buf, twotondim * c.ngrid, mpi_type(buf), q - 1, exchange_tag, MPI_COMM_WORLD);
    }
    for (int q = myid + 1; q <= ncpu; ++q) owner_side(q);
    unpack<T, true>(xx, emission, ilevel);
  } else {
    std::vector<MPI_Request> receives, sends;
    post<T>(emission, ilevel, true, receives);
    pack(xx, reception, ilevel);
    post<T>(reception, ilevel, false, sends);
    wait_all(receives);
    unpack<T, true>(xx, emission, ilevel);
    wait_all(sends);
  }
}

void make_virtual_reverse_dp(FArray<double, 1>& xx, int ilevel) { virtual_reverse(xx, ilevel); }
void make_virtual_reverse_int(FArray<std::int32_t, 1>& xx, int ilevel) { virtual_reverse(xx, ilevel); }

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
        c->u.allocate1({twotondim * c->ngrid}, "u");
        c->f.allocate1({twotondim * c->ngrid}, "f");
      }
  }
}

}  // namespace orvane
