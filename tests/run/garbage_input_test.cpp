// No run reports success on garbage: parameter values outside their domains, a parameter file
// that is a directory or cannot be read, fluid snapshots holding a value that is not a finite
// number, tables larger than the memory the run may take, and runs whose gas stops being finite
// all end with exit status 2 and their message,
// after the lines already printed and without writing a snapshot of a state that is not finite;
// the example parameter files still run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/record_layout.hpp"
#include "common/run_program.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// A gas of density 1 and pressure 1 on an 8^3 mesh; `init`, `hydro` and `others` add keys.
std::string gas(const std::string& init, const std::string& hydro = "", const std::string& amr = "") {
  return "&RUN_PARAMS hydro=.true. nstepmax=3 /\n&AMR_PARAMS levelmin=3 levelmax=3 ngridmax=2000 " +
         amr + " /\n&OUTPUT_PARAMS foutput=1000 /\n&INIT_PARAMS nregion=1 d_region=1 p_region=1 " +
         init + " /\n&HYDRO_PARAMS gamma=1.4 " + hydro + " /\n";
}

// A second region, a cube of side 0.3 at the centre, moving along x at `speed`.
std::string moving_cube(const char* speed) {
  return gas(std::string("nregion=2 d_region=2*1 p_region=2*1 u_region=0,") + speed +
             " x_center=2*0.5 y_center=2*0.5 z_center=2*0.5 length_x=10,0.3 length_y=10,0.3 "
             "length_z=10,0.3");
}

// Writes snapshot 1 of the gas on two processes and puts `value` in the first real record of the
// fluid file of process 2 (its first density record).
std::vector<std::string> damaged_fluid_snapshot(const ScratchDirectory& dir, double value) {
  dir.write("run.nml", gas(""));
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  const fs::path file = dir.path() / "output_00001" / "hydro_00001.out00002";
  std::string bytes = bytes_of(file);
  const auto records = records_of(bytes);
  // After the six header records, the level and grid-count records hold 4 bytes each.
  for (std::size_t k = 6; k < records.size(); ++k)
    if (records[k].size == 8 * (records[k].size / 8) && records[k].size > 4) {
      put(bytes, records[k].payload(), value);
      break;
    }
  write_bytes(file, bytes);
  return {"run.nml", "1"};
}

struct Case {
  const char* what;
  std::function<std::vector<std::string>(const ScratchDirectory&)> prepare;  // the arguments
  std::vector<std::string> lines;  // lines the output holds, in this order
  std::vector<std::string> snapshots = {};  // snapshot directories left on disk
  long address_space_kb = 0;  // when positive, the limit of each process's address space
};

// The program on two processes, under a limit of each process's address space when one is given.
ProgramResult run_case(const std::vector<std::string>& arguments, const fs::path& dir, long address_space_kb) {
  if (address_space_kb <= 0) return run_orvane(ORVANE_THREADED_EXE, 2, arguments, dir);
  std::vector<std::string> args = {"sh", "-c", "ulimit -v " + std::to_string(address_space_kb) + "; exec \"$0\" \"$@\"",
                                   ORVANE_MPIEXEC, "-n", "2", ORVANE_THREADED_EXE};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return run_program(args, dir, {"OMP_NUM_THREADS=1", "OMP_WAIT_POLICY=passive"});
}

// The gas with particles switched on and `amr` added to its mesh group.
std::string gas_and_particles(const std::string& amr) {
  std::string text = gas("", "", amr);
  return text.replace(text.find("hydro=.true."), 12, "hydro=.true. pic=.true.");
}

std::function<std::vector<std::string>(const ScratchDirectory&)> params(const std::string& text) {
  return [text](const ScratchDirectory& dir) {
    dir.write("run.nml", text);
    return std::vector<std::string>{"run.nml"};
  };
}

const char* const refused = " Too many errors in the namelist";

