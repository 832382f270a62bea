// The exchanges of one column of a coarse multigrid level: one message of 8*ngrid values per
// neighbouring process and direction, received into and sent from the lists themselves.
#include <mpi.h>

#include <cstdint>
#include <vector>

#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "poisson/multigrid_hierarchy.hpp"

namespace orvane {

namespace {

constexpr int mg_exchange_tag = 101;

void post(double* buf, std::int32_t ngrid, int icpu, bool receive, std::vector<MPI_Request>& r) {
  r.emplace_back();
  if (receive)
    MPI_Irecv(buf, 8 * ngrid, MPI_DOUBLE, icpu - 1, mg_exchange_tag, MPI_COMM_WORLD, &r.back());
  else
    MPI_Isend(buf, 8 * ngrid, MPI_DOUBLE, icpu - 1, mg_exchange_tag, MPI_COMM_WORLD, &r.back());
}

void wait_all(std::vector<MPI_Request>& r) {
  if (!r.empty()) MPI_Waitall(static_cast<int>(r.size()), r.data(), MPI_STATUSES_IGNORE);
}

// Whether the emission lists of level l are long enough to share among the threads.
[[maybe_unused]] bool emission_pays(int l) {
  std::int64_t n = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) n += mg_emission(icpu, l).ngrid;
  return n > 4 * nvector;
}

// For every emission list and cell position, each thread one block of its entries: with Add
// the received values are added into the own column, otherwise the own column is gathered.
// Threads meet after each (process, position) pass so that the additions of different
// processes into one own entry are made in process order.
template <bool Add>
void own_to_emission(int ivar, int l) {
  CommunicatorMg& own = mg_grids(myid, l);
  const std::int64_t n_own = own.ngrid;
#pragma omp parallel if (emission_pays(l))
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& e = mg_emission(icpu, l);
    const std::int64_t n_e = e.ngrid;
    if (n_e == 0) continue;
    std::int64_t first, last;
    thread_block(n_e, first, last);
    for (int ind = 1; ind <= 8; ++ind) {
      for (std::int64_t i = first; i <= last; ++i) {
        double& mine = own.u((ind - 1) * n_own + e.igrid(i), ivar);
        double& buf = e.u((ind - 1) * n_e + i, 1);
        if (Add)
          mine += buf;
        else
          buf = mine;
      }
      if (Add) {
#pragma omp barrier
      }
    }
  }
}

}  // namespace

void make_virtual_mg_dp(int ivar, int l) {
  std::vector<MPI_Request> receives, sends;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& g = mg_grids(icpu, l);
    if (icpu != myid && g.ngrid > 0) post(g.u.at(1, ivar), g.ngrid, icpu, true, receives);
  }
  own_to_emission<false>(ivar, l);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& e = mg_emission(icpu, l);
    if (e.ngrid > 0) post(e.u.at(1, 1), e.ngrid, icpu, false, sends);
  }
  wait_all(receives);
  wait_all(sends);
}

void make_reverse_mg_dp(int ivar, int l) {
  std::vector<MPI_Request> receives, sends;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& e = mg_emission(icpu, l);
    if (e.ngrid > 0) post(e.u.at(1, 1), e.ngrid, icpu, true, receives);
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    CommunicatorMg& g = mg_grids(icpu, l);
    if (icpu != myid && g.ngrid > 0) post(g.u.at(1, ivar), g.ngrid, icpu, false, sends);
  }
  wait_all(receives);
  own_to_emission<true>(ivar, l);
  wait_all(sends);
}

}  // namespace orvane
