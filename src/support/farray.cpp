/*
 * Builds the messages for a bad index and for a table that does not fit in memory, then stops the
 * run. Live TableSizedBy objects form a chain through their outer pointers, and its head names the
 * parameter blamed for a failed allocation.
 */
#include "support/farray.hpp"

#include <cstdio>

#include "support/clean_stop.hpp"

namespace orvane {

void bounds_failure(const char* name, int rank, const std::int64_t* index,
                    const std::int64_t* lower, const std::int64_t* upper) {
  std::string where, bounds;
  for (int d = 0; d < rank; ++d) {
    if (d > 0) {
      where += ",";
      bounds += ",";
    }
    where += std::to_string(index[d]);
    // Index (5,0) of a table 1:4 by 0:6 is reported as (5,0) outside (1:4,0:6).
    bounds += std::to_string(lower[d]) + ":" + std::to_string(upper[d]);
  }
  std::printf(" Array bounds error: %s(%s) outside (%s)\n", name, where.c_str(), bounds.c_str());
  clean_stop();
}

static const TableSizedBy* sizing = nullptr;

// The previous head is saved before this object replaces it, and the destructor restores it, so
// these objects must end in reverse order of creation, as scoped locals do.
TableSizedBy::TableSizedBy(const char* key, std::int64_t value)
    : key_(key), value_(value), outer_(sizing) {
  sizing = this;
}

TableSizedBy::~TableSizedBy() { sizing = outer_; }

const TableSizedBy* TableSizedBy::innermost() { return sizing; }

void allocation_failure(const char* name, std::int64_t bytes) {
  std::string line = " Error: not enough memory for the table " + std::string(name) + ": " +
                     std::to_string(bytes) + " bytes asked for";
  if (const TableSizedBy* by = TableSizedBy::innermost())
    line += ", sized by " + std::string(by->key()) + "=" + std::to_string(by->value());
  std::printf("%s\n", line.c_str());
  clean_stop();
}

}  // namespace orvane
