// Stellar objects in a run on 2 processes: gas with self-gravity in a periodic box refined to
// level 5 around its centre, one sink from ic_sink holding 3.5 thresholds in dmfsink. The first
// level step makes "Created     3 stellar objects" and leaves 0.5 thresholds in the sink
// table; the table file of the next snapshot has its two header lines and three 88-character
// rows with masses in [imf_low, imf_high] and the lifetimes of the law; a restart from that
// snapshot writes the next table file byte for byte. With sn_direct the three explode in the
// same level step: three "SN EVENT at" reports with the injected momentum sn_p_ref, and the
// gas gains what the sink loses, the objects' mass. A full table and the global rule with more
// objects than sinks stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "amr/units.hpp"
#include "common/run_program.hpp"
#include "common/star_box.hpp"
#include "support/fortran_format.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

struct Units {
  double l, t, d, v, nH, T2;
  Units() { units(l, t, d, v, nH, T2); }
  double msun() const { return 1.9891e33 / (d * l * l * l); }
};

std::string params(bool direct) {
  return std::string("&RUN_PARAMS\nhydro=.true.\npoisson=.true.\nsink=.true.\nstellar=.true.\nnstepmax=2\n/\n"
                     "&AMR_PARAMS\nlevelmin=4\nlevelmax=5\nngridmax=3000\nnparttot=10000\nboxlen=1.0\n/\n"
                     "&OUTPUT_PARAMS\nfoutput=1\nwrite_conservative=.true.\nread_conservative=.true.\n/\n"
                     "&INIT_PARAMS\nnregion=1\nregion_type(1)='square'\nx_center(1)=0.5\ny_center(1)=0.5\n"
                     "z_center(1)=0.5\nlength_x(1)=10.0\nlength_y(1)=10.0\nlength_z(1)=10.0\nexp_region(1)=10.0\n"
                     "d_region(1)=1.0\np_region(1)=1e-3\n/\n"
                     "&HYDRO_PARAMS\ngamma=1.6666666666666667\ncourant_factor=0.5\nriemann='hllc'\n/\n"
                     "&REFINE_PARAMS\nx_refine=0.5\ny_refine=0.5\nz_refine=0.5\nr_refine=0.3\nm_refine=0\n"
                     "mass_sph=1e-9\n/\n"
                     "&SINK_PARAMS\nmass_sink_seed=1.0\nmass_sink_direct_force=0.0\n/\n"
                     "&STELLAR_PARAMS\nnstellarmax=10\nimf_index=-2.35\nimf_low=8\nimf_high=120\n"
                     "stellar_msink_th=100\nsn_feedback_sink=.true.\niseed=-3\nstellar_info=.false.\n") +
         (direct ? "sn_direct=.true.\n" : "") + "/\n";
}

// One sink of 10^-3 code masses at rest at the centre, with 3.5 thresholds in dmfsink.
std::string ic_sink(const Units& u) {
  std::ostringstream s;
  s.precision(17);
  s << "1e-3 0 0 0 0 0 0 0 0 0 0 " << 3.5 * 100 * u.msun() << "\n";
  return s.str();
}

