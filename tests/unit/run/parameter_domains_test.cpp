// The domains of the parameter values, over every group reader in the order of the parameter file
// reader: each value that would make the run meaningless or non-finite is refused with a line
// naming the key, the value and its range, reading goes on so that one pass reports every error
// of the file, and the values the groups allow on purpose (0 or a negative number meaning "off"
// or "not given") still pass.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/group_reader_harness.hpp"
#include "common/run_program.hpp"
#include "run/read_params.hpp"

namespace orvane::test {
namespace {

// A valid file of the fluid with two levels; `settings` adds keys to its groups (or adds groups).
std::string file_with(const std::map<std::string, std::string>& settings) {
  const std::pair<const char*, const char*> groups[] = {
      {"RUN_PARAMS", "hydro=.true."},
      {"AMR_PARAMS", "levelmin=3 levelmax=4 ngridmax=1000"},
      {"OUTPUT_PARAMS", "tend=1"},
      {"INIT_PARAMS", "nregion=1 d_region=1 p_region=1"},
      {"REFINE_PARAMS", "err_grad_d=0.1"},
      {"HYDRO_PARAMS", "gamma=1.4"},
  };
  // Works on a copy because the loop below erases groups from it, and because rest[name] inserts
  // an empty string for a group the case does not mention, which a const map does not allow.
  std::map<std::string, std::string> rest = settings;
  std::string text;
  for (const auto& [name, keys] : groups) {
    // The keys of the case follow the base keys of the same group, so a repeated key has to take
    // its later value: "gamma=1.4 gamma=1.0" must be read as 1 for the gamma case to be refused.
    text += std::string("&") + name + " " + keys + " " + rest[name] + " /\n";
    // Leaves only the groups that have no base line; without this the loop below would write a
    // base group a second time.
    rest.erase(name);
  }
  for (const auto& [name, keys] : rest) text += "&" + name + " " + keys + " /\n";
  return text;
}

// Reads the file as the parameter file reader does, as process 1 of one; the ok flag and the
// lines printed.
bool read_all(const std::string& text, std::vector<std::string>& lines) {
  std::string out;
  // The `ok` inside the lambda is its own parameter and hides the outer one, which receives the
  // result of the whole read.
  const bool ok = read_with(
      [](const NamelistFile& file, bool& ok) {
        // The hydro switch is set from this group, and the fluid group is skipped when it is off,
        // so the run group has to be read before the others.
        read_run_params(file, ok);
        read_groups(file, ok);
      },
      text, &out);
  lines = lines_of(out);
  return ok;
}

// One file and its complete expected output: `settings` maps a group name to the keys added to it,
// and `lines` holds the messages in the order they are printed, leading blank included.
struct Case {
  std::map<std::string, std::string> settings;
  std::vector<std::string> lines;
};

// Two kinds of refusal appear here. A number that is not finite is refused while its group is
// read, and the message quotes the group, the text as written and the line. A finite number
// outside its range is refused by a later check without a line number, so smallc=nan is reported
// before gamma=1 although gamma stands first in the text.
TEST(ParameterDomains, ValuesOutsideTheirDomainsAreRefused) {
  // Range checks print the number and not the text, so gamma=1.0 is quoted as gamma=1, while
  // 1d999, too large for a double, is quoted as written. For nexpand=1,-2,-3 one line is expected,
  // for the first bad element.
  const Case cases[] = {
      {{{"RUN_PARAMS", "nrestart=-1"}},
       {" Error in the namelist: nrestart=-1 should be at least 0 (0 for a fresh start)"}},
      {{{"AMR_PARAMS", "boxlen=-1"}}, {" Error in the namelist: boxlen=-1 should be positive"}},
      {{{"AMR_PARAMS", "boxlen=0"}}, {" Error in the namelist: boxlen=0 should be positive"}},
      {{{"AMR_PARAMS", "boxlen=nan"}},
       {" Error in the namelist &AMR_PARAMS: boxlen=nan should be a finite real number (line 2)"}},
      {{{"AMR_PARAMS", "nexpand=1,-2,-3"}},
       {" Error in the namelist: nexpand(2)=-2 should be at least 0"}},
      {{{"AMR_PARAMS", "nlevel_collapse=-1"}},
       {" Error in the namelist: nlevel_collapse=-1 should be at least 0"}},
      {{{"OUTPUT_PARAMS", "delta_tout=0 delta_aout=-0.5"}},
       {" Error in the namelist: delta_tout=0 should be positive",
        " Error in the namelist: delta_aout=-0.5 should be positive"}},
      {{{"OUTPUT_PARAMS", "minutes_dump=-1"}},
       {" Error in the namelist: minutes_dump=-1 should be at least 0"}},
      {{{"OUTPUT_PARAMS", "tout=0.5,Infinity"}},
       {" Error in the namelist &OUTPUT_PARAMS: tout(2)=Infinity should be a finite real number "
        "(line 3)"}},
      {{{"MOVIE_PARAMS", "nw_frame=0 nh_frame=-5"}},
       {" Error in the namelist: nw_frame=0 should be positive",
        " Error in the namelist: nh_frame=-5 should be positive"}},
      {{{"LIGHTCONE_PARAMS", "thetay_cone=0 thetaz_cone=-1 zmax_cone=0"}},
       {" Error in the namelist: thetay_cone=0 should be positive",
        " Error in the namelist: thetaz_cone=-1 should be positive",
        " Error in the namelist: zmax_cone=0 should be positive"}},
      {{{"TRACER_PARAMS", "tracer_first_balance_part_per_cell=-1"}},
       {" Error in the namelist: tracer_first_balance_part_per_cell=-1 should be at least 0"}},
      {{{"POISSON_PARAMS", "epsilon=0"}},
       {" Error in the namelist: epsilon=0 should be positive (the tolerance of the Poisson "
        "solvers)"}},
      {{{"QUIST_PARAMS", "ic_nfile=0"}}, {" Error in the namelist: ic_nfile=0 should be at least 1"}},
      {{{"INIT_PARAMS", "nregion=-1"}}, {" Error in the namelist: nregion=-1 should be at least 0"}},
      {{{"INIT_PARAMS", "omega_b=-0.1"}}, {" Error in the namelist: omega_b=-0.1 should be at least 0"}},
      {{{"INIT_PARAMS", "p_region=-inf"}},
       {" Error in the namelist &INIT_PARAMS: p_region(1)=-inf should be a finite real number "
        "(line 4)"}},
      {{{"REFINE_PARAMS", "floor_d=0 floor_u=-1 floor_p=0"}},
       {" Error in the namelist: floor_d=0 should be positive",
        " Error in the namelist: floor_u=-1 should be positive",
        " Error in the namelist: floor_p=0 should be positive"}},
      {{{"HYDRO_PARAMS", "gamma=1.0"}}, {" Error in the namelist: gamma=1 should be greater than 1"}},
      {{{"HYDRO_PARAMS", "gamma=0.5"}}, {" Error in the namelist: gamma=0.5 should be greater than 1"}},
      {{{"HYDRO_PARAMS", "courant_factor=0"}},
       {" Error in the namelist: courant_factor=0 should be positive"}},
      {{{"HYDRO_PARAMS", "courant_factor=-0.5 smallr=0 smallc=-1e-10"}},
       {" Error in the namelist: courant_factor=-0.5 should be positive",
        " Error in the namelist: smallr=0 should be positive",
        " Error in the namelist: smallc=-1e-10 should be positive"}},
      {{{"HYDRO_PARAMS", "niter_riemann=-1 difmag=-0.1 beta_fix=-1"}},
       {" Error in the namelist: niter_riemann=-1 should be at least 0 (0 for no iteration)",
        " Error in the namelist: difmag=-0.1 should be at least 0 (0 for no diffusion)",
        " Error in the namelist: beta_fix=-1 should be at least 0"}},
      {{{"HYDRO_PARAMS", "smallr=NaN courant_factor=inf"}},
       {" Error in the namelist &HYDRO_PARAMS: smallr=NaN should be a finite real number (line 6)",
        " Error in the namelist &HYDRO_PARAMS: courant_factor=inf should be a finite real number "
        "(line 6)"}},
      {{{"BOUNDARY_PARAMS", "nboundary=2 bound_type=3,3 ibound_min=-1,1 ibound_max=-1,1 "
                            "d_bound=-1,1 p_bound=1,-2"}},
       {" Error in the namelist: d_bound(1)=-1 should be at least 0",
        " Error in the namelist: p_bound(2)=-2 should be at least 0"}},
      {{{"COOLING_PARAMS", "mu_gas=0"}}, {" Error in the namelist: mu_gas=0 should be positive"}},
      {{{"SF_PARAMS", "n_star=1d999"}},
       {" Error in the namelist &SF_PARAMS: n_star=1d999 should be a finite real number (line 7)"}},
      // Errors of several groups, the fluid ones among them, are all reported in one pass.
      {{{"AMR_PARAMS", "boxlen=-1"}, {"HYDRO_PARAMS", "gamma=1 smallc=nan"}, {"COOLING_PARAMS", "mu_gas=-1"}},
       {" Error in the namelist: boxlen=-1 should be positive",
        " Error in the namelist &HYDRO_PARAMS: smallc=nan should be a finite real number (line 6)",
        " Error in the namelist: gamma=1 should be greater than 1",
        " Error in the namelist: mu_gas=-1 should be positive"}},
  };
  for (const Case& c : cases) {
    const std::string text = file_with(c.settings);
    SCOPED_TRACE(text);
    std::vector<std::string> lines;
    EXPECT_FALSE(read_all(text, lines));
    // Comparing the whole list also catches an extra, missing or reordered message.
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ParameterDomains, ValuesAllowedOnPurposePass) {
  // The empty first entry is the base file alone; if it fails, the other cases prove nothing.
  // Several of the rest sit right at a limit, such as gamma=1.0000001 just above the refused 1 and
  // boxlen=1e-300 just above the refused 0.
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"RUN_PARAMS", "nstepmax=-1 nremap=-1 nrestart=0"}},
      {{"OUTPUT_PARAMS", "foutput=0 walltime_hrs=-1 minutes_dump=0 tend=0 aend=-1"}},
      {{"AMR_PARAMS", "nexpand=0,0 nlevel_collapse=0 boxlen=1e-300"}},
      {{"MOVIE_PARAMS", "imovout=-2 levelmax_frame=0"}},
      {{"TRACER_PARAMS", "tracer_mass=-1 tracer_first_balance_levelmin=-1"}},
      {{"INIT_PARAMS", "nregion=0 omega_b=0"}},
      {{"HYDRO_PARAMS", "gamma=1.0000001 courant_factor=1e-3 niter_riemann=0 difmag=0 beta_fix=0"}},
      {{"BOUNDARY_PARAMS", "nboundary=-1"}},
      {{"BOUNDARY_PARAMS", "nboundary=1 bound_type=3 ibound_min=-1 ibound_max=-1 d_bound=0 p_bound=0"}},
      {{"COOLING_PARAMS", "x=1 y=0"}},
      {{"POISSON_PARAMS", "gravity_type=-2 gravity_params=0.1 cic_levelmax=0"}},
  };
  for (const auto& settings : cases) {
    const std::string text = file_with(settings);
    SCOPED_TRACE(text);
    std::vector<std::string> lines;
    EXPECT_TRUE(read_all(text, lines));
    // Output as such is allowed here, so a warning or a notice does not fail the case; a line
    // containing "Error" does.
    for (const std::string& line : lines) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvane::test
