#include "sink/init_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "amr/refine_region.hpp"
#include "amr/units.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/move_fine.hpp"
#include "pm/newdt_fine.hpp"
#include "pm/particle_tree.hpp"
#include "pm/pm_commons.hpp"
#include "pm/synchro_fine.hpp"
#include "poisson/force_fine.hpp"
#include "sink/cloud_kick.hpp"
#include "sink/output_sink.hpp"
#include "sink/sink_cloud.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_gravity.hpp"
#include "sink/sink_parameters.hpp"
#include "support/clean_stop.hpp"
#include "support/file_utils.hpp"
#include "support/fortran_format.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

// Every process reads the same files and meets the same faults: process 1 names it, all stop.
[[noreturn]] void input_stop(const std::string& path, const std::string& where,
                             const std::string& reason) {
  print_root("Error in sink file " + path + ", " + where + ": " + reason);
  clean_stop_all();
}

// A position component that cannot lie on the mesh: not finite, or outside [0, boxlen] along
// an axis that is not periodic for sinks (periodic axes are wrapped once by the particle tree,
// so there it may be up to one box length outside).
bool position_usable(double x, int d) {
  if (!std::isfinite(x)) return false;
  if (sink_axis_periodic(d)) return x >= -boxlen && x < 2.0 * boxlen;
  return x >= 0.0 && x <= boxlen;
}

std::string check_position(int i) {
  static const char* const axis[] = {"x", "y", "z"};
  for (int d = 1; d <= 3; ++d)
    if (!position_usable(sink_pos(i, d), d))
      return std::string("position ") + axis[d - 1] + "=" + real_text(sink_pos(i, d)) +
             " lies outside the box";
  return "";
}

// One row of the table file into slot i; an empty text when it is good, else the fault.
std::string parse_row(const std::string& row, int i, std::int32_t& level) {
  if (static_cast<int>(row.size()) != sink_csv_row_length)
    return "the row has " + std::to_string(row.size()) + " characters, not " +
           std::to_string(sink_csv_row_length);
  std::int32_t id = 0;
  if (!read_int_field(row.substr(0, sink_csv_int_width), id)) return "the id is not an integer";
  double v[sink_csv_reals];
  for (int k = 0; k < sink_csv_reals; ++k) {
    const std::size_t at = sink_csv_int_width + static_cast<std::size_t>(k) * (1 + sink_csv_real_width);
    if (row[at] != ',') return "no comma before column " + std::to_string(k + 2);
    if (!read_real_field(row.substr(at + 1, sink_csv_real_width), v[k]) || !std::isfinite(v[k]))
      return "column " + std::to_string(k + 2) + " is not a finite number";
  }
  const std::size_t at = sink_csv_row_length - sink_csv_int_width - 1;
  if (row[at] != ',' || !read_int_field(row.substr(at + 1), level))
    return "the level column is not an integer";
  if (level < levelmin || level > nlevelmax)
    return "level " + std::to_string(level) + " is outside levelmin..levelmax (" +
           std::to_string(levelmin) + ".." + std::to_string(nlevelmax) + ")";
  sink_id(i) = id;
  msink(i) = v[0];
  for (int d = 1; d <= 3; ++d) {
    sink_pos(i, d) = v[d];
    vsink(i, d) = v[3 + d];
    sink_lmom(i, d) = v[6 + d];
    sink_vgas(i, d) = v[15 + d];
  }
  sink_tform(i) = v[10];
  acc_rate(i) = v[11];
  del_mass(i) = v[12];
  rho_gas(i) = v[13];
  sink_cs2(i) = v[14];
  etherm(i) = v[15];
  mbh(i) = v[19];
  dmfsink(i) = v[20];
  return check_position(i);
}

// Records the velocity of slot i as the one the clouds of `level` last saw.
void set_level_velocity(int i, int level) {
  for (int d = 1; d <= 3; ++d) sink_vel_level(i, d, level) = sink_vel_level_old(i, d, level) = vsink(i, d);
}

// The next value of a list-directed record: blanks and commas separate values; a Fortran
// exponent letter D is read as E.
bool next_value(std::istringstream& in, double& value, bool& malformed) {
  std::string token;
  if (!(in >> token)) return false;
  for (char& c : token)
    if (c == 'd' || c == 'D') c = 'E';
  malformed = !read_real_field(token, value) || !std::isfinite(value);
  return true;
}