// The columns of the single row of a sink table file.
std::vector<double> sink_row(const fs::path& file) {
  const std::vector<std::string> rows = lines_of(file_bytes(file));
  EXPECT_EQ(rows.size(), 3u) << file;
  std::vector<double> v;
  if (rows.size() < 3) return v;
  std::string row = rows[2];
  for (char& c : row)
    if (c == ',') c = ' ';
  std::istringstream in(row);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

TEST(StellarObjectsRun, ThreeObjectsFromOneSinkTheirFileAndRestart) {
  const Units u;
  ScratchDirectory straight("stellar_run_straight"), restarted("stellar_run_restart");
  for (const ScratchDirectory* d : {&straight, &restarted}) {
    d->write("run.nml", params(false));
    d->write("ic_sink", ic_sink(u));
  }
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, straight.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\nCreated     3 stellar objects\n"), std::string::npos) << r.output;
  // dmfsink is column 22 of the sink table.
  const std::vector<double> sink = sink_row(straight.path() / "output_00002/sink_00002.csv");
  ASSERT_GE(sink.size(), 22u);
  EXPECT_NEAR(sink[21], 0.5 * 100 * u.msun(), 1e-12 * u.msun());

  const std::vector<std::string> lines = lines_of(file_bytes(straight.path() / "output_00002/stellar_00002.csv"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], " # id,mstellar,tform,tlife ");
  EXPECT_EQ(lines[1], " # 1,m,t,t");
  for (int k = 2; k < 5; ++k) {
    ASSERT_EQ(lines[k].size(), 88u) << lines[k];
    EXPECT_EQ(std::stoi(lines[k].substr(0, 10)), static_cast<int>(sink[0]));
    const double m = std::stod(lines[k].substr(11, 25)), life = std::stod(lines[k].substr(63, 25));
    EXPECT_GE(m, 8 * u.msun());
    EXPECT_LE(m, 120 * u.msun());
    const double law = 3.26515722 * 3.15576e13 / u.t *
                       std::exp(0.23840797 * std::pow(std::log(148.158972 * u.msun() / m), 2.20522946));
    EXPECT_NEAR(life, law, 1e-10 * law);
  }

  ASSERT_EQ(run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, restarted.path(), 1).status, 0);
  fs::remove_all(restarted.path() / "output_00003");
  const ProgramResult again = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml", "2"}, restarted.path(), 1);
  ASSERT_EQ(again.status, 0) << again.output;
  const std::string file = "output_00003/stellar_00003.csv";
  EXPECT_FALSE(file_bytes(straight.path() / file).empty());
  EXPECT_EQ(file_bytes(straight.path() / file), file_bytes(restarted.path() / file));
}

TEST(StellarObjectsRun, DirectSupernovaeMoveTheSinkMassToTheGas) {
  const Units u;
  ScratchDirectory dir("stellar_run_direct");
  dir.write("run.nml", params(true));
  dir.write("ic_sink", ic_sink(u));
  const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  int events = 0;
  double exploded = 0.0;
  const std::vector<std::string> lines = lines_of(r.output);
  for (std::size_t k = 0; k + 3 < lines.size(); ++k) {
    if (lines[k].rfind(" SN EVENT at ", 0) != 0) continue;
    ++events;
    const std::size_t at = lines[k + 1].find("starmass=");
    ASSERT_NE(at, std::string::npos) << lines[k + 1];
    exploded += std::stod(lines[k + 1].substr(at + 9)) * u.msun();
    std::istringstream in(lines[k + 2].substr(lines[k + 2].find('=') + 1));
    double injected, expected;
    in >> injected >> expected;
    EXPECT_NEAR(injected, 4e43, 1e-12 * 4e43);
    EXPECT_NEAR(expected, 4e43, 1e-14 * 4e43);
  }
  EXPECT_EQ(events, 3);
  EXPECT_EQ(file_bytes(dir.path() / "output_00002/stellar_00002.csv"), " # id,mstellar,tform,tlife \n # 1,m,t,t\n");
  const std::vector<double> sink = sink_row(dir.path() / "output_00002/sink_00002.csv");
  ASSERT_GE(sink.size(), 2u);
  EXPECT_NEAR(1e-3 - sink[1], exploded, 1e-12 * exploded);
  const GasTotals g0 = gas_totals(dir.path(), 1, 2, 5), g = gas_totals(dir.path(), 2, 2, 5);
  EXPECT_NEAR(g.mass - g0.mass, exploded, 1e-14 * g0.mass);
}

// What the creation cannot do stops the run in its first level step, with status 2.
TEST(StellarObjectsRun, CreationStops) {
  const Units u;
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a full table", "nstellarmax=10", "nstellarmax=2",
       {" Not enough space for new stellar objects! Increase nstellarmax."}},
      {"global with more objects than sinks", "stellar_info=.false.", "stellar_info=.false.\nstellar_strategy='global'",
       {" number of new objects is larger than the number of sinks            3           1",
        " use stellar_strategy='local'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir("stellar_run_stop");
    std::string nml = params(false);
    nml.replace(nml.find(c.from), std::string(c.from).size(), c.to);
    dir.write("run.nml", nml);
    dir.write("ic_sink", ic_sink(u));
    const ProgramResult r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> out = lines_of(r.output);
    const auto at = std::find(out.begin(), out.end(), c.lines[0]);
    ASSERT_NE(at, out.end()) << r.output;
    for (std::size_t k = 1; k < c.lines.size(); ++k)
      EXPECT_NE(std::find(at, out.end(), c.lines[k]), out.end()) << r.output;
    EXPECT_EQ(r.output.find("Created"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::test
