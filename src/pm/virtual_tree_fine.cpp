// Migration of particles between processes: every particle in a ghost grid of a level goes to
// the grid's owner. Rows are ordered by the ghost-grid list and within a grid by its particle
// list; each message pair (integers, then reals, tag 102) carries the rows in column order.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "cooling/cooling_parameters.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/gas_particles.hpp"
#include "pm/particle_list.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

constexpr int tag_particles = 102;

// Integer columns are 1 the grid's place in the ghost list, 2 level, 3 identity, 4 packed family
// code and, with MC_tracer, 5 the tracer's partner. Both ends compute the column counts from their
// own run settings and exchange row counts alone, so those settings must agree on all processes.
int int_columns() { return MC_tracer ? 5 : 4; }
// Column 8 carries tp and column 9 zp, so zp travels only in a run that also sends tp. With star,
// metal and gas_part_mode set, a row has 7 + 2 + 2 = 11 reals and the gas pair sits in columns 10
// and 11.
int star_columns() { return ((star || sink) ? 1 : 0) + ((star || sink) && metal ? 1 : 0); }
// Gas carried as particles brings its internal energy and mask value along.
int real_columns() { return 7 + star_columns() + (gas_part_mode ? 2 : 0); }

// Buffers of one process pair: n rows, column c of row r at (c-1)*n + r-1.
struct Rows {
  std::int32_t n = 0;
  std::vector<std::int32_t> f;
  std::vector<double> u;
  std::vector<std::int32_t> grid;  // receive side: the grid each row was linked to
  // Must precede any use of fp or up, because n is also the column stride. With n = 10, row 3 of
  // column 2 is element 1 * 10 + 2 = 12.
  void allocate(std::int32_t rows) {
    n = rows;
    grid.assign(static_cast<std::size_t>(rows), 0);
    f.assign(static_cast<std::size_t>(rows) * int_columns(), 0);
    u.assign(static_cast<std::size_t>(rows) * real_columns(), 0.0);
  }
  std::int32_t& fp(std::int32_t r, int c) { return f[static_cast<std::size_t>(c - 1) * n + r - 1]; }
  double& up(std::int32_t r, int c) { return u[static_cast<std::size_t>(c - 1) * n + r - 1]; }
};

// Packs np particles into rows, then unlinks and frees their slots.
void fill_comm(const BatchVector<std::int32_t>& ind_part, const BatchVector<std::int32_t>& ind_list,
               const BatchVector<std::int32_t>& ind_grid, int np, Rows& rows) {
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), r = ind_list(j);
    rows.fp(r, 2) = levelp(p);
    rows.fp(r, 3) = idp(p);
    rows.fp(r, 4) = part2int(typep(p));
    // The partner of a star tracer is a slot number, which means nothing on the receiver, so the
    // star's row in this message is sent instead. It is 0 when the star does not travel along.
    // Other particles send partp unchanged.
    if (MC_tracer) rows.fp(r, 5) = typep(p).family == FAM_TRACER_STAR ? itmpp(partp(p)) : partp(p);
    for (int d = 1; d <= 3; ++d) {
      rows.up(r, d) = xp(p, d);
      rows.up(r, 3 + d) = vp(p, d);
    }
    rows.up(r, 7) = mp(p);
    if (star || sink) {
      rows.up(r, 8) = tp(p);
      if (metal) rows.up(r, 9) = zp(p);
    }
    if (gas_part_mode) {
      rows.up(r, 8 + star_columns()) = gas_part_marker(p);
      rows.up(r, 9 + star_columns()) = gas_part_extra(p);
    }
  }
  BatchVector<bool> all;
  for (int j = 1; j <= np; ++j) all(j) = true;
  // Slots are unlinked from their grids before they are handed back, and only once the whole batch
  // has been copied, since a freed slot may be reused.
  remove_list(ind_part, ind_grid, all, np);
  add_free(ind_part, np);
}

[[noreturn]] void bad_row(int icpu, std::int32_t r, const std::string& what) {
  std::printf(" Error in virtual_tree_fine: row %d received from process %d %s\n", r, icpu, what.c_str());
  // Flushed first so that the message is not lost when the run stops.
  std::fflush(stdout);
  clean_stop();
}