TEST(GarbageInput, EveryCaseStopsWithItsMessage) {
  const Case cases[] = {
      {"a negative box without fluid",
       params("&RUN_PARAMS nstepmax=3 /\n&AMR_PARAMS levelmin=3 levelmax=3 ngridmax=1000 boxlen=-1 /\n"
              "&INIT_PARAMS /\n"),
       {" Error in the namelist: boxlen=-1 should be positive", refused, " Aborting..."}},
      {"an adiabatic index of 1",
       params(gas("", "gamma=1.0")),
       {" Error in the namelist: gamma=1 should be greater than 1", refused}},
      {"a Courant factor of 0",
       params(gas("", "courant_factor=0")),
       {" Error in the namelist: courant_factor=0 should be positive", refused}},
      {"not a number in a fluid group, reported with the other errors of the file",
       params(gas("", "smallr=nan", "boxlen=0")),
       {" Error in the namelist: boxlen=0 should be positive",
        " Error in the namelist &HYDRO_PARAMS: smallr=nan should be a finite real number (line 5)",
        refused}},
      {"a parameter file that is a directory",
       [](const ScratchDirectory& dir) {
         fs::create_directory(dir.path() / "d.nml");
         return std::vector<std::string>{"d.nml"};
       },
       {" File d.nml is a directory, not a parameter file"}},
      {"a fluid group left open before the refinement group",
       params("&RUN_PARAMS hydro=.true. nstepmax=3 /\n&AMR_PARAMS levelmin=3 levelmax=3 ngridmax=2000 /\n"
              "&INIT_PARAMS nregion=1 d_region=1 p_region=1 /\n&HYDRO_PARAMS gamma=1.4\n"
              "&REFINE_PARAMS err_grad_d=0.1 /\n"),
       {" Error reading namelist &HYDRO_PARAMS. Check formatting.",
        " run.nml, line 5: unexpected '&' inside the group",
        " run.nml, line 4: group &HYDRO_PARAMS begins here and is not closed by '/' or '&end'"}},
      {"a parameter file that does not exist",
       [](const ScratchDirectory&) { return std::vector<std::string>{"none.nml"}; },
       {" File none.nml does not exist"}},
      // Tables that do not fit in 1 GB of address space: the first that fails is named by each
      // process that meets it (two such lines can arrive joined in one). The limit is kept small:
      // the tables allocated before the one that fails are filled, and with other tests running
      // beside this one a larger limit has drawn the system's out-of-memory kill instead.
      {"grid tables larger than the memory",
       params(gas("", "", "ngridmax=30000000")),
       {"^ Error: not enough memory for the table ", "~ bytes asked for, sized by ngridmax=30000000"},
       {},
       1000000},
      {"a particle store larger than the memory",
       params(gas_and_particles("npartmax=2000000000")),
       {"^ Error: not enough memory for the table xp: 48000000000 bytes asked for, sized by npartmax=2000000000"},
       {},
       1000000},
      {"a fluid snapshot holding NaN",
       [](const ScratchDirectory& dir) {
         return damaged_fluid_snapshot(dir, std::numeric_limits<double>::quiet_NaN());
       },
       {"~ Error reading file output_00001/hydro_00001.out00002, record ",
        "~: value 1 of the record is nan, not a finite number"},
       {"output_00001"}},
      {"a fluid snapshot holding infinity",
       [](const ScratchDirectory& dir) {
         return damaged_fluid_snapshot(dir, -std::numeric_limits<double>::infinity());
       },
       {"~ Error reading file output_00001/hydro_00001.out00002, record ",
        "~: value 1 of the record is -inf, not a finite number"},
       {"output_00001"}},
      // The energy of the moving cube overflows in its first update: the next coarse step stops
      // the run, after the lines of the first one; the snapshot of the first step stays.
      {"gas that stops being finite",
       params(moving_cube("1e153")),
       {" Starting time integration", "^ Fine step=      0 t= 0.00000E+00 dt= 6.250-155 a= 1.000E+00",
        " Error: the run is no longer finite after coarse step 1, at t= 6.24984-155: level 3 has "
        "dt= 0.000E+00, the totals are mass= 1.000E+00 and energy=       NaN",
        "^ Cell of level 3 at x=",
        " The run stops; no snapshot is written from this state"},
       {"output_00001"}},
      // The energy of the cube is already infinite: the first snapshot is not written.
      {"gas that starts infinite",
       params(moving_cube("1e200")),
       {" Starting time integration",
        " Error: the run is no longer finite after coarse step 0, at t= 0.00000E+00: a cell of the "
        "gas is not finite or gives no positive time step",
        "^ Cell of level 3 at x= 4.37500E-01 y= 5.62500E-01 z= 5.62500E-01 (process 1): density= "
        "1.00000E+00 momentum= 1.00000+200 0.00000E+00 0.00000E+00 energy=    Infinity",
        " The run stops; no snapshot is written from this state"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir("garbage_input");
    const std::vector<std::string> args = c.prepare(dir);
    const auto r = run_case(args, dir.path(), c.address_space_kb);
    EXPECT_EQ(r.status, 2) << r.output;
    // The lines in their order; "^" marks a line given by its start, "~" a part of a line (the
    // line matched before, or a later one). Lines that other processes print may stand inside a
    // line of process 1.
    const auto lines = lines_of(r.output);
    auto next = lines.begin();  // the line after the last one matched
    for (const std::string& want : c.lines) {
      const char kind = want[0] == '^' || want[0] == '~' ? want[0] : '=';
      const std::string text = kind == '=' ? want : want.substr(1);
      const auto from = kind == '~' && next != lines.begin() ? next - 1 : next;
      const auto at = std::find_if(from, lines.end(), [&](const std::string& l) {
        return kind == '^' ? l.rfind(text, 0) == 0 : kind == '~' ? l.find(text) != std::string::npos : l == text;
      });
      EXPECT_NE(at, lines.end()) << "missing, or out of order: " << want << "\n" << r.output;
      if (at == lines.end()) break;
      next = at + 1;
    }
    EXPECT_EQ(r.output.find("Run completed"), std::string::npos);
    std::vector<std::string> snapshots;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("output_", 0) == 0) snapshots.push_back(e.path().filename());
    EXPECT_EQ(snapshots, c.snapshots);
    for (const std::string& s : snapshots)
      EXPECT_TRUE(fs::exists(dir.path() / s / ("info_" + s.substr(7) + ".txt"))) << s;
  }
}

// A file that exists but cannot be read (only a process without the right to read every file
// can meet this).
TEST(GarbageInput, UnreadableParameterFile) {
  if (geteuid() == 0) GTEST_SKIP() << "every file is readable by root";
  ScratchDirectory dir("garbage_unreadable");
  const fs::path file = dir.write("run.nml", gas(""));
  chmod(file.c_str(), 0);
  const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(" File run.nml cannot be read: Permission denied\n"), std::string::npos) << r.output;
}