// Every per-sink array, by element type and rank, for the allocation and the release.
std::vector<FArray<double, 1>*> sink_columns() {
  return {&msink, &sink_tform, &acc_rate, &del_mass, &rho_gas, &sink_cs2, &etherm, &mbh, &dmfsink,
          &sink_mdot, &bh_bondi_rate, &bh_mdot, &sink_vol_gas, &msink_overlap, &msink_saved,
          &sink_descent_speed, &sink_sort_key, &msink_gain_local, &msink_gain, &mbh_gain_local,
          &mbh_gain, &dmfsink_gain_local, &dmfsink_gain, &del_mass_gain_local, &del_mass_gain,
          &sink_mark_local, &sink_mark, &sink_tform_new_local, &sink_tform_new, &acczone_vol_local,
          &acczone_mass_local, &acczone_eth_local, &acczone_vol, &acczone_mass, &acczone_eth};
}
std::vector<FArray<double, 2>*> sink_vectors() {
  return {&sink_pos, &vsink, &sink_lmom, &sink_vgas, &sink_force_total, &sink_force,
          &sink_force_local, &sink_sink_acc, &sink_pos_prev, &sink_dx_gain_local, &sink_dx_gain,
          &sink_dp_gain_local, &sink_dp_gain, &sink_dl_gain_local, &sink_dl_gain,
          &acczone_mom_local, &acczone_mom};
}
std::vector<FArray<double, 3>*> sink_level_vectors() {
  return {&sink_vel_level, &sink_vel_level_old, &sink_force_level, &sink_drift_level};
}
std::vector<FArray<double, 2>*> sink_level_columns() {
  return {&acczone_vol_level, &acczone_mass_level, &acczone_eth_level};
}
std::vector<FArray<std::int32_t, 1>*> sink_integers() {
  return {&sink_id, &sink_sort_index, &sink_id_new_local, &sink_id_new};
}
std::vector<FArray<std::int8_t, 1>*> sink_flags() {
  return {&agn_blast_ok, &sink_direct_force, &sink_newborn, &sink_newborn_new_local,
          &sink_newborn_new};
}

}  // namespace

namespace {

// Every per-sink array: slot s of (s, rest...) sits at s - 1 + k * nsinkmax for each k.
template <typename T, int R>
void move_slot(FArray<T, R>& a, int from, int to) {
  const std::int64_t n = nsinkmax, columns = n > 0 ? a.size() / n : 0;
  for (std::int64_t k = 0; k < columns; ++k) a.data()[k * n + to - 1] = a.data()[k * n + from - 1];
}

template <typename T, int R>
void clear_slot(FArray<T, R>& a, int s) {
  const std::int64_t n = nsinkmax, columns = n > 0 ? a.size() / n : 0;
  for (std::int64_t k = 0; k < columns; ++k) a.data()[k * n + s - 1] = T();
}

template <typename Visit>
void for_each_sink_array(Visit visit) {
  for (auto* a : sink_columns()) visit(*a);
  for (auto* a : sink_vectors()) visit(*a);
  for (auto* a : sink_level_vectors()) visit(*a);
  for (auto* a : sink_level_columns()) visit(*a);
  visit(acczone_mom_level);
  for (auto* a : sink_integers()) visit(*a);
  for (auto* a : sink_flags()) visit(*a);
}

}  // namespace

void move_sink_slot(int from, int to) {
  for_each_sink_array([=](auto& a) { move_slot(a, from, to); });
}

void clear_sink_slot(int s) {
  for_each_sink_array([=](auto& a) { clear_slot(a, s); });
}

// No sink but a newborn one crosses more than courant_factor cells of the level per step.
static void sink_speed_limit(int ilevel, double& dt) {
  double vmax = 0.0;
  for (int i = 1; i <= nsink; ++i) {
    if (sink_newborn(i)) continue;
    double v = std::sqrt(vsink(i, 1) * vsink(i, 1) + vsink(i, 2) * vsink(i, 2) + vsink(i, 3) * vsink(i, 3));
    if (sink_descent) v += sink_descent_speed(i);
    vmax = std::max(vmax, v);
  }
  if (vmax > 0.0) dt = std::min(dt, courant_factor * std::ldexp(1.0, -ilevel) * box_scale() / vmax);
}

