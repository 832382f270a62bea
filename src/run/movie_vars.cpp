/*
 * Links the movie quantity names of the parameters to the global movie_pos_* numbers.
 * movie_var_category does the matching for both users: movie_var_problem turns its answer into an
 * error text, empty when the name is usable, and set_movie_vars stores the slot and field of each
 * listed name.
 */
#include <cctype>

#include "amr/movie_parameters.hpp"
#include "support/text.hpp"

namespace orvane {

// Names compared as blank-padded text, case-sensitively, in this order.
struct NamedQuantity {
  const char* name;
  // Points at the global itself, so that set_movie_vars can assign it and movie_var_problem can
  // recognise a quantity by its address.
  std::int32_t* slot;
};
static const NamedQuantity quantities[] = {
    {"dm", &movie_pos_dm},       {"stars", &movie_pos_stars}, {"lum", &movie_pos_lum},
    {"temp", &movie_pos_temp},   {"dens", &movie_pos_dens},   {"P", &movie_pos_p},
    {"|v|", &movie_pos_speed},   {"vx", &movie_pos_vx},       {"vy", &movie_pos_vy},
    {"vz", &movie_pos_vz},       {"Z", &movie_pos_metal},     {"pmag", &movie_pos_pmag},
    {"xH2", &movie_pos_xh2},     {"xHI", &movie_pos_xhi},     {"xHII", &movie_pos_xhii},
    {"xHeII", &movie_pos_xheii}, {"xHeIII", &movie_pos_xheiii},
};

// The one-digit field at `pos` of a prefixed name: a digit, or 0 for a blank or the end of the
// name; -1 for anything else.
static std::int32_t digit_at(const std::string& name, std::size_t pos) {
  if (pos >= name.size() || name[pos] == ' ') return 0;
  if (std::isdigit(static_cast<unsigned char>(name[pos]))) return name[pos] - '0';
  return -1;
}

std::int32_t* movie_var_category(const std::string& name, std::int32_t& field) {
  const std::string trimmed = trim_right(name);
  for (const NamedQuantity& q : quantities)
    if (trimmed == q.name) return q.slot;
  // Only the prefix is compared: "var3" gives field 3, "var" gives 0 and "varx" gives -1. Judging
  // the field is left to movie_var_problem.
  if (trimmed.compare(0, 3, "var") == 0) {
    field = digit_at(trimmed, 3);
    return &movie_pos_var;
  }
  if (trimmed.compare(0, 2, "Fp") == 0) {
    field = digit_at(trimmed, 2);
    return &movie_pos_fp;
  }
  return nullptr;
}

std::string movie_var_problem(const std::string& name) {
  const std::string trimmed = trim_right(name);
  std::int32_t field = 1;
  const std::int32_t* slot = movie_var_category(trimmed, field);
  if (!slot) return "is not a movie quantity";
  if (slot == &movie_pos_metal) return "needs a sixth fluid variable, which this build does not have";
  if (slot == &movie_pos_var) {
    // The length test is needed because only one digit is read: "var12" would otherwise pass as
    // var1.
    if (trimmed.size() != 4 || field < 1 || field > 5)
      return "is not one of var1 to var5, the fluid variables of this build";
  }
  if (slot == &movie_pos_fp && (trimmed.size() > 3 || field < 0))
    return "is not Fp followed by one digit";
  return "";
}

void set_movie_vars() {
  movie_var_count = 0;
  // The list ends at its first blank entry; names after a gap are not counted.
  while (movie_var_count < max_movie_vars &&
         !trim_right(movie_vars_txt(movie_var_count + 1)).empty())
    ++movie_var_count;
  for (std::int32_t k = 1; k <= movie_var_count; ++k) {
    // Names without a digit leave field untouched, so the value already stored is written back.
    std::int32_t field = movie_var_field(k);
    std::int32_t* slot = movie_var_category(movie_vars_txt(k), field);
    if (!slot) continue;
    // A slot of -1 has no number yet. The first entry naming a quantity sets it, and a repeat
    // shares it: temp at entries 2 and 5 gets slot 2 both times.
    if (*slot == -1) *slot = k;
    movie_var_slot(k) = *slot;
    movie_var_field(k) = field;
  }
}

}  // namespace orvane