// Checks rows first..first+np-1 from icpu before any is used.
void check_rows(Rows& rows, std::int32_t first, int np, int icpu, int ilevel) {
  // Column 1 indexes the emission list in empty_comm, so a number outside 1..ngrid would read a
  // grid that is not there. The check works on column 1 as received and must therefore run before
  // empty_comm overwrites it with slots.
  const std::int32_t ngrid = emission(icpu, ilevel).ngrid;
  for (std::int32_t r = first; r < first + np; ++r) {
    if (rows.fp(r, 1) < 1 || rows.fp(r, 1) > ngrid)
      bad_row(icpu, r, "names grid " + std::to_string(rows.fp(r, 1)) + " of a list of " + std::to_string(ngrid));
    if (rows.fp(r, 2) < 1 || rows.fp(r, 2) > nlevelmax)
      bad_row(icpu, r, "holds level " + std::to_string(rows.fp(r, 2)));
    const part_t t = int2part(rows.fp(r, 4));
    if (rows.fp(r, 4) < 0 || rows.fp(r, 4) > 65535 || t.family < -5 || t.family > 5)
      bad_row(icpu, r, "holds family code " + std::to_string(rows.fp(r, 4)));
    for (int c = 1; c <= real_columns(); ++c)
      if (!std::isfinite(rows.up(r, c))) bad_row(icpu, r, "holds a value that is not a number");
  }
}

// Takes np slots, links them to their grids and fills them from rows first..first+np-1.
void empty_comm(Rows& rows, std::int32_t first, int np, int icpu, int ilevel) {
  check_rows(rows, first, np, icpu, ilevel);
  BatchVector<std::int32_t> ind_part, ind_grid;
  BatchVector<bool> all;
  for (int j = 1; j <= np; ++j) {
    // The sender wrote the position i in its reception list, and the same i is looked up here in
    // the emission list. The two lists must therefore hold the same grids in the same order.
    ind_grid(j) = emission(icpu, ilevel).igrid(rows.fp(first + j - 1, 1));
    all(j) = true;
  }
  remove_free(ind_part, np);
  add_list(ind_part, ind_grid, all, np);
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j), r = first + j - 1;
    // The grid is kept apart because column 1, which led to it, is overwritten below in a tracer
    // run, and cell_holding still needs it later.
    rows.grid[r - 1] = ind_grid(j);
    levelp(p) = rows.fp(r, 2);
    idp(p) = rows.fp(r, 3);
    typep(p) = int2part(rows.fp(r, 4));
    for (int d = 1; d <= 3; ++d) {
      xp(p, d) = rows.up(r, d);
      vp(p, d) = rows.up(r, 3 + d);
    }
    mp(p) = rows.up(r, 7);
    if (star || sink) {
      tp(p) = rows.up(r, 8);
      if (metal) zp(p) = rows.up(r, 9);
    }
    if (gas_part_mode) {
      gas_part_marker(p) = rows.up(r, 8 + star_columns());
      gas_part_extra(p) = rows.up(r, 9 + star_columns());
    }
    if (MC_tracer) {
      partp(p) = rows.fp(r, 5);
      rows.fp(r, 1) = p;  // the new slot, for the star tracers of the same message
    }
  }
}

// The cell of grid `igrid` of `ilevel` that holds a position (clamped into the grid).
std::int32_t cell_holding(std::int32_t p, std::int32_t igrid, int ilevel) {
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {static_cast<double>(coarse_imin), static_cast<double>(coarse_jmin),
                          static_cast<double>(coarse_kmin)};
  // dx is the cell size, so the grid reaches from xg - dx to xg + dx and u runs from 0 to 2 across
  // it. At level 3 with xg = 0.625, a scaled position of 0.7 gives (0.7 - 0.5) / 0.125 = 1.6, the
  // upper half. Upper halves in x and z alone give ind = 1 + 1 + 4 = 6. A position outside falls
  // to the nearer side.
  const double dx = std::pow(0.5, ilevel);
  int ind = 1;
  for (int d = 1; d <= 3; ++d) {
    const double u = (xp(p, d) / scale + skip[d - 1] - (xg(igrid, d) - dx)) / dx;
    ind += (u >= 1.0 ? 1 : 0) << (d - 1);
  }
  return cell_index(ind, igrid);
}

