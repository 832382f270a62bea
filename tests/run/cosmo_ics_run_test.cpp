// Cosmological runs from grafic and Gadget-format particle files: the Zel'dovich pancake
// (omega_m = 1, no baryons, H0 = 100, a 32^3 lattice displaced by x = q + (a / a_c)
// sin(2 pi q) / (2 pi) with a_c = 1, from a = 0.05 to a = 0.5, before shell crossing, where the
// solution of a plane wave is exact) on 1 and 4 processes; the Gadget copy of its snapshots read
// back record by record and used as the initial conditions of a new run; the restart of the
// pancake bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/gadget_set.hpp"
#include "common/particle_snapshot.hpp"
#include "common/run_program.hpp"
#include "pm/gadget_files.hpp"
#include "support/record_file.hpp"
#include "unit/hydro/grafic_fluid_files.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Particles per side of the lattice and also cells per side of the mesh, since levelmin = levelmax
// = 5 gives 2^5 = 32; the pancake therefore starts with one particle per cell, and n has to change
// together with the level in params().
constexpr int n = 32;
constexpr double two_pi = 6.283185307179586;
constexpr double astart = 0.05;

// The pancake's velocity files: the growing mode's velocity a H f times the displacement (Mpc)
// in a box of 32 Mpc, with f = 1 and H = 100 a^-3/2.
void write_pancake(const fs::path& dir) {
  // Cells of 1 Mpc make the box n = 32 Mpc wide, the same 32.0 that the Gadget checks below use
  // for lengths and velocities.
  const int sizes[3] = {n, n, n};
  const float off[3] = {0.0f, 0.0f, 0.0f};
  // a H = 100 a^(-1/2), about 447 at a = 0.05. The largest displacement is 0.05 / (2 pi) * 32 =
  // 0.255 Mpc, so the peak of ic_velcx is about 114.
  const double vfact = 100.0 / std::sqrt(astart);
  const GraficField field = [vfact](int v, int i1, int, int) {
    // i1 counts from 1, so q is a cell centre: i1 = 1 gives 1/64. The wave depends on x alone,
    // hence the two unnamed indices.
    const double q = (i1 - 0.5) / n;
    return v == 2 ? static_cast<float>(vfact * astart * std::sin(two_pi * q) / two_pi * n) : 0.0f;
  };
  // The epoch is stored in single precision, which is why the first snapshot's a is compared with
  // astart to 1e-7 and not exactly.
  const GraficEpoch epoch{static_cast<float>(astart), 1.0f, 0.0f, 100.0f};
  for (int v = 2; v <= 4; ++v)
    write_grafic_field(dir / "ics" / (std::string("ic_velc") + "xyz"[v - 2]), v, sizes, 1.0f, off, field, -1,
                       -1, epoch);
}

// Builds the whole namelist; each argument is pasted in as complete lines of its own group. The
// lattice holds 32768 particles, which nparttot=40000 leaves room for.
std::string params(const std::string& run, const std::string& init, const std::string& output) {
  return "&RUN_PARAMS\ncosmo=.true.\npic=.true.\npoisson=.true.\nhydro=.false.\n" + run +
         "\n/\n&AMR_PARAMS\nlevelmin=5\nlevelmax=5\nngridmax=6000\nnparttot=40000\n/\n"
         "&OUTPUT_PARAMS\n" + output + "\n/\n&INIT_PARAMS\nomega_b=0.0\n" + init + "\n/\n";
}
const std::string grafic_init = "filetype='grafic'\ninitfile(1)='ics'";
// Each entry of aout gives one numbered snapshot, so a = 0.05 is snapshot 1 and a = 0.5 is
// snapshot 3.
const std::string pancake_output = "aout=0.05,0.25,0.5\ngadget_output=.true.";

// Returns the number after the '=' of the first line that begins with key. The match is on the
// prefix only, so a key that also begins an earlier line would return that line's value.
double info_value(const fs::path& dir, int number, const std::string& key) {
  char name[64];
  std::snprintf(name, sizeof name, "output_%05d/info_%05d.txt", number, number);
  for (const std::string& line : lines_of(file_bytes(dir / name)))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  // A missing key does not stop the test: it is recorded as a failure and the caller goes on with
  // 0.
  ADD_FAILURE() << "no " << key << " in " << name;
  return 0.0;
}

