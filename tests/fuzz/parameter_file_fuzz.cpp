// Fuzz target of the parameter file reader: each input is read as a parameter file by the
// namelist reader and every group reader, in the order of the program, as process 1 of one.
// A fatal stop unwinds back here (fuzz_stop.cpp). A crash, a hang, a sanitizer report or a
// file that the readers accept with a value outside its domain is a finding.
//
//   build/fuzz/tests/fuzz/fuzz_parameter_file -runs=1000000 CORPUS_DIR namelist/
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "fuzz_stop.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/read_params.hpp"
#include "run/unbuilt_features.hpp"

namespace {

using namespace orvane;

// What the program relies on once the parameters were accepted.
bool accepted_values_in_domain() {
  bool in = std::isfinite(boxlen) && boxlen > 0.0 && levelmin >= 1 && levelmin <= nlevelmax &&
            nlevelmax <= MAXLEVEL && ngridmax > 0 && ncontrol > 0 && noutput >= 1 &&
            noutput <= MAXOUT && delta_tout > 0.0 && delta_aout > 0.0 && overload > 0;
  for (int l = 1; l <= MAXLEVEL; ++l) in = in && (nsubcycle(l) == 1 || nsubcycle(l) == 2);
  if (hydro)
    in = in && std::isfinite(orvane::gamma) && orvane::gamma > 1.0 && std::isfinite(courant_factor) &&
         courant_factor > 0.0 && std::isfinite(smallr) && smallr > 0.0 && std::isfinite(smallc) &&
         smallc > 0.0;
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers' messages are part of what runs, not of what the search reports.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  myid = 1;
  ncpu = 1;
  NamelistFile file;
  file.path = "fuzz.nml";
  file.text.assign(reinterpret_cast<const char*>(data), size);
  bool ok = true;
  try {
    read_run_params(file, ok);
    read_groups(file, ok);
    if (!ok) return 0;
    if (!accepted_values_in_domain()) __builtin_trap();
    read_sink_and_clump_groups(file);
    shift_level_arrays();
    stop_on_unbuilt_features();
  } catch (const fuzz::Stop&) {
  }
  return 0;
}