// Groups closed by '&END' or '&end' run exactly as the same groups closed by '/': every file of
// the snapshots is the same (the timer report aside), and namelist.txt is the file given.
TEST(GarbageInput, GroupsClosedByEndRunAsClosedBySlash) {
  const std::string slash = moving_cube("0.5");
  std::string end = slash;
  bool upper = true;
  for (std::size_t at = end.find(" /\n"); at != std::string::npos; at = end.find(" /\n", at)) {
    end.replace(at, 3, upper ? " &END\n" : "\n&end\n");
    upper = !upper;
  }
  ASSERT_EQ(end.find('/'), std::string::npos);
  std::vector<std::map<std::string, std::string>> outputs;
  for (const std::string& text : {slash, end}) {
    ScratchDirectory dir("garbage_end_groups");
    dir.write("run.nml", text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {"run.nml"}, dir.path(), 1);
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = fs::relative(e.path(), dir.path());
      if (!e.is_regular_file() || name.rfind("output_", 0) != 0 || name.find("/timer_") != std::string::npos)
        continue;
      if (e.path().filename() == "namelist.txt")
        EXPECT_EQ(bytes_of(e.path()), text) << name;
      else
        files[name] = bytes_of(e.path());
    }
    EXPECT_GT(files.size(), 5u);
    outputs.push_back(files);
  }
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

// The examples run their first coarse steps as they are (the merger example, which needs its
// rotation curves and disc files, runs in the fluid restart tests).
TEST(GarbageInput, ExamplesStillRun) {
  for (const char* name : {"sedov3d.nml", "sod.nml", "uniform_mesh.nml"}) {
    SCOPED_TRACE(name);
    ScratchDirectory dir("garbage_examples");
    std::string text = bytes_of(fs::path(ORVANE_SOURCE_DIR) / "namelist" / name);
    const std::size_t at = text.find("&RUN_PARAMS");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 11, "\nnstepmax=2");
    dir.write(name, text);
    const auto r = run_orvane(ORVANE_THREADED_EXE, 2, {name}, dir.path(), 2);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" Main step=      2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" Run completed"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::test