// Lagrangian coordinate of a particle from its position on the lattice of y and z and the
// inverse of the Zel'dovich map along x at amplitude A.
double lagrangian_q(double x, double A) {
  // Newton's iteration on q + A sin(2 pi q) / (2 pi) = x. Its derivative 1 + A cos(2 pi q) stays
  // positive only while A < 1, before shell crossing, so there is a single root; at A = 0.5 it
  // lies between 0.5 and 1.5.
  double q = x;
  for (int it = 0; it < 60; ++it)
    q -= (q + A * std::sin(two_pi * q) / two_pi - x) / (1.0 + A * std::cos(two_pi * q));
  // Snaps the root to the nearest cell centre, which removes the simulation's own error as long as
  // it moves q by less than half a cell: q = 0.049 gives q n = 1.568, rounds to index 1 and
  // returns 1.5/32 = 0.046875.
  return (std::round(q * n - 0.5) + 0.5) / n;
}
// Shortest signed distance in a box of length 1: 0.999 - 0.001 = 0.998 becomes -0.002. Without it
// a particle that has wrapped round the box would count as off by a whole box.
double periodic(double d) { return d - std::round(d); }

struct PancakeFit {
  double amplitude_error = 0, largest_error_cells = 0, largest_yz_cells = 0, largest_v_relative = 0;
};

// Positions against the exact solution at the snapshot's a: the fitted amplitude relative to a,
// the largest error along x in cells, and the distance of y and z from the lattice.
PancakeFit fit(const std::map<int, Record>& snap, double a) {
  // The sums give a least-squares fit of one amplitude: minimising the sum of (d - A s)^2 over all
  // particles gives A = sum(d s) / sum(s s). An amplitude of 0.49 at a = 0.5 would be returned as
  // an error of -0.02.
  PancakeFit f;
  double sxs = 0, sss = 0, vmax = 0, verr = 0;
  for (const auto& [id, rec] : snap) {
    const double q = lagrangian_q(rec.p.x[0], a);
    const double s = std::sin(two_pi * q) / two_pi;
    const double exact = q + a * s;
    // Multiplying by n turns box units into cells. The exact displacement peaks at 0.255 cell at a
    // = 0.05 and at 2.55 cells at a = 0.5, which gives the scale for the limits in the test.
    f.largest_error_cells = std::max(f.largest_error_cells, std::fabs(periodic(rec.p.x[0] - exact)) * n);
    const double d = periodic(rec.p.x[0] - q);
    sxs += d * s;
    sss += s * s;
    // Nothing pushes along y and z, so both coordinates must stay on cell centres. This measures
    // the distance to the nearest centre, whichever one it is.
    for (int k = 1; k <= 2; ++k)
      f.largest_yz_cells = std::max(f.largest_yz_cells, std::fabs(periodic(rec.p.x[k] * n - 0.5)));
    // Velocity of the growing mode in code units: vfact(1) = a f H / H0 a = sqrt(a) for f = 1.
    const double ve = std::sqrt(a) * a * s;
    vmax = std::max(vmax, std::fabs(ve));
    // The y and z components should be zero, so they enter with their full size. The division by
    // vmax waits until the loop is over because many exact velocities are close to zero.
    verr = std::max({verr, std::fabs(rec.p.v[0] - ve), std::fabs(rec.p.v[1]), std::fabs(rec.p.v[2])});
  }
  f.amplitude_error = sxs / sss / a - 1.0;
  f.largest_v_relative = verr / vmax;
  return f;
}

