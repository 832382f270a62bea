/*
 * Turns one single-precision map file per level into the integer new_cpu_map of the process's
 * cells. For each level the code finds the index box covered by its own cells, streams the file
 * plane by plane keeping just that box, and then samples the box at each own cell. Both cell loops
 * take their indices from ic_index, so a lookup cannot fall outside the stored box. Without
 * per-process files, process 1 reads and broadcasts, so all processes must enter a level together
 * and walk through the same planes.
 */
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "decomposition/ghost_exchange.hpp"
#include "hydro/hydro_parameters.hpp"
#include "run/init_refine.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

// A map value truncated toward zero; values beyond the integer range keep its ends.
static std::int32_t truncated(double v) {
  // The negated comparison also catches NaN, which fails every ordered comparison and gives 0.
  // Casting an out-of-range double to an integer is undefined, so both ends are settled before the
  // cast; -2.7 becomes -2.
  if (!(v > -2147483648.0)) return v != v ? 0 : std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

void init_refmap() {
  if (verbose) std::printf(" Entering init_refmap\n");
  for (int ilevel = nlevelmax; ilevel >= 1; --ilevel) {
    // Levels below levelmin read no file but still take part in the ghost exchange.
    if (ilevel >= levelmin) init_refmap_fine(ilevel);
    make_virtual_fine_int(new_cpu_map, ilevel);
  }
  if (verbose) std::printf(" Complete init_refmap\n");
}

// Initial-condition index (1-based) of the own cell `ind` of grid `igrid` along each axis.
static void ic_index(std::int32_t igrid, int ind, int ilevel, int i[3]) {
  const double dx = 1.0 / static_cast<double>(1 << ilevel);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  const double off[3] = {xoff1(ilevel), xoff2(ilevel), xoff3(ilevel)};
  for (int a = 0; a < 3; ++a) {
    // Bits 0, 1 and 2 of ind-1 choose the side along x, y and z: ind=1 lies at -0.5 dx on every
    // axis, ind=2 at +0.5 dx along x only.
    const double xc = ((((ind - 1) >> a) & 1) - 0.5) * dx;
    const double x = xg(igrid, a + 1) + xc - skip[a];
    // Rescales the position to the file's cell size, removes the file's offset and counts cells.
    // With dx = dxini = 0.125, no offset and x = 0.3125 the quotient is 2.5, cut to 2, so the
    // index is 3.
    i[a] = static_cast<int>((x * (dxini(ilevel) / dx) - off[a]) / dxini(ilevel)) + 1;
  }
}

void init_refmap_fine(int ilevel) {
  if (level_stats(1, ilevel) == 0) return;
  if (verbose) std::printf("   Entering init_refmap_fine %s\n", fmt_i(ilevel, 2).c_str());

  // With per-process initial conditions each process reads its own file, whose geometry the
  // start-up took from that file's headers.
  const std::string name = multiple ? trim_right(initfile(ilevel)) + "/dir_refmap/ic_refmap." + title(myid)
                                    : trim_right(initfile(ilevel)) + "/ic_refmap";
  const bool reader = multiple || myid == 1;
  // Processes that do not read start from 1, which the broadcast replaces with the answer of
  // process 1.
  int found = reader ? (std::filesystem::is_regular_file(name) ? 1 : 0) : 1;
  if (!multiple) MPI_Bcast(&found, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!found) {
    if (myid == 1 || multiple) std::printf(" File %s not found\n", name.c_str());
    // Each process looks for its own file: the others may have found theirs.
    if (multiple) clean_stop();
    clean_stop_all();
  }

  const Communicator& own = active(ilevel);
  const int n1l = n1(ilevel), n2l = n2(ilevel), n3l = n3(ilevel);
  // The box starts inside out so that the first cell sets both ends. A process without grids keeps
  // it that way, and therefore skips the range check and the allocation below.
  int lo[3] = {n1l + 1, n2l + 1, n3l + 1}, hi[3] = {0, 0, 0};
  for (std::int32_t k = 1; k <= own.ngrid; ++k)
    for (int ind = 1; ind <= twotondim; ++ind) {
      int i[3];
      ic_index(own.igrid(k), ind, ilevel, i);
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], i[a]);
        hi[a] = std::max(hi[a], i[a]);
      }
    }
  FArray<double, 3> init_array;
  if (own.ngrid > 0) {
    if (lo[0] < 1 || hi[0] > n1l || lo[1] < 1 || hi[1] > n2l || lo[2] < 1 || hi[2] > n3l) {
      std::printf(" Some grid are outside initial conditions sub-volume\n");
      std::printf(" for ilevel= %d\n", ilevel);
      std::printf(" %d %d\n %d %d\n %d %d\n", lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]);
      std::printf(" %d %d %d\n", n1l, n2l, n3l);
      clean_stop();
    }
    init_array.allocate({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, "init_array");
  }

  // One x-y plane is held at a time, so the whole map is never in memory; the cast comes first to
  // keep the product out of int range limits.
  std::vector<float> plane(static_cast<std::size_t>(n1l) * n2l);
  if (myid == 1) std::printf(" Reading file %s\n", name.c_str());
  auto keep_plane = [&](int i3) {
    if (own.ngrid == 0 || i3 < lo[2] || i3 > hi[2]) return;
    for (int i2 = lo[1]; i2 <= hi[1]; ++i2)
      for (int i1 = lo[0]; i1 <= hi[0]; ++i1)
        init_array(i1, i2, i3) = plane[static_cast<std::size_t>(i1 - 1) + static_cast<std::size_t>(i2 - 1) * n1l];
  };
  if (multiple) {
    RecordReader file(name);
    // The first record is passed over; each of the n3l records after it holds one plane, with the
    // first index running fastest.
    file.skip();
    for (int i3 = 1; i3 <= n3l; ++i3) {
      file.read_array(plane.data(), plane.size());
      keep_plane(i3);
    }
  } else {
    std::unique_ptr<RecordReader> file;
    if (myid == 1) {
      file = std::make_unique<RecordReader>(name);
      file->skip();
    }
    for (int i3 = 1; i3 <= n3l; ++i3) {
      if (myid == 1)
        file->read_array(plane.data(), plane.size());
      else
        std::fill(plane.begin(), plane.end(), 0.0f);
      // A process without own grids must join every broadcast too, which is why keep_plane returns
      // early instead of the loop being skipped.
      MPI_Bcast(plane.data(), static_cast<int>(plane.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
      keep_plane(i3);
    }
  }

  for (std::int32_t k = 1; k <= own.ngrid; ++k)
    for (int ind = 1; ind <= twotondim; ++ind) {
      int i[3];
      ic_index(own.igrid(k), ind, ilevel, i);
      // Only own cells are written here; init_refmap fills the ghost cells afterwards.
      new_cpu_map(cell_index(ind, own.igrid(k))) = truncated(init_array(i[0], i[1], i[2]));
    }
}

}  // namespace orvane
