// The hierarchy build: step A collects the grids around the father cells of the input grids
// (own ones become members, others are requested from their owners), step B tells the owners,
// who make them members too, step C asks the owners of the grids around every own member's
// father cell whether those are members, and step D returns the answers, after which every
// process knows its ghost copies, in the order its peers list them for sending.
#include "poisson/multigrid_hierarchy.hpp"
#include "poisson/multigrid_kernels.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/nbors_utils.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

namespace {

constexpr int hierarchy_tag = 777;

using PerProcess = std::vector<std::vector<std::int32_t>>;  // index 0..ncpu-1

// Level of a grid slot: one more than the number of steps to a base cell.
int grid_level(std::int32_t g) {
  int level = 1;
  for (std::int32_t f = father(g); f > ncoarse;) {
    const int k = (f - ncoarse - 1) / ngridmax + 1;
    f = father(f - ncoarse - (k - 1) * ngridmax);
    ++level;
  }
  return level;
}

// A grid number another process sent must name an own grid of level l here.
void check_peer_grid(std::int32_t g, int from, int l) {
  if (g >= 1 && g <= ngridmax && father(g) > 0 && cpu_map(father(g)) == myid && grid_level(g) == l)
    return;
  std::printf(" Error in build_parent_comms_mg: process %d named grid %d of level %d, which is "
              "not a grid of process %d\n",
              from, g, l, myid);
  clean_stop();
}

// Counts, then the lists, one message per pair of processes with something to say: sends the
// lists `out` and returns the lists received.
PerProcess exchange_lists(const PerProcess& out) {
  std::vector<int> send_count(ncpu), receive_count(ncpu);
  for (int c = 0; c < ncpu; ++c) send_count[c] = static_cast<int>(out[c].size());
  MPI_Alltoall(send_count.data(), 1, MPI_INT, receive_count.data(), 1, MPI_INT, MPI_COMM_WORLD);
  PerProcess in(ncpu);
  std::vector<MPI_Request> requests;
  for (int c = 0; c < ncpu; ++c) {
    if (receive_count[c] < 0) {
      std::printf(" Error in build_parent_comms_mg: process %d announced %d grids\n", c + 1,
                  receive_count[c]);
      clean_stop();
    }
    if (receive_count[c] == 0) continue;
    in[c].resize(receive_count[c]);
    requests.emplace_back();
    MPI_Irecv(in[c].data(), receive_count[c], MPI_INT, c, hierarchy_tag, MPI_COMM_WORLD,
              &requests.back());
  }
  std::vector<MPI_Request> sends;
  for (int c = 0; c < ncpu; ++c) {
    if (out[c].empty()) continue;
    sends.emplace_back();
    MPI_Isend(out[c].data(), send_count[c], MPI_INT, c, hierarchy_tag, MPI_COMM_WORLD,
              &sends.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(static_cast<int>(sends.size()), sends.data(), MPI_STATUSES_IGNORE);
  return in;
}

// Answers of the same lengths as `back_into`, received into it while `answers` go out.
void return_answers(const PerProcess& answers, PerProcess& back_into) {
  std::vector<MPI_Request> requests;
  for (int c = 0; c < ncpu; ++c) {
    if (back_into[c].empty()) continue;
    requests.emplace_back();
    MPI_Irecv(back_into[c].data(), static_cast<int>(back_into[c].size()), MPI_INT, c,
              hierarchy_tag, MPI_COMM_WORLD, &requests.back());
  }
  std::vector<MPI_Request> sends;
  for (int c = 0; c < ncpu; ++c) {
    if (answers[c].empty()) continue;
    sends.emplace_back();
    MPI_Isend(answers[c].data(), static_cast<int>(answers[c].size()), MPI_INT, c, hierarchy_tag,
              MPI_COMM_WORLD, &sends.back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  MPI_Waitall(static_cast<int>(sends.size()), sends.data(), MPI_STATUSES_IGNORE);
}

void allocate_list(CommunicatorMg& list, std::int32_t n) {
  list.ngrid = n;
  if (n == 0) return;
  list.igrid.allocate1({n}, "igrid");
  list.u.allocate1({8 * n, 4}, "u");
  list.f.allocate1({8 * n, 1}, "f");
}

// The father cells of batches of nvector grids of a list: visit(fathers, n, first) with the
// batch's grids first+1..first+n.
template <typename Grid, typename Visit>
void for_father_batches(std::int32_t ngrid, Grid grid, Visit visit) {
  BatchVector<std::int32_t> fathers;
  for (std::int32_t start = 0; start < ngrid; start += nvector) {
    const int n = static_cast<int>(std::min<std::int32_t>(nvector, ngrid - start));
    for (int i = 1; i <= n; ++i) fathers(i) = father(grid(start + i));
    visit(fathers, n);
  }
}

template <typename Grid>
void build_level(std::int32_t ngrid, Grid grid, int ifine) {
  const int l = ifine - 1;
  std::vector<std::int32_t> own;
  std::vector<std::int32_t> first_requests, second_requests;
  PerProcess asked_first(ncpu), asked_second(ncpu);

  // A. The grids of level l around the father cells of the input grids.
  for_father_batches(ngrid, grid, [&](const BatchVector<std::int32_t>& fathers, int n) {
    Cube8 grids;
    get3cubefather_grids(fathers, grids, n, ifine);
    for (int k = 1; k <= 8; ++k)
      for (int i = 1; i <= n; ++i) {
        const std::int32_t g = grids(i, k);
        if (g == 0 || mg_lookup(g) >= 1) continue;
        const std::int32_t c = cpu_map(father(g));
        if (c == 0) continue;
        if (c == myid) {
          own.push_back(g);
          mg_lookup(g) = static_cast<std::int32_t>(own.size());
        } else {
          // Marked as requested: plus its number at the owner.
          mg_lookup(g) = -mg_lookup(g);
          first_requests.push_back(g);
          asked_first[c - 1].push_back(mg_lookup(g));
        }
      }
  });

  // B. The owners make the requested grids members.
  const PerProcess wanted = exchange_lists(asked_first);
  for (int c = 0; c < ncpu; ++c)
    for (std::int32_t g : wanted[c]) {
      check_peer_grid(g, c + 1, l);
      if (mg_lookup(g) < 1) {
        own.push_back(g);
        mg_lookup(g) = static_cast<std::int32_t>(own.size());
      }
    }
  CommunicatorMg& mine = mg_grids(myid, l);
  allocate_list(mine, static_cast<std::int32_t>(own.size()));
  for (std::int32_t i = 1; i <= mine.ngrid; ++i) mine.igrid(i) = own[i - 1];

  // C. Which grids owned elsewhere around the own members' father cells are members there.
  for_father_batches(mine.ngrid, [&](std::int32_t i) { return mine.igrid(i); },
                     [&](const BatchVector<std::int32_t>& fathers, int n) {
                       Cube27 cells;
                       get3cubefather(fathers, cells, n, l);
                       for (int m = 1; m <= 27; ++m)
                         for (int i = 1; i <= n; ++i) {
                           const std::int32_t k = cells(i, m);
                           if (k == 0) continue;
                           const std::int32_t c = cpu_map(k);
                           const std::int32_t g = son(k);
                           if (c == 0 || c == myid || g == 0 || mg_lookup(g) >= 1) continue;
                           second_requests.push_back(g);
                           asked_second[c - 1].push_back(-mg_lookup(g));
                           // Listed once: marked until the questions are out.
                           mg_lookup(g) = -mg_lookup(g);
                         }
                     });
  PerProcess answers = exchange_lists(asked_second);
  for (std::int32_t g : second_requests) mg_lookup(g) = -std::abs(mg_lookup(g));
  for (int c = 0; c < ncpu; ++c) {
    if (c + 1 == myid) continue;
    std::vector<std::int32_t> emitted;
    for (std::int32_t g : wanted[c]) emitted.push_back(mg_lookup(g));
    for (std::int32_t& g : answers[c]) {
      check_peer_grid(g, c + 1, l);
      g = mg_lookup(g);
      if (g >= 1) emitted.push_back(g);
    }
    CommunicatorMg& e = mg_emission(c + 1, l);
    allocate_list(e, static_cast<std::int32_t>(emitted.size()));
    for (std::int32_t i = 1; i <= e.ngrid; ++i) e.igrid(i) = emitted[i - 1];
  }

  // D. The answers go back; the ghost lists are filled in the order the owners emit.
  return_answers(answers, asked_second);
  for (int c = 0; c < ncpu; ++c) {
    if (c + 1 == myid) continue;
    std::int32_t n = static_cast<std::int32_t>(asked_first[c].size());
    for (std::int32_t a : asked_second[c]) n += a >= 1;
    allocate_list(mg_grids(c + 1, l), n);
  }
  std::vector<std::int32_t> next(ncpu, 0), answered(ncpu, 0);
  for (std::int32_t g : first_requests) {
    const std::int32_t c = cpu_map(father(g));
    const std::int32_t pos = ++next[c - 1];
    mg_grids(c, l).igrid(pos) = g;
    mg_owner_grid(g) = mg_lookup(g);
    mg_lookup(g) = pos;
  }
  for (std::int32_t g : second_requests) {
    const std::int32_t c = cpu_map(father(g));
    if (asked_second[c - 1][answered[c - 1]++] < 1) continue;
    const std::int32_t pos = ++next[c - 1];
    mg_grids(c, l).igrid(pos) = g;
    mg_owner_grid(g) = -mg_lookup(g);
    mg_lookup(g) = pos;
  }
}

}  // namespace

void build_parent_comms_mg(const Communicator& list, int ifine) {
  build_level(list.ngrid, [&](std::int32_t i) { return list.igrid(i); }, ifine);
}
void build_parent_comms_mg(const CommunicatorMg& list, int ifine) {
  build_level(list.ngrid, [&](std::int32_t i) { return list.igrid(i); }, ifine);
}

void fill_mg_column(int l, int col, double value) {
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& list = mg_grids(icpu, l);
    if (list.ngrid > 0)
      std::fill(list.u.at(1, col), list.u.at(1, col) + 8 * static_cast<std::int64_t>(list.ngrid), value);
  }
}

void cleanup_mg_level(int l) {
  release_multigrid_tables();  // they point into the lists freed here
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& list = mg_grids(icpu, l);
#pragma omp parallel for schedule(static) if (list.ngrid > nvector)
    for (std::int32_t i = 1; i <= list.ngrid; ++i) {
      const std::int32_t g = list.igrid(i);
      mg_lookup(g) = cpu_map(father(g)) == myid ? 0 : -mg_owner_grid(g);
    }
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu)
    for (CommunicatorMg* list : {&mg_grids(icpu, l), &mg_emission(icpu, l)}) {
      list->ngrid = 0;
      list->igrid.deallocate();
      list->u.deallocate();
      list->f.deallocate();
    }
}

}  // namespace orvane