// The Gadget copy of snapshot `number` of `nproc` processes against the particle files, record
// by record: header fields, then positions, velocities and identities of the live particles.
void check_gadget_copy(const fs::path& dir, int number, int nproc) {
  // The particle files are read into a map by identity, so the Gadget records may come in a
  // different order and still be matched.
  int repeats = 0;
  const auto snap = read_snapshot(dir, number, nproc, repeats);
  const double a = info_value(dir, number, "aexp");
  std::int64_t seen = 0;
  for (int c = 0; c < nproc; ++c) {
    char name[64];
    // Gadget files are numbered from 0, one per process, while the process files of a snapshot are
    // numbered from 1.
    std::snprintf(name, sizeof name, "output_%05d/gsnapshot_%05d.%d", number, number, c);
    RecordReader in((dir / name).string());
    gadgetheadertype h;
    in.read_bytes(&h, sizeof h);
    // Index 1 is the only particle type in use. The count is for this file alone; summed over the
    // files it has to reach the header's total of n^3.
    const int m = h.npart[1];
    seen += m;
    EXPECT_EQ(h.nparttotal[1], n * n * n) << name;
    EXPECT_EQ(h.totalhighword[1], 0);
    EXPECT_EQ(h.numfiles, nproc);
    // With 32^3 particles in a box of side 32 the volume and the number cancel, leaving 27.755 for
    // each particle.
    EXPECT_DOUBLE_EQ(h.mass[1], 27.755 * 32.0 * 32.0 * 32.0 / (n * n * n));
    // The info file holds a to 15 digits.
    EXPECT_NEAR(h.time, a, 1e-14);
    EXPECT_NEAR(h.redshift, 1.0 / h.time - 1.0, 1e-14);
    EXPECT_DOUBLE_EQ(h.boxsize, 32.0);
    EXPECT_EQ(h.omega0, 1.0);
    EXPECT_EQ(h.omegalambda, 0.0);
    EXPECT_EQ(h.hubbleparam, 1.0);
    for (int t : {0, 2, 3, 4, 5}) EXPECT_EQ(h.npart[t] + h.nparttotal[t], 0);
    EXPECT_EQ(std::string(h.fill, 48), std::string(48, ' '));
    std::vector<float> pos(3 * m), vel(3 * m);
    std::vector<std::int32_t> ids(m);
    in.read_array(pos.data(), pos.size());
    in.read_array(vel.data(), vel.size());
    in.read_array(ids.data(), ids.size());
    // The header and three arrays must be the whole file: with one mass for all particles in the
    // header, no mass record follows.
    EXPECT_TRUE(in.at_end()) << name;
    // Code velocities of the growing mode go as a^(3/2) s, so this factor cancels the dependence
    // on a and the file holds 3200 s, at most about 509, in both snapshots.
    const double vconv = 32.0 * 100.0 / (a * std::sqrt(a));
    for (int i = 0; i < m; ++i) {
      // at() throws on an identity that the particle files do not hold, so an invented or damaged
      // identity fails the test.
      const Record& r = snap.at(ids[i]);
      for (int d = 0; d < 3; ++d) {
        // Exact equality works because both sides are computed in double and rounded to float
        // once; a tolerance would hide a conversion done earlier in single precision.
        ASSERT_EQ(pos[3 * i + d], static_cast<float>(r.p.x[d] * 32.0)) << ids[i];
        ASSERT_EQ(vel[3 * i + d], static_cast<float>(r.p.v[d] * vconv)) << ids[i];
      }
    }
  }
  EXPECT_EQ(seen, n * n * n);
}

struct PancakeCase {
  const char* program;
  int nproc;
};

class Pancake : public testing::TestWithParam<PancakeCase> {};

