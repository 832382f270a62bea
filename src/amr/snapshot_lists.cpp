/*
 * Walks the grid lists by level, list and cell position, in one fixed order for writing and
 * reading, and leaves the values to the caller's callback. The walk itself records no grid
 * numbers, only levels and counts, so reading needs the mesh already in memory with its lists in
 * the order they had at writing. The turn-taking within I/O groups is a chain of single messages.
 */
#include "amr/snapshot_lists.hpp"

#include <mpi.h>

#include <cstdio>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "support/clean_stop.hpp"

namespace orvane {

void list_grids(int ibound, int ilevel, std::vector<std::int32_t>& grids) {
  const bool own_list = ibound <= ncpu;
  const std::int32_t n = own_list ? level_count(ibound, ilevel) : bnd_count(ibound - ncpu, ilevel);
  std::int32_t igrid = own_list ? level_head(ibound, ilevel) : bnd_head(ibound - ncpu, ilevel);
  // The stored count ends the walk, not an end mark; with a count of zero the head is never
  // followed.
  grids.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i, igrid = grid_next(igrid)) grids[i] = igrid;
}

void file_not_compatible(const std::string& tmp_name, const std::string& found,
                         const std::string& expected, const std::string& file) {
  std::printf(" File %s is not compatible\n", tmp_name.c_str());
  std::printf(" Found   =%s\n", found.c_str());
  std::printf(" Expected=%s\n", expected.c_str());
  std::printf(" (%s)\n", file.c_str());
  std::fflush(stdout);
  clean_stop();
}

void check_header_counts(RecordReader& in, std::initializer_list<HeaderCount> counts) {
  for (const HeaderCount& c : counts)
    if (c.found != c.expected)
      in.damaged(std::string(c.what) + " " + std::to_string(c.found) + ", the mesh file's is " +
                     std::to_string(c.expected),
                 c.record);
}

std::int32_t read_list_header(RecordReader& in, int ibound, int ilevel, const std::string& tmp_name,
                              const std::string& file) {
  const std::int32_t ncache =
      ibound <= ncpu ? level_count(ibound, ilevel) : bnd_count(ibound - ncpu, ilevel);
  const std::int32_t level_read = in.read<std::int32_t>();
  const std::int32_t count_read = in.read<std::int32_t>();
  // Reading on with another count would put every later record into the wrong cells.
  if (count_read != ncache || level_read != ilevel)
    file_not_compatible(tmp_name,
                        " " + std::to_string(count_read) + " for level " + std::to_string(level_read),
                        " " + std::to_string(ncache) + " for level " + std::to_string(ilevel), file);
  return ncache;
}

// The cells of position ind (1..twotondim) of the given grids.
static void position_cells(const std::vector<std::int32_t>& grids, int ind,
                           std::vector<std::int32_t>& cells) {
  // With ncoarse = 1 and ngridmax = 1000, position 3 of grid 7 is cell 1 + 2000 + 7 = 2008.
  const std::int32_t iskip = ncoarse + (ind - 1) * ngridmax;
  cells.resize(grids.size());
  for (std::size_t i = 0; i < grids.size(); ++i) cells[i] = iskip + grids[i];
}

void write_grid_lists(RecordWriter& out, const CellColumns& columns) {
  std::vector<std::int32_t> grids, cells;
  for (int ilevel = 1; ilevel <= nlevelmax; ++ilevel)
    for (int ibound = 1; ibound <= ncpu + nboundary; ++ibound) {
      list_grids(ibound, ilevel, grids);
      // An empty list gets its two header records too, because read_grid_lists expects them for
      // every list.
      out.write<std::int32_t>(ilevel);
      out.write<std::int32_t>(static_cast<std::int32_t>(grids.size()));
      if (grids.empty()) continue;
      for (int ind = 1; ind <= twotondim; ++ind) {
        position_cells(grids, ind, cells);
        columns(cells);
      }
    }
}

void read_grid_lists(RecordReader& in, int nlevel_file, const std::string& tmp_name,
                     const std::string& file, const CellColumns& columns) {
  std::vector<std::int32_t> grids, cells;
  for (int ilevel = 1; ilevel <= nlevel_file; ++ilevel)
    for (int ibound = 1; ibound <= ncpu + nboundary; ++ibound) {
      // The header must be read before the callback runs, and a zero count means that no value
      // records follow.
      if (read_list_header(in, ibound, ilevel, tmp_name, file) == 0) continue;
      list_grids(ibound, ilevel, grids);
      for (int ind = 1; ind <= twotondim; ++ind) {
        position_cells(grids, ind, cells);
        columns(cells);
      }
    }
}

void io_group_wait(int tag) {
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  // Processes count from 1 and MPI ranks from 0, so rank myid - 2 is the process before this one.
  // With groups of 4, processes 1 and 5 start without waiting.
  if (IOGROUPSIZE > 0 && (myid - 1) % group_size != 0) {
    std::int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, myid - 2, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

void io_group_pass(int tag) {
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  // Mirrors the test in io_group_wait so that every send has its receive: with groups of 4 and 6
  // processes, 4 and 6 send nothing. A process that skips this call leaves the next in its group
  // blocked.
  if (IOGROUPSIZE > 0 && myid % group_size != 0 && myid < ncpu) {
    std::int32_t token = 1;
    MPI_Send(&token, 1, MPI_INT, myid, tag, MPI_COMM_WORLD);
  }
}

}  // namespace orvane
