/*
 * Writes snapshot columns. The typed entry points hand their array and a one-letter type code to
 * one shared template, which writes the record, then the descriptor line when asked, and last
 * steps the caller's column counter, so the line carries the number the column had on entry.
 * Nothing is kept between calls; the counter and both files belong to the caller.
 */
#include "support/dump_utils.hpp"
#include "support/text.hpp"

#include <vector>

#include "support/fortran_format.hpp"

namespace orvane {

void dump_var_info(const std::string& name, std::int32_t ivar, const std::string& type,
                   std::FILE* descriptor_file) {
  // The index takes two columns, so 7 prints as " 7" and 12 as "12"; the name and type are trimmed
  // so that padding does not end up before the commas.
  std::fprintf(descriptor_file, "%s, %s, %s\n", fmt_i(ivar, 2).c_str(), trim_right(name).c_str(),
               trim_right(type).c_str());
}

void dump_header_info(std::FILE* descriptor_file) {
  // The version goes through the same two-column format, which is why two blanks follow the colon.
  std::fprintf(descriptor_file, "# version: %s\n", fmt_i(1, 2).c_str());
  std::fprintf(descriptor_file, "# ivar, variable_name, variable_type\n");
}

template <typename T>
static void column_dump(const std::string& name, std::int32_t& ivar, const T* values,
                        std::size_t n, const char* letter, RecordWriter& data_file, bool describe,
                        std::FILE* descriptor_file) {
  data_file.write_array(values, n);
  // The descriptor file is touched only here, so a process that does not describe may pass one
  // that is not open.
  if (describe) dump_var_info(name, ivar, letter, descriptor_file);
  ++ivar;
}

void logicaldump(const std::string& name, std::int32_t& ivar, const bool* values, std::size_t n,
                 RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  // The record holds four bytes per logical, while a bool in memory usually takes one, so the
  // values are widened into a temporary copy of n words first.
  std::vector<std::int32_t> words(n);
  for (std::size_t i = 0; i < n; ++i) words[i] = values[i] ? 1 : 0;
  column_dump(name, ivar, words.data(), n, "?", data_file, describe, descriptor_file);
}

void int8dump(const std::string& name, std::int32_t& ivar, const std::int8_t* values,
              std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "b", data_file, describe, descriptor_file);
}

void int16dump(const std::string& name, std::int32_t& ivar, const std::int16_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "h", data_file, describe, descriptor_file);
}

void int32dump(const std::string& name, std::int32_t& ivar, const std::int32_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "i", data_file, describe, descriptor_file);
}

void int64dump(const std::string& name, std::int32_t& ivar, const std::int64_t* values,
               std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "q", data_file, describe, descriptor_file);
}

void real32dump(const std::string& name, std::int32_t& ivar, const float* values, std::size_t n,
                RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "f", data_file, describe, descriptor_file);
}

void real64dump(const std::string& name, std::int32_t& ivar, const double* values,
                std::size_t n, RecordWriter& data_file, bool describe, std::FILE* descriptor_file) {
  column_dump(name, ivar, values, n, "d", data_file, describe, descriptor_file);
}

}  // namespace orvane