void allocate_sink_arrays() {
  const std::int64_t n = std::max<std::int32_t>(nsinkmax, 0), nl = nlevelmax;
  const TableSizedBy sized("nsinkmax", nsinkmax);
  for (auto* a : sink_columns()) a->allocate1({n}, "sink table");
  for (auto* a : sink_vectors()) a->allocate1({n, 3}, "sink table");
  sink_pos.fill(0.5 * boxlen);
  for (auto* a : sink_level_vectors()) a->allocate1({n, 3, nl}, "sink table");
  for (auto* a : sink_level_columns()) a->allocate1({n, nl}, "sink table");
  acczone_mom_level.allocate1({n, nl, 3}, "sink table");
  sink_density_level.allocate1({nl}, "sink_density_level");
  for (auto* a : sink_integers()) a->allocate1({n}, "sink table");
  for (auto* a : sink_flags()) a->allocate1({n}, "sink table");
  sink_force_step = f_gas_sink;
  cloud_sink_step = [](std::int32_t ipart) { return cloud_sink(ipart, "move_fine"); };
  cloud_velocity_step = [](int s, int d, int ilevel) { return sink_vel_level(s, d, ilevel); };
  sink_density_step = [](int ilevel) { return sink_density_level(ilevel); };
  sink_speed_step = sink_speed_limit;
  sink_cloud_force_step = collect_cloud_forces;
  sink_wrap_step = [] {
    for (std::int32_t s = 1; s <= nsink; ++s)
      for (int d = 1; d <= 3; ++d) wrap_into_box(sink_pos(s, d), d);
  };
  sink_clouds_step = [] {
    kill_entire_cloud(1);
    create_cloud_from_sink();
  };
}

void deallocate_sink_arrays() {
  for (auto* a : sink_columns()) a->deallocate();
  for (auto* a : sink_vectors()) a->deallocate();
  for (auto* a : sink_level_vectors()) a->deallocate();
  for (auto* a : sink_level_columns()) a->deallocate();
  acczone_mom_level.deallocate();
  sink_density_level.deallocate();
  for (auto* a : sink_integers()) a->deallocate();
  for (auto* a : sink_flags()) a->deallocate();
  nsink = 0;
  sink_force_step = nullptr;
  cloud_sink_step = nullptr;
  cloud_velocity_step = nullptr;
  sink_density_step = nullptr;
  sink_speed_step = nullptr;
  sink_cloud_force_step = nullptr;
  sink_wrap_step = nullptr;
  sink_clouds_step = nullptr;
}

void compute_ncloud_sink() {
  ncloud_sink = ncloud_sink_massive = 0;
  for (int k = -2 * ir_cloud; k <= 2 * ir_cloud; ++k)
    for (int j = -2 * ir_cloud; j <= 2 * ir_cloud; ++j)
      for (int i = -2 * ir_cloud; i <= 2 * ir_cloud; ++i) {
        const double r = std::sqrt(0.25 * (i * i + j * j + k * k));
        // A massive point is one that holds a cloud particle: within both radii.
        if (r <= ir_cloud) {
          ++ncloud_sink;
          if (r <= ir_cloud_massive) ++ncloud_sink_massive;
        }
      }
}

void read_sink_table(const std::string& path) {
  nsink = 0;
  sink_level_last = levelmin;
  sink_id_counter = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  for (int h = 0; h < 2; ++h)
    if (!std::getline(in, line)) return;
  int row = 0;
  while (std::getline(in, line)) {
    ++row;
    // A last row cut short by the end of the file is dropped.
    if (in.eof() && static_cast<int>(line.size()) < sink_csv_row_length) break;
    if (nsink >= nsinkmax)
      input_stop(path, "row " + std::to_string(row),
                 "more sinks than nsinkmax=" + std::to_string(nsinkmax));
    std::int32_t level = 0;
    const std::string fault = parse_row(line, nsink + 1, level);
    if (!fault.empty()) input_stop(path, "row " + std::to_string(row), fault);
    ++nsink;
    sink_newborn(nsink) = 0;
    set_level_velocity(nsink, level);
    sink_level_last = level;
    sink_id_counter = std::max(sink_id_counter, sink_id(nsink));
  }
}

