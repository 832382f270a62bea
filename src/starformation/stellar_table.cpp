/*
 * Owns the stellar-object table from allocation to release and moves it to and from its snapshot
 * file. Live objects fill slots 1 to stellar_count without gaps, and reading, deletion and output
 * all rely on that. init_stellar allocates the arrays, installs the host-renaming hook and, on a
 * restart, loads the file; release_stellar undoes both. Rows are written and parsed with the same
 * fixed column widths, so the two sides must change together.
 */
#include "starformation/stellar_table.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "sink/update_sink.hpp"
#include "starformation/sink_feedback_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"

namespace orvane {

const char* const stellar_csv_names = " # id,mstellar,tform,tlife ";
const char* const stellar_csv_units = " # 1,m,t,t";

namespace {

// One id and three reals, each real preceded by a comma, give 10 + 3 * 26 = 88 characters, which
// must equal stellar_csv_row_length.
constexpr int id_width = 10, real_width = 25;

// Every process reads the same file and meets the same fault: process 1 names it, all stop.
[[noreturn]] void table_stop(const std::string& path, const std::string& where, const std::string& reason) {
  print_root("Error in stellar object file " + path + where + ": " + reason);
  clean_stop_all();
}

// Row `text` into slot i; an empty text when it is good, else the fault.
std::string parse_row(const std::string& text, int i) {
  // Checking the length first keeps every later index and substring inside the row. The file is
  // read in binary, so a carriage return at the line end would count as an 89th character and be
  // refused.
  if (static_cast<int>(text.size()) != stellar_csv_row_length)
    return "the row has " + std::to_string(text.size()) + " characters, not " +
           std::to_string(stellar_csv_row_length);
  std::int32_t id = 0;
  if (!read_int_field(text.substr(0, id_width), id)) return "the id is not an integer";
  double v[3];
  for (int k = 0; k < 3; ++k) {
    // The commas sit at offsets 10, 36 and 62, each followed by its 25-character number.
    const std::size_t at = id_width + k * (1 + real_width);
    if (text[at] != ',' || !read_real_field(text.substr(at + 1, real_width), v[k]) || std::isnan(v[k]))
      return "column " + std::to_string(k + 2) + " is not a number";
  }
  // The slot is written only once all four columns have parsed, so a bad row leaves it untouched.
  stellar_id(i) = id;
  mstellar(i) = v[0];
  stellar_tform(i) = v[1];
  stellar_tlife(i) = v[2];
  return "";
}

void read_stellar_table(const std::string& path) {
  stellar_count = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) table_stop(path, "", "cannot be opened (a restart needs the table of its snapshot)");
  std::string line;
  // The header lines must exist, but their text is not compared.
  for (int h = 1; h <= 2; ++h)
    if (!std::getline(in, line)) table_stop(path, "", "it ends before its two header lines");
  int row = 2;
  while (std::getline(in, line)) {
    ++row;
    const std::string where = ", line " + std::to_string(row);
    // Tested before parsing, because parse_row writes straight into slot stellar_count + 1.
    if (stellar_count >= nstellarmax)
      table_stop(path, where, "more stellar objects than nstellarmax=" + std::to_string(nstellarmax));
    const std::string fault = parse_row(line, stellar_count + 1);
    if (!fault.empty()) table_stop(path, where, fault);
    ++stellar_count;
  }
}

}  // namespace

std::string stellar_csv_row(int i) {
  std::string row = fmt_i(stellar_id(i), id_width);
  // Seventeen significant digits are enough to restore a double exactly on restart.
  for (double v : {mstellar(i), stellar_tform(i), stellar_tlife(i)}) row += "," + fmt_es(v, real_width, 16, 3);
  return row;
}

void init_stellar() {
  if (!stellar) return;
  // A negative nstellarmax becomes an empty table instead of a negative extent.
  const std::int32_t slots = std::max(nstellarmax, 0);
  stellar_id.allocate1({slots}, "stellar_id");
  mstellar.allocate1({slots}, "mstellar");
  stellar_tform.allocate1({slots}, "stellar_tform");
  stellar_tlife.allocate1({slots}, "stellar_tlife");
  stellar_count = 0;
  // Set before the restart check, so fresh and restarted runs both have the hook.
  stellar_host_step = rename_stellar_host;
  if (nrestart < 1) return;
  const std::string nchar = title(nrestart);
  read_stellar_table("output_" + nchar + "/stellar_" + nchar + ".csv");
}

void release_stellar() {
  stellar_id.deallocate();
  mstellar.deallocate();
  stellar_tform.deallocate();
  stellar_tlife.deallocate();
  stellar_count = 0;
  // Clearing the hook keeps a later call through it from reaching the freed arrays.
  stellar_host_step = nullptr;
}

void output_stellar_csv(const std::string& filename) {
  if (verbose) std::printf(" Entering output_stellar_csv\n");
  TextFile out(trim_right(filename));
  out.line(stellar_csv_names);
  out.line(stellar_csv_units);
  for (int i = 1; i <= stellar_count; ++i) out.line(stellar_csv_row(i));
  out.close();
}

void delete_stellar(std::vector<int>& flags) {
  // A short flags vector is padded with 0, meaning keep. All processes then reduce the same
  // length, provided their tables agree.
  flags.resize(std::max(stellar_count, 0), 0);
  if (stellar_count > 0)
    MPI_Allreduce(MPI_IN_PLACE, flags.data(), stellar_count, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  std::int32_t kept = 0;
  for (std::int32_t i = 1; i <= stellar_count; ++i) {
    if (flags[i - 1]) continue;
    ++kept;
    // Packs the survivors in place; kept never exceeds i, so no unread row is overwritten. Flags
    // 0, 1, 0 move row 3 into slot 2 and leave a count of 2.
    stellar_id(kept) = stellar_id(i);
    mstellar(kept) = mstellar(i);
    stellar_tform(kept) = stellar_tform(i);
    stellar_tlife(kept) = stellar_tlife(i);
  }
  stellar_count = kept;
}

void rename_stellar_host(std::int32_t from, std::int32_t to) {
  for (std::int32_t i = 1; i <= stellar_count; ++i)
    if (stellar_id(i) == from) stellar_id(i) = to;
}

void print_stellar_properties() {
  // The test ncontrol <= 0 must come before the modulo, which would otherwise divide by zero.
  if (myid != 1 || stellar_count < 1 || ncontrol <= 0 || nstep_coarse % ncontrol != 0) return;
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double to_msun = scale_d * scale_l * scale_l * scale_l / 1.9891e33;
  const double to_yr = scale_t / 3.15576e7;
  const std::string stars(47, '*');
  std::printf(" Number of stellar objects = %12d\n", stellar_count);
  std::printf("%s\n   id    mass[Msol]     age[yr]    lifetime[yr]\n%s\n", stars.c_str(), stars.c_str());
  // Age is measured from the current t, in the same units as the stored formation time, and only
  // then converted to years.
  for (std::int32_t i = 1; i <= stellar_count; ++i)
    std::printf("%s  %s  %s  %s\n", fmt_i(stellar_id(i), 5).c_str(), fmt_es(mstellar(i) * to_msun, 12, 5).c_str(),
                fmt_es((t - stellar_tform(i)) * to_yr, 12, 5).c_str(), fmt_es(stellar_tlife(i) * to_yr, 12, 5).c_str());
  std::printf("%s\n", stars.c_str());
}

}  // namespace orvane
