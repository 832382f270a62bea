// Column dumps of the fluid and particle snapshot files: one record per quantity, and on the
// describing process one line per column in the descriptor file
// (hydro_file_descriptor.txt, part_file_descriptor.txt):
//
//   # version:  1
//   # ivar, variable_name, variable_type
//    1, density, d
//
// The column index `ivar` is the caller's counter: it goes up by one per column written on
// every process, whether or not that process describes the columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/record_file.hpp"

namespace orvane {

// Each writes `values` (n elements, n may be 0) as one record of `data_file`, then, when
// `describe`, the line (ivar, name, letter) into `descriptor_file`, then increases `ivar`.
// Letters: logical "?" (4 bytes, 1 for true, 0 for false), int8 "b", int16 "h", int32 "i",
// int64 "q", real32 "f", real64 "d".
void logicaldump(const std::string& name, std::int32_t& ivar, const bool* values, std::size_t n,
                 RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void int8dump(const std::string& name, std::int32_t& ivar, const std::int8_t* values,
              std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void int16dump(const std::string& name, std::int32_t& ivar, const std::int16_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void int32dump(const std::string& name, std::int32_t& ivar, const std::int32_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void int64dump(const std::string& name, std::int32_t& ivar, const std::int64_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void real32dump(const std::string& name, std::int32_t& ivar, const float* values, std::size_t n,
                RecordWriter& data_file, bool describe, std::FILE* descriptor_file);
void real64dump(const std::string& name, std::int32_t& ivar, const double* values,
                std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file);

// One descriptor line " 1, density, d" with the given type text (trailing blanks removed);
// an index of 100 or more prints as "**".
void dump_var_info(const std::string& name, std::int32_t ivar, const std::string& type,
                   std::FILE* descriptor_file);

// The two heading lines of a descriptor file.
void dump_header_info(std::FILE* descriptor_file);

}  // namespace orvane