// Star tracers received from icpu: the row of their star in the same message becomes the
// star's new slot; without one the nearest star received within one cell is taken, and
// without any the tracer becomes a gas tracer of the cell that holds it.
void fix_star_tracers(Rows& rows, int icpu, int ilevel) {
  // Runs after all batches of the message are unpacked, because a tracer may name a star in a
  // later row. By then column 1 holds the new slot of each row.
  const double dx = std::pow(0.5, ilevel);
  for (std::int32_t r = 1; r <= rows.n; ++r) {
    const std::int32_t q = rows.fp(r, 1);
    if (typep(q).family != FAM_TRACER_STAR) continue;
    // partp(q) is still a row number here, and is tested for range and family before it is used.
    // If it is 7 and row 7 went to slot 4021, partp(q) becomes 4021. Each row is visited once, so
    // a slot is never taken for a row again.
    if (partp(q) >= 1 && partp(q) <= rows.n && typep(rows.fp(partp(q), 1)).family == FAM_STAR) {
      partp(q) = rows.fp(partp(q), 1);
      continue;
    }
    partp(q) = 0;
    // A star within dx on each axis has d2 of at most 3 dx^2, so this start value lets the first
    // near star through and later ones must be closer.
    double best = 4.0 * dx * dx;
    for (std::int32_t k = 1; k <= rows.n; ++k) {
      const std::int32_t j = rows.fp(k, 1);
      if (typep(j).family != FAM_STAR) continue;
      double d2 = 0.0;
      bool near = true;
      for (int d = 1; d <= 3; ++d) {
        const double diff = xp(j, d) - xp(q, d);
        near = near && std::abs(diff) <= dx;
        d2 += diff * diff;
      }
      if (near && d2 < best) {
        best = d2;
        partp(q) = j;
      }
    }
    if (partp(q) == 0) {
      std::printf(" An error occurred in virtual_tree_fine while converting star ids\n");
      std::printf(" %d <- %d >< converting back %d %s %s %s\n", myid, icpu, q,
                  fmt_es(xp(q, 1), 23, 15).c_str(), fmt_es(xp(q, 2), 23, 15).c_str(),
                  fmt_es(xp(q, 3), 23, 15).c_str());
      // From here partp holds a cell index instead of a star's slot, so family and partner change
      // together.
      typep(q).family = FAM_TRACER_GAS;
      partp(q) = cell_holding(q, rows.grid[r - 1], ilevel);
    }
  }
}

}  // namespace

