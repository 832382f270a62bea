// What the per-process snapshot files of the fluid and of gravity share: their grid lists (for
// every level the lists of processes 1..ncpu, then the boundary regions), the level and count
// records that open each list, the stop on a file that does not fit the mesh, and the token
// that lets the processes of an I/O group take their turn.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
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

// The header counts of a fluid or gravity file that must equal the mesh file's (the process
// count, the dimensions, the levels, the boundary regions), each with its record number; the
// first that differs stops the run naming the file, the record and both values.
struct HeaderCount {
  int record;
  const char* what;
  std::int32_t found, expected;
};
void check_header_counts(RecordReader& in, std::initializer_list<HeaderCount> counts);

// Reads the level and count records of list `ibound` of `ilevel`; a level or a count other than
// the mesh's stops the run (file_not_compatible). Returns the count.
std::int32_t read_list_header(RecordReader& in, int ibound, int ilevel, const std::string& tmp_name,
                              const std::string& file);

// The cells of one cell position of one grid list, in list order.
using CellColumns = std::function<void(const std::vector<std::int32_t>& cells)>;

// Writes the lists of levels 1..nlevelmax: for every list its level and count records and, for
// each of the twotondim cell positions, the records `columns` writes for that position's cells.
void write_grid_lists(RecordWriter& out, const CellColumns& columns);

// Reads the lists of levels 1..nlevel_file as write_grid_lists writes them, each list opened by
// read_list_header; `columns` reads the records of each cell position.
void read_grid_lists(RecordReader& in, int nlevel_file, const std::string& tmp_name,
                     const std::string& file, const CellColumns& columns);

// One record holding value(cell) for every cell. (The buffers are kept from one record to the
// next: a file has a record per variable, cell position and list.)
template <class T, class Value>
void write_column(RecordWriter& out, const std::vector<std::int32_t>& cells, Value value) {
  thread_local std::vector<T> values;
  values.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) values[i] = value(cells[i]);
  out.write_array(values.data(), values.size());
}

// Reads one record of finite reals and hands store(cell, value) every cell's value.
template <class Store>
void read_column(RecordReader& in, const std::vector<std::int32_t>& cells, Store store) {
  thread_local std::vector<double> values;
  values.resize(cells.size());
  in.read_finite(values.data(), values.size());
  for (std::size_t i = 0; i < cells.size(); ++i) store(cells[i], values[i]);
}

// With I/O groups (IOGROUPSIZE > 0) a process waits for the one before it in its group, and
// passes the turn to the one after it, with message tag `tag`; nothing without groups.
void io_group_wait(int tag);
void io_group_pass(int tag);

}  // namespace orvane
