// The cooling file of a snapshot: the table in use as fifteen records.
#include "cooling/cooling_module.hpp"
#include "support/record_file.hpp"

namespace orvane {

void output_cool(const std::string& path) {
  const COOLING_TABLE& table = cool_table;
  RecordWriter file(path);  // replaces a file of that name; stops the run naming it when it cannot
  const std::int32_t counts[2] = {table.nbin_nh, table.nbin_t2};
  file.write_array(counts, 2);
  file.write_array(table.nh_axis.data(), table.nh_axis.size());
  file.write_array(table.t2_axis.data(), table.t2_axis.size());
  for (CoolTableField f : cool_table_file_fields) file.write_array((table.*f).data(), (table.*f).size());
  file.write_array(table.abundances.data(), table.abundances.size());
  file.close();
}

}  // namespace orvane
