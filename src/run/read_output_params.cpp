/*
 * Reads &OUTPUT_PARAMS and builds the snapshot schedule. Unset entries of tout and aout hold
 * huge_real, which marks where each list ends. The two lists share one length, noutput, which is
 * computed from them and replaces any value in the file. tend and aend are appended only after the
 * order checks, and the periodic outputs start one period from zero.
 */
#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/read_group.hpp"
#include "run/read_params.hpp"

namespace orvane {

void output_params_defaults() {
  noutput = 0;
  foutput = 1000000;
  aout.fill(huge_real);
  tout.fill(huge_real);
  delta_tout = huge_real;
  delta_aout = huge_real;
  gadget_output = false;
  walltime_hrs = -1.0;
  minutes_dump = 1.0;
  output_to_log = true;
  write_conservative = false;
  read_conservative = false;
  exact_output_time = false;
}

void read_output_params(const NamelistFile& file, bool& ok) {
  output_params_defaults();
  double tend = 0.0, aend = 0.0;
  NamelistGroup g("OUTPUT_PARAMS");
  g.add("noutput", noutput);
  g.add("foutput", foutput);
  g.add("aout", aout);
  g.add("tout", tout);
  g.add("tend", tend);
  g.add("delta_tout", delta_tout);
  g.add("aend", aend);
  g.add("delta_aout", delta_aout);
  g.add("gadget_output", gadget_output);
  g.add("walltime_hrs", walltime_hrs);
  g.add("minutes_dump", minutes_dump);
  g.add("output_to_log", output_to_log);
  g.add("write_conservative", write_conservative);
  g.add("read_conservative", read_conservative);
  g.add("exact_output_time", exact_output_time);
  read_group(file, g, false, ok);

  if (noutput > 0) print_root("Deprecated parameter \"noutput\" ignored.");
  // The periodic snapshots advance by these periods.
  require(delta_tout > 0.0, "delta_tout", delta_tout, "positive", ok);
  require(delta_aout > 0.0, "delta_aout", delta_aout, "positive", ok);
  require(minutes_dump >= 0.0, "minutes_dump", minutes_dump, "at least 0", ok);
  // The copy is written in the comoving box of the initial conditions.
  if (gadget_output && !cosmo)
    namelist_error("Error: gadget_output=.true. needs cosmo=.true. (the Gadget copy is written in "
                   "the comoving box of a cosmological run)",
                   ok);

  // The schedule is as long as the longer of the leading runs of tout and aout.
  int n = 0;
  while (n < MAXOUT && tout(n + 1) < huge_real) ++n;
  while (n < MAXOUT && aout(n + 1) < huge_real) ++n;

  // Equal neighbours pass. A list shorter than n continues with huge_real, which keeps it in
  // order. The first fault ends the loop, so a single message is given.
  for (int l = 1; l < n; ++l) {
    if (tout(l) > tout(l + 1)) {
      namelist_error("Error: tout list not increasing.", ok);
      break;
    }
    if (aout(l) > aout(l + 1)) {
      namelist_error("Error: aout list not increasing.", ok);
      break;
    }
  }
  if (n > 0) {
    // An end equal to the last entry is accepted, and a last entry still at huge_real is not
    // compared.
    if (tout(n) < huge_real && tend > 0.0 && tend < tout(n))
      namelist_error("Error: Inconsistent tend. Should be larger or equal to last tout.", ok);
    if (aout(n) < huge_real && aend > 0.0 && aend < aout(n))
      namelist_error("Error: Inconsistent aend. Should be larger or equal to last aout.", ok);
  }

  // tend and aend become the last entries; a list that is already full leaves them no room.
  const int appended = (tend > 0.0 ? 1 : 0) + (aend > 0.0 ? 1 : 0);
  if (n + appended > MAXOUT) {
    namelist_error("Error: tout and aout hold " + std::to_string(n) +
                       " entries, which leaves no room for tend and aend (at most " +
                       std::to_string(MAXOUT) + " entries)",
                   ok);
  } else {
    // Each end takes an entry of its own: with n=2, tend goes to tout(3) and aend to aout(4),
    // leaving n at 4.
    if (tend > 0.0) tout(++n) = tend;
    if (aend > 0.0) aout(++n) = aend;
  }
  // The schedule keeps at least one entry, which is still huge_real when nothing was given.
  noutput = n > 0 ? n : 1;
  // A period left at huge_real puts the next periodic output out of reach.
  tout_next = delta_tout;
  aout_next = delta_aout;
}

}  // namespace orvane
