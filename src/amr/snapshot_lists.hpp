// What the per-process snapshot files of the fluid and of gravity share: their grid lists (for
// every level the lists of processes 1..ncpu, then the boundary regions), the level and count
// records that open each list, the stop on a file that does not fit the mesh, and the token
// that lets the processes of an I/O group take their turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/record_file.hpp"

namespace orvane {

// The grids of list `ibound` of `ilevel` on this process, in list order: the list of process
// ibound for ibound <= ncpu, else that of boundary region ibound - ncpu.
void list_grids(int ibound, int ilevel, std::vector<std::int32_t>& grids);

// Prints " File <tmp_name> is not compatible", " Found   =<found>", " Expected=<expected>" and
// " (<file>)", then stops the run.
[[noreturn]] void file_not_compatible(const std::string& tmp_name, const std::string& found,
                                      const std::string& expected, const std::string& file);

// Reads the level and count records of list `ibound` of `ilevel`; a level or a count other than
// the mesh's stops the run (file_not_compatible). Returns the count.
std::int32_t read_list_header(RecordReader& in, int ibound, int ilevel, const std::string& tmp_name,
                              const std::string& file);

// With I/O groups (IOGROUPSIZE > 0) a process waits for the one before it in its group, and
// passes the turn to the one after it, with message tag `tag`; nothing without groups.
void io_group_wait(int tag);
void io_group_pass(int tag);

}  // namespace orvane