TEST_P(Pancake, FollowsZeldovich) {
  const PancakeCase& c = GetParam();
  // The process count is part of the directory name, so that the two cases do not share a
  // directory.
  ScratchDirectory dir("pancake_np" + std::to_string(c.nproc));
  write_pancake(dir.path());
  dir.write("run.nml", params("nsubcycle=1", grafic_init, pancake_output));
  const auto r = run_orvane(c.program, c.nproc, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  int repeats = 0;
  const auto first = read_snapshot(dir.path(), 1, c.nproc, repeats);
  const auto last = read_snapshot(dir.path(), 3, c.nproc, repeats);
  EXPECT_EQ(repeats, 0);
  // n^3 distinct integer keys with smallest 1 and largest n^3 leave no gaps, so these three checks
  // prove that each identity from 1 to 32768 is present.
  ASSERT_EQ(first.size(), static_cast<std::size_t>(n * n * n));
  EXPECT_EQ(first.begin()->first, 1);
  EXPECT_EQ(first.rbegin()->first, n * n * n);
  for (const auto& [id, rec] : first) {
    // 2^-15 = 1/32768 = 1/n^3, a power of two that a double holds exactly; the total mass is
    // therefore exactly 1.
    EXPECT_EQ(rec.p.m, std::pow(0.5, 15));
    EXPECT_EQ(rec.family, 1);
  }
  const double a1 = info_value(dir.path(), 1, "aexp"), a3 = info_value(dir.path(), 3, "aexp");
  EXPECT_NEAR(a1, astart, 1e-7);
  // The fit uses the a written in each snapshot, not the one asked for, because the last snapshot
  // may lie slightly past 0.5.
  const PancakeFit f1 = fit(first, a1), f3 = fit(last, a3);
  EXPECT_LT(f1.largest_error_cells, 1e-4);
  EXPECT_LT(f1.largest_v_relative, 1e-4);
  // Exact zero is possible at the start: cell centres (k + 0.5)/32 are exact in binary and the y
  // and z velocities are zero. After the run only 1e-6 cell is asked for.
  EXPECT_EQ(f1.largest_yz_cells, 0.0);
  EXPECT_GE(a3, 0.5);
  EXPECT_LT(std::fabs(f3.amplitude_error), 0.02);
  EXPECT_LT(f3.largest_error_cells, 0.35);
  EXPECT_LT(f3.largest_yz_cells, 1e-6);
  std::printf("pancake np%d at a=%.4f: amplitude off by %.4f, largest error %.4f cell\n", c.nproc, a3,
              f3.amplitude_error, f3.largest_error_cells);
  check_gadget_copy(dir.path(), 1, c.nproc);
  check_gadget_copy(dir.path(), 3, c.nproc);
}
// The label has to be unique and made of letters, digits and underscores, so it uses the process
// count and not the program's path; a second case with the same count would need a longer label.
INSTANTIATE_TEST_SUITE_P(OneAndFourProcesses, Pancake,
                         testing::Values(PancakeCase{ORVANE_THREADED_EXE, 1}, PancakeCase{ORVANE_FLAT_EXE, 4}),
                         [](const testing::TestParamInfo<PancakeCase>& info) {
                           return "np" + std::to_string(info.param.nproc);
                         });

TEST(CosmoIcsRun, RunFromItsOwnGadgetCopyHoldsTheSameParticles) {
  ScratchDirectory dir("pancake_gadget");
  write_pancake(dir.path());
  dir.write("run.nml", params("nsubcycle=1\nnstepmax=1", grafic_init, "aout=0.05\ngadget_output=.true."));
  auto r = run_orvane(ORVANE_FLAT_EXE, 4, {"run.nml"}, dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  // The next runs write their own output_00001 in this directory, so the first one is moved away,
  // to the path that initfile(1) names.
  fs::rename(dir.path() / "output_00001", dir.path() / "grafic_start");
  dir.write("run.nml", params("nsubcycle=1\nnstepmax=1", "filetype='gadget'\ninitfile(1)='grafic_start/gsnapshot_00001'",
                              "aout=0.05"));
  // The set consists of four files, so one and two processes both have to read more files than
  // there are processes.
  for (int nproc : {1, 2}) {
    r = run_orvane(ORVANE_FLAT_EXE, nproc, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    fs::rename(dir.path() / "output_00001", dir.path() / ("gadget_start_np" + std::to_string(nproc)));
  }
  int repeats = 0;
  // read_snapshot looks for output_00001 below the directory it is given, so each snapshot gets a
  // parent of its own. grafic_start can move only now, after both runs have read it.
  fs::create_directories(dir.path() / "a");
  fs::rename(dir.path() / "grafic_start", dir.path() / "a/output_00001");
  const auto before = read_snapshot(dir.path() / "a", 1, 4, repeats);
  for (int nproc : {1, 2}) {
    const fs::path d = dir.path() / ("b" + std::to_string(nproc));
    fs::create_directories(d);
    fs::rename(dir.path() / ("gadget_start_np" + std::to_string(nproc)), d / "output_00001");
    const auto after = read_snapshot(d, 1, nproc, repeats);
    EXPECT_EQ(repeats, 0);
    ASSERT_EQ(after.size(), before.size());
    const double a = info_value(d, 1, "aexp");
    const double vconv = 32.0 * 100.0 / (a * std::sqrt(a));
    for (const auto& [id, rec] : before) {
      const Record& g = after.at(id);
      for (int k = 0; k < 3; ++k) {
        // Positions have passed through a float, whose rounding error is at most 2^-24, about
        // 6e-8, of the value; 1.0 is the box length, the largest value a coordinate can have.
        ASSERT_NEAR(g.p.x[k], rec.p.x[k], 6e-8 * 1.0) << id;
        // The velocity was rounded in Gadget units, so the relative tolerance is applied there;
        // 1e-30 keeps it above zero for the y and z components that are zero.
        ASSERT_NEAR(g.p.v[k] * vconv, rec.p.v[k] * vconv, 6e-8 * std::fabs(rec.p.v[k] * vconv) + 1e-30) << id;
      }
      ASSERT_DOUBLE_EQ(g.p.m, rec.p.m);
    }
  }
}

TEST(CosmoIcsRun, PancakeRestartContinuesBitForBit) {
  ScratchDirectory straight("pancake_straight"), restarted("pancake_restarted");
  for (const ScratchDirectory* d : {&straight, &restarted}) write_pancake(d->path());
  straight.write("run.nml", params("nsubcycle=1", grafic_init, "aout=0.05,0.1,0.15"));
  auto r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, straight.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  // Apart from nrestart the settings must equal those of the straight run, aout included, so that
  // both runs number the snapshot at a = 0.15 as 3.
  restarted.write("run.nml", params("nsubcycle=1\nnrestart=2", grafic_init, "aout=0.05,0.1,0.15"));
  // Only snapshot 2 is copied, so the output_00003 compared below can only come from the restarted
  // run itself.
  fs::copy(straight.path() / "output_00002", restarted.path() / "output_00002", fs::copy_options::recursive);
  r = run_orvane(ORVANE_THREADED_EXE, 1, {"run.nml"}, restarted.path(), 1);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" nlevelmax_part=5\n"), std::string::npos) << r.output;
  for (const std::string kind : {"part", "grav"}) {
    const std::string name = kind + "_00003.out00001";
    EXPECT_TRUE(file_bytes(straight.path() / "output_00003" / name) ==
                file_bytes(restarted.path() / "output_00003" / name))
        << name;
  }
  // The mesh file record by record, the energy bookkeeping of record 18 included: the restarted
  // run adds the potential-energy term of the coarse step its snapshot was written in.
  const auto records = [](const fs::path& file) {
    std::vector<std::vector<char>> out;
    RecordReader in(file.string());
    while (!in.at_end()) {
      // The buffer takes its length from the record about to be read, so the file can be compared
      // without knowing its layout, and a difference is reported by record number.
      out.emplace_back(in.peek_size());
      in.read_bytes(out.back().data(), out.back().size());
    }
    return out;
  };
  const auto a = records(straight.path() / "output_00003/amr_00003.out00001");
  const auto b = records(restarted.path() / "output_00003/amr_00003.out00001");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k)
    EXPECT_TRUE(a[k] == b[k]) << "record " << k + 1;
}

