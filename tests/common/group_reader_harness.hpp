// Runs one group reader on the text of a parameter file, as process 1 of one, and returns its
// ok flag and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "amr/amr_commons.hpp"
#include "support/namelist.hpp"

namespace orvane::test {

using GroupReader = void (*)(const NamelistFile&, bool&);

inline bool read_with(GroupReader reader, const std::string& text, std::string* output = nullptr) {
  myid = 1;
  ncpu = 1;
  NamelistFile file;
  file.path = "test.nml";
  file.text = text;
  bool ok = true;
  testing::internal::CaptureStdout();
  reader(file, ok);
  const std::string printed = testing::internal::GetCapturedStdout();
  if (output) *output = printed;
  return ok;
}

}  // namespace orvane::test
