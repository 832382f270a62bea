// Tables of the keys of one parameter group for the group-reader tests: each entry names the
// key as the file writes it (an array element as "key(3)"), the variable it sets, a value other
// than the default and the default itself. From a table the tests write a group that sets every
// key, and check that each variable reads back exactly its value, or keeps its default when the
// group is left out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "common/group_reader_harness.hpp"
#include "hydro/hydro_parameters.hpp"
#include "support/namelist.hpp"

namespace orvane::test {

using Value = std::variant<double, std::int32_t, bool, std::string>;
using Variable = std::variant<double*, std::int32_t*, bool*, std::string*>;

struct Key {
  std::string name;
  Variable variable;
  Value value;        // set by the file
  Value default_value;

  Key(std::string n, double& v, double set, double def) : name(std::move(n)), variable(&v), value(set), default_value(def) {}
  Key(std::string n, std::int32_t& v, std::int32_t set, std::int32_t def)
      : name(std::move(n)), variable(&v), value(set), default_value(def) {}
  Key(std::string n, bool& v, bool set, bool def) : name(std::move(n)), variable(&v), value(set), default_value(def) {}
  Key(std::string n, std::string& v, const char* set, const char* def)
      : name(std::move(n)), variable(&v), value(std::string(set)), default_value(std::string(def)) {}
};

// The value as a parameter file writes it.
inline std::string file_text(const Value& v) {
  if (const double* d = std::get_if<double>(&v)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *d);
    return text;
  }
  if (const std::int32_t* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? ".true." : ".false.";
  return "'" + std::get<std::string>(v) + "'";
}

// The current value of a variable, in the same alternative as the table's values.
inline Value current(const Variable& var) {
  return std::visit([](auto* p) { return Value(*p); }, var);
}

// A group `name` that sets every key of `keys` to its table value, one key per line, after the
// settings `extra`.
inline std::string group_setting(const char* name, const std::vector<Key>& keys,
                                 const std::string& extra = "") {
  std::string text = std::string("&") + name + "\n" + extra + "\n";
  for (const Key& k : keys) text += k.name + "=" + file_text(k.value) + "\n";
  return text + "/\n";
}

// Every variable holds its table value (set) or its default (!set).
inline void expect_values(const std::vector<Key>& keys, bool set) {
  for (const Key& k : keys) {
    const Value& want = set ? k.value : k.default_value;
    EXPECT_EQ(current(k.variable), want) << k.name << " expected " << file_text(want) << ", holds "
                                         << file_text(current(k.variable));
  }
}

// The table values differ from the defaults, so that reading back proves the key was read.
inline void expect_distinct(const std::vector<Key>& keys) {
  for (const Key& k : keys) EXPECT_NE(k.value, k.default_value) << k.name;
}

// The run switches and levels the fluid reader depends on: the fluid on, no particles, one
// level unless a test says otherwise.
class FluidReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    hydro = true;
    pic = false;
    ravit = false;
    levelmin = 1;
    nlevelmax = 1;
  }
};

// Runs the fluid reader on `text` as process 1; returns its ok flag and what it printed.
inline bool read_fluid_groups(const std::string& text, std::string* output = nullptr) {
  return read_with(read_hydro_params, text, output);
}

}  // namespace orvane::test