void virtual_tree_fine(int ilevel) {
  // Must give the same answer on every process, since the exchange of counts below is collective
  // and would otherwise wait forever.
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering virtual_tree_fine for level %s\n", fmt_i(ilevel, 2).c_str());
  std::vector<Rows> send(static_cast<std::size_t>(ncpu) + 1), recv(static_cast<std::size_t>(ncpu) + 1);
  std::vector<std::int32_t> sendcount(static_cast<std::size_t>(ncpu), 0), recvcount(static_cast<std::size_t>(ncpu), 0);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const Communicator& ghosts = reception(icpu, ilevel);
    std::int32_t n = 0;
    // A negative count adds no row, and the loops below run zero times for it, so the rows packed
    // add up to exactly n.
    for (std::int32_t i = 1; i <= ghosts.ngrid; ++i) n += std::max(grid_part_count(ghosts.igrid(i)), 0);
    reception(icpu, ilevel).npart_comm = n;
    sendcount[icpu - 1] = n;
    if (n == 0) continue;
    Rows& rows = send[icpu];
    rows.allocate(n);
    // A star sent in this message lends its row to the star tracers of the same message only.
    std::vector<std::int32_t> stars;
    // Numbers the stars in a pass of its own, since a tracer may be packed before its star: one in
    // row 2 whose star is in row 9 must send 9. The walk has to follow the same order as the
    // packing loop, and must finish before packing unlinks anything.
    if (MC_tracer) {
      std::int32_t r = 0;
      for (std::int32_t i = 1; i <= ghosts.ngrid; ++i) {
        std::int32_t p = grid_part_head(ghosts.igrid(i));
        for (std::int32_t k = 0; k < grid_part_count(ghosts.igrid(i)); ++k, p = nextp(p)) {
          ++r;
          if (typep(p).family == FAM_STAR) {
            itmpp(p) = r;
            stars.push_back(p);
          }
        }
      }
    }
    BatchVector<std::int32_t> ind_part, ind_list, ind_grid;
    std::int32_t r = 0;
    int np = 0;
    for (std::int32_t i = 1; i <= ghosts.ngrid; ++i) {
      const std::int32_t g = ghosts.igrid(i);
      const std::int32_t count = grid_part_count(g);
      std::int32_t p = grid_part_head(g);
      for (std::int32_t k = 0; k < count; ++k) {
        // The successor and the count are read before the flush below, which takes p out of the
        // list being walked.
        const std::int32_t next = nextp(p);
        ++r;
        rows.fp(r, 1) = i;
        ++np;
        ind_part(np) = p;
        ind_list(np) = r;
        ind_grid(np) = g;
        if (np == nvector) {
          fill_comm(ind_part, ind_list, ind_grid, np, rows);
          np = 0;
        }
        p = next;
      }
    }
    if (np > 0) fill_comm(ind_part, ind_list, ind_grid, np, rows);
    // Cleared only after the last batch, since a tracer may be packed later than its star. Left in
    // place, the numbers would be mistaken for rows of the next process's message.
    for (std::int32_t s : stars) itmpp(s) = 0;
  }

  // Each process learns how many rows to expect, sizes its buffers from that, and posts nothing
  // for a pair with zero rows, just as the sender does.
  MPI_Alltoall(sendcount.data(), 1, MPI_INT, recvcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<MPI_Request> requests;
  requests.reserve(4 * static_cast<std::size_t>(ncpu));
  std::int64_t total = 0;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const std::int32_t n = recvcount[icpu - 1];
    emission(icpu, ilevel).npart_comm = n;
    if (n == 0) continue;
    total += n;
    recv[icpu].allocate(n);
    // Both messages of a pair share one tag and are told apart by order alone: MPI matches them as
    // posted, so integers must come before reals here and in the sends.
    requests.emplace_back();
    MPI_Irecv(recv[icpu].f.data(), static_cast<int>(recv[icpu].f.size()), MPI_INT, icpu - 1,
              tag_particles, MPI_COMM_WORLD, &requests.back());
    requests.emplace_back();
    MPI_Irecv(recv[icpu].u.data(), static_cast<int>(recv[icpu].u.size()), MPI_DOUBLE, icpu - 1,
              tag_particles, MPI_COMM_WORLD, &requests.back());
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    if (sendcount[icpu - 1] == 0) continue;
    requests.emplace_back();
    MPI_Isend(send[icpu].f.data(), static_cast<int>(send[icpu].f.size()), MPI_INT, icpu - 1,
              tag_particles, MPI_COMM_WORLD, &requests.back());
    requests.emplace_back();
    MPI_Isend(send[icpu].u.data(), static_cast<int>(send[icpu].u.size()), MPI_DOUBLE, icpu - 1,
              tag_particles, MPI_COMM_WORLD, &requests.back());
  }
  // The send and receive buffers must stay untouched until this returns.
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  MPI_Allreduce(&free_part_count, &free_part_count_min, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);

  // Tested against the sum over all senders before any slot is taken, so the run stops with the
  // full counts rather than halfway through unpacking.
  if (free_part_count < total) {
    std::string from, to;
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      from += " " + std::to_string(recvcount[icpu - 1]);
      to += " " + std::to_string(sendcount[icpu - 1]);
    }
    std::printf(" No more free memory for particles\n Increase npartmax\n %d %ld\n %d\n%s\n "
                "============================\n%s\n",
                free_part_count, static_cast<long>(total), myid, from.c_str(), to.c_str());
    std::fflush(stdout);
    clean_stop();
  }
  // Unpacking goes by process number, not by arrival, so the order in which slots are taken does
  // not depend on message timing. With nvector = 32, 70 rows are taken as 32, 32 and 6.
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    Rows& rows = recv[icpu];
    for (std::int32_t first = 1; first <= rows.n; first += nvector)
      empty_comm(rows, first, static_cast<int>(std::min<std::int32_t>(nvector, rows.n - first + 1)), icpu, ilevel);
    if (MC_tracer && rows.n > 0) fix_star_tracers(rows, icpu, ilevel);
  }
}

}  // namespace orvane