// Bad initial conditions and settings: a message naming the setting or the file, exit status 2,
// no snapshot.
struct BadInput {
  // Also selects the damage done in prepare_bad_input, which compares it as a string; a name that
  // matches nothing there leaves the input files intact.
  const char* name;
  const char* init;     // INIT_PARAMS
  const char* output;   // OUTPUT_PARAMS
  bool cosmo;
  const char* message;  // what the log must hold
};

void prepare_bad_input(const fs::path& dir, const std::string& name) {
  // 8 cells per side match levelmin = levelmax = 3 in the namelist of these runs.
  const int sizes[3] = {8, 8, 8};
  // Offsets of 0.6 cell put the centres of the first cells at -0.1 cell of the grid.
  const float o = name == "grafic_cells_below_grid" ? 0.6f : 0.0f;
  const float off[3] = {o, o, o};
  const GraficField zero = [](int, int, int, int) { return 0.0f; };
  const GraficEpoch epoch{0.1f, 1.0f, 0.0f, 100.0f};
  // ic_velcy is the one file left out or written with 7 in place of -1, because it is the file
  // that the expected messages name.
  if (name != "grafic_velocity_missing")
    write_grafic_field(dir / "ics/ic_velcy", 3, sizes, 1.0f, off, zero, name == "grafic_short_file" ? 7 : -1, -1,
                       epoch);
  for (const char* f : {"ics/ic_velcx", "ics/ic_velcz"})
    write_grafic_field(dir / f, 2, sizes, 1.0f, off, zero, -1, -1, epoch);
  std::vector<GadgetParticle> parts(10);
  for (int i = 0; i < 10; ++i) parts[i] = GadgetParticle{{1.0f * i, 2.0f, 3.0f}, {0, 0, 0}, i + 1};
  GadgetFileLayout layout;
  // Both kinds of input are written for every case, and init decides which is read. Ten particles
  // of type 1 form the valid set, and each line below spoils one property of it.
  layout.nparttotal[1] = 10;
  if (name == "gadget_gas") layout.nparttotal[0] = 4;
  if (name == "gadget_individual_masses") layout.mass[1] = 0.0;
  // Ten positions of three floats need 120 bytes, so a record of 100 contradicts the particle
  // count in the header.
  if (name == "gadget_short_record") layout.position_record_bytes = 100;
  // The header promises two files but only gics.0 is written, so the search has to fail at gics.1.
  if (name == "gadget_missing_file") layout.numfiles = 2;
  if (name == "gadget_no_files") layout.numfiles = 0;
  write_gadget_file(dir / "gics.0", layout, parts);
}