int read_initial_sinks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int added = 0, record = 0;
  std::string line;
  bool more = true;
  while (more) {
    double v[12];
    int got = 0;
    ++record;
    // One record takes twelve values over as many lines as they need; the rest of its last line
    // is skipped.
    while (got < 12 && (more = static_cast<bool>(std::getline(in, line)))) {
      for (char& c : line)
        if (c == ',') c = ' ';
      std::istringstream values(line);
      bool malformed = false;
      while (got < 12 && next_value(values, v[got], malformed)) {
        if (malformed)
          input_stop(path, "record " + std::to_string(record), "a value is not a finite number");
        ++got;
      }
    }
    if (got < 12) break;  // the end of the file inside a record: the record is not added
    if (v[0] < 0.0)
      input_stop(path, "record " + std::to_string(record), "the mass " + real_text(v[0]) + " is negative");
    if (nsink >= nsinkmax)
      input_stop(path, "record " + std::to_string(record),
                 "more sinks than nsinkmax=" + std::to_string(nsinkmax));
    const int i = ++nsink;
    sink_id(i) = ++sink_id_counter;
    msink(i) = v[0];
    for (int d = 1; d <= 3; ++d) {
      sink_pos(i, d) = 0.5 * boxlen + v[d];
      vsink(i, d) = v[3 + d];
      sink_lmom(i, d) = v[6 + d];
    }
    mbh(i) = v[10];
    dmfsink(i) = v[11];
    sink_tform(i) = t;
    sink_newborn(i) = 0;
    set_level_velocity(i, levelmin);
    const std::string fault = check_position(i);
    if (!fault.empty()) input_stop(path, "record " + std::to_string(record), fault);
    ++added;
  }
  return added;
}

void set_direct_force_flags() {
  double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
  units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
  const double threshold = mass_sink_direct_force * 1.9891e33 / (scale_l * scale_l * scale_l * scale_d);
  for (int i = 1; i <= nsink; ++i)
    sink_direct_force(i) = mass_sink_direct_force >= 0.0 && msink(i) >= threshold ? 1 : 0;
}

namespace {

// The name of the initial sink file: in initfile(levelmin) when that directory holds it, else
// in the working directory; `first` is the name tried first.
std::string initial_sink_file(const std::string& base, std::string& first) {
  const std::string dir = trim_right(initfile(levelmin));
  first = dir.empty() ? base : dir + "/" + base;
  if (first.size() > sink_file_name_length) {
    print_root("Error: the initial sink file name " + first + " is longer than " +
               std::to_string(sink_file_name_length) + " characters");
    clean_stop_all();
  }
  std::error_code ec;
  if (!dir.empty() && std::filesystem::exists(first, ec)) return first;
  return std::filesystem::exists(base, ec) ? base : "";
}

void print_added_sinks(const std::string& path, int first_slot) {
  if (myid != 1) return;
  std::string padded = path;
  padded.resize(std::max(padded.size(), sink_file_name_length), ' ');
  std::printf(" sinks read from file %s\n", padded.c_str());
  std::printf("   Id           M             x             y             z            vx          "
              "  vy            vz            lx            ly            lz       \n");
  std::printf("%s\n", std::string(150, '=').c_str());
  for (int i = first_slot; i <= nsink; ++i) {
    std::string row = fmt_i(sink_id(i), 8) + "  ";
    const double v[10] = {msink(i),    sink_pos(i, 1), sink_pos(i, 2),  sink_pos(i, 3),
                          vsink(i, 1), vsink(i, 2),    vsink(i, 3),     sink_lmom(i, 1),
                          sink_lmom(i, 2), sink_lmom(i, 3)};
    for (double x : v) row += "  " + fmt_e(x, 12, 5);
    std::printf("%s\n", row.c_str());
  }
}

}  // namespace

void init_sink() {
  allocate_sink_arrays();
  if (nrestart > 0) {
    const std::string nchar = title(nrestart);
    read_sink_table("output_" + nchar + "/sink_" + nchar + ".csv");
  } else {
    nsink = 0;
    sink_id_counter = 0;
  }
  const std::string base = nrestart > 0 ? "ic_sink_restart" : "ic_sink";
  std::string first;
  const std::string found = initial_sink_file(base, first);
  print_root("Looking for file " + base + ": " + first);
  // A directory or a file that cannot be read stops the run as a parameter file would.
  const std::string fault = fault_on_any_process(found, found.empty() ? "" : file_fault(found, "sink file"));
  if (!fault.empty()) {
    print_root(fault);
    clean_stop_all();
  }
  if (!found.empty()) {
    const int first_slot = nsink + 1;
    if (read_initial_sinks(found) > 0) print_added_sinks(found, first_slot);
    sink_level_last = levelmin;
  }
  compute_ncloud_sink();
  set_direct_force_flags();
  // The softening is known from the settings: the sink-sink pull needs it before the first
  // gas-sink force (which never runs without gravity).
  sink_softening = sink_softening_length();
}

}  // namespace orvane
