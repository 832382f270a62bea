/*
 * Turns the live sink slots into a text table: two header lines, then one fixed-width row for each
 * slot from 1 to nsink. The writer builds its rows through the row formatter, which reads the
 * shared sink arrays directly, so with no sinks the file holds just the headers.
 */
#include "sink/output_sink.hpp"

#include <cstdio>

#include "amr/amr_parameters.hpp"
#include "pm/pm_commons.hpp"
#include "sink/sink_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"

namespace orvane {

const char* const sink_csv_names =
    " # id,msink,x,y,z,vx,vy,vz,lx,ly,lz,tform,acc_rate,del_mass,rho_gas,cs**2,etherm,vx_gas,"
    "vy_gas,vz_gas,mbh,dmfsink,level ";
const char* const sink_csv_units =
    " # 1,m,l,l,l,l t**-1,l t**-1,l t**-1,m l**2 t**-1,m l**2 t**-1,m l**2 t**-1,t,m t**-1,m,"
    "m l**-3,l**2 t**-2,m l**2 t**-2,l t**-1,l t**-1,l t**-1,m,m,1";

std::string sink_csv_row(int i) {
  // The order must match sink_csv_names between id and level; a value moved here alone would sit
  // under the wrong heading.
  const double reals[sink_csv_reals] = {
      msink(i),      sink_pos(i, 1),  sink_pos(i, 2),  sink_pos(i, 3),  vsink(i, 1),
      vsink(i, 2),   vsink(i, 3),     sink_lmom(i, 1), sink_lmom(i, 2), sink_lmom(i, 3),
      sink_tform(i), acc_rate(i),     del_mass(i),     rho_gas(i),      sink_cs2(i),
      etherm(i),     sink_vgas(i, 1), sink_vgas(i, 2), sink_vgas(i, 3), mbh(i),
      dmfsink(i)};
  std::string row = fmt_i(sink_id(i), sink_csv_int_width);
  row.reserve(sink_csv_row_length);
  for (double v : reals) row += "," + fmt_es(v, sink_csv_real_width, 16, 3);
  // The level is one shared value, so it repeats in each row.
  row += "," + fmt_i(sink_level_last, sink_csv_int_width);
  return row;
}

void output_sink_csv(const std::string& filename) {
  if (verbose) std::printf(" Entering output_sink_csv\n");
  // Trailing blanks do not count towards the 80 characters.
  const std::string name = trim_right(filename);
  if (name.size() > sink_file_name_length) {
    std::printf(" Error in output_sink_csv: the file name %s is longer than %zu characters\n",
                name.c_str(), sink_file_name_length);
    // Flushed first, so the message is not left in the buffer when the run stops.
    std::fflush(stdout);
    clean_stop();
  }
  TextFile out(name);
  out.line(sink_csv_names);
  out.line(sink_csv_units);
  for (int i = 1; i <= nsink; ++i) out.line(sink_csv_row(i));
  out.close();
}

}  // namespace orvane