// Each case gets a fresh directory, and the checks are EXPECTs, so one failing case does not keep
// the others from running.
void expect_bad_input_stops(const std::vector<BadInput>& cases) {
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir(std::string("cosmo_bad_") + c.name);
    prepare_bad_input(dir.path(), c.name);
    const std::string run = std::string(c.cosmo ? "cosmo=.true." : "cosmo=.false.") +
                            "\npic=.true.\npoisson=.true.\nhydro=.false.";
    dir.write("run.nml", "&RUN_PARAMS\n" + run + "\n/\n&AMR_PARAMS\nlevelmin=3\nlevelmax=3\nngridmax=2000\n"
                         "nparttot=2000\n/\n&OUTPUT_PARAMS\n" + c.output + "\n/\n&INIT_PARAMS\nomega_b=0.0\n" +
                         c.init + "\n/\n");
    const auto r = run_orvane(ORVANE_FLAT_EXE, 1, {"run.nml"}, dir.path(), 1);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The program must stop before it writes the first snapshot, not merely end with an error
    // afterwards.
    EXPECT_FALSE(fs::exists(dir.path() / "output_00001"));
  }
}

const char* const gadget_init = "filetype='gadget'\ninitfile(1)='gics'";
const char* const grafic_bad_init = "filetype='grafic'\ninitfile(1)='ics'";

TEST(CosmoIcsRun, BadGadgetSetStopsNamingTheFile) {
  // The messages count particle types from 1: bin 1 is nparttotal[0] and npart(2) is npart[1] of
  // the header.
  expect_bad_input_stops({
      {"gadget_gas", gadget_init, "", true, " Non DM particles present in bin 1\n"},
      {"gadget_individual_masses", gadget_init, "", true, " Particles have different masses, not supported\n"},
      {"gadget_short_record", gadget_init, "", true, "Error in Gadget file gics.0: npart(2) = 10 particles"},
      {"gadget_missing_file", gadget_init, "", true, " No file gics or gics.1\n"},
      {"gadget_no_files", gadget_init, "", true, "numfiles = 0"},
  });
}

TEST(CosmoIcsRun, BadGraficFilesAndSettingsStopNamingThem) {
  // In the case below the grid, an offset of 0.6 puts the cell centres at -0.1 to 6.9 cells, which
  // the expected log gives as 0 to 7 on each axis beside the file's size of 8.
  expect_bad_input_stops({
      {"gadget_output_without_cosmo", "", "gadget_output=.true.", false, "gadget_output=.true. needs cosmo=.true."},
      {"grafic_velocity_missing", grafic_bad_init, "", true, "the grafic file ics/ic_velcy of level 3 does not exist"},
      {"grafic_short_file", grafic_bad_init, "", true, "Error: the grafic file ics/ic_velcy holds"},
      {"grafic_cells_below_grid", grafic_bad_init, "", true,
       " Some grid are outside initial conditions sub-volume\n for ilevel= 3\n 0 7\n 0 7\n 0 7\n 8 8 8\n"},
      {"quist", "filetype='quist'\ninitfile(1)='ics'", "", true, "filetype='quist' asks for"},
  });
}

}  // namespace
}  // namespace orvane::test
