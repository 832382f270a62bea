// Grafic particle initial conditions: one dark-matter particle at the centre of every leaf cell
// of the levels that have initial-condition files, displaced along the Zel'dovich solution by
// the velocity files (or placed by the optional position files), then handed to the processes
// that own their positions. Without `multiple` process 1 reads every plane and broadcasts it;
// each process keeps only the window of the initial-condition grid that its own cells cover.
#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/grafic_window.hpp"
#include "cooling/cooling_parameters.hpp"
#include "decomposition/ordering.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/load_grafic.hpp"
#include "pm/pm_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text.hpp"

namespace orvane {

namespace {

constexpr int tag_handover = 102;
constexpr int tag_token = 1110;

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Calls f(igrid, ind) for every cell of the own grids of `ilevel` in the loader's traversal
// order: batches of nvector grids, cell positions 1..8 within a batch, grids within a position.
template <typename F>
void for_each_cell(int ilevel, F&& f) {
  const Communicator& own = active(ilevel);
  for (std::int32_t first = 1; first <= own.ngrid; first += nvector) {
    const std::int32_t last = std::min(own.ngrid, first + nvector - 1);
    for (int ind = 1; ind <= twotondim; ++ind)
      for (std::int32_t k = first; k <= last; ++k) f(own.igrid(k), ind);
  }
}

// Centre of cell ind of grid igrid along axis d (1..3) in code length units.
double cell_centre(std::int32_t igrid, int ind, int d, double dx, double scale, double skip) {
  const int bit = ((ind - 1) >> (d - 1)) & 1;
  return (xg(igrid, d) + (bit - 0.5) * dx - skip) * scale;
}

// The planes of one grafic file streamed into the window of this process: without `multiple`
// process 1 reads and broadcasts, every process keeps its part; with `multiple` every process
// reads its own file. A missing file or one with fewer than n3 planes of n1*n2 values stops the
// run naming it.
template <typename T>
void read_window(const std::string& name, int ilevel, bool own_cells, const IcBox& box,
                 std::vector<T>& window, std::vector<T>& plane, MPI_Datatype type) {
  const int nx1 = n1(ilevel), nx3 = n3(ilevel);
  if (!multiple) {
    int present = myid == 1 && exists(name) ? 1 : 0;
    MPI_Bcast(&present, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!present) {
      print_root("Error: the grafic file " + name + " of level " + std::to_string(ilevel) +
                 " does not exist");
      clean_stop_all();
    }
    print_root("Reading file " + name);
    // Process 1 checks the size first, so that a short or long file stops every process at
    // once: a header record and n3 plane records of n1*n2 values.
    std::unique_ptr<RecordReader> in;
    double sizes[2] = {0.0, 0.0};
    if (myid == 1) {
      in = std::make_unique<RecordReader>(name);
      const std::uintmax_t plane_bytes = 8 + sizeof(T) * plane.size();
      sizes[0] = static_cast<double>(std::filesystem::file_size(name));
      sizes[1] = static_cast<double>(8 + in->peek_size() + plane_bytes * static_cast<std::uintmax_t>(nx3));
      in->skip();
    }
    MPI_Bcast(sizes, 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    if (sizes[0] != sizes[1]) {
      print_root("Error: the grafic file " + name + " holds " + free_real(sizes[0]) +
                 " bytes, not the header and the " + std::to_string(nx3) + " planes of " +
                 std::to_string(plane.size()) + " values of level " + std::to_string(ilevel) + " (" +
                 free_real(sizes[1]) + " bytes)");
      clean_stop_all();
    }
    for (std::int64_t i3 = 1; i3 <= nx3; ++i3) {
      if (myid == 1) {
        if (debug && i3 % 10 == 0) std::printf(" Reading plane %lld\n", static_cast<long long>(i3));
        in->read_array(plane.data(), plane.size());
      }
      MPI_Bcast(plane.data(), static_cast<int>(plane.size()), type, 0, MPI_COMM_WORLD);
      if (own_cells) keep_plane(plane, i3, box, nx1, window);
    }
    return;
  }
  constexpr int group_size = IOGROUPSIZE > 0 ? IOGROUPSIZE : 1;
  if (IOGROUPSIZE > 0 && (myid - 1) % group_size != 0) {
    std::int32_t token = 0;
    MPI_Recv(&token, 1, MPI_INT, myid - 2, tag_token, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  if (myid == 1) std::printf(" Reading file %s\n", name.c_str());
  if (!exists(name)) {
    std::printf(" Error: the grafic file %s of level %d does not exist (process %d)\n", name.c_str(),
                ilevel, myid);
    std::fflush(stdout);
    clean_stop();
  }
  {
    RecordReader in(name);
    in.skip();
    for (std::int64_t i3 = 1; i3 <= nx3; ++i3) {
      in.read_array(plane.data(), plane.size());
      if (own_cells) keep_plane(plane, i3, box, nx1, window);
    }
  }
  if (IOGROUPSIZE > 0 && myid % group_size != 0 && myid < ncpu) {
    std::int32_t token = 1;
    MPI_Send(&token, 1, MPI_INT, myid, tag_token, MPI_COMM_WORLD);
  }
}

// File of component d (1..3) of the velocities ("velc") or positions ("posc") of a level.
std::string component_file(int ilevel, const char* kind, int d) {
  const std::string dir = trim_right(initfile(ilevel));
  const std::string axis(1, "xyz"[d - 1]);
  if (multiple) return dir + "/dir_" + kind + axis + "/ic_" + kind + axis + "." + title(myid);
  return dir + "/ic_" + kind + axis;
}

// Stops every process when own cells of a level fall outside its initial-condition grid on any
// (a process without grids at the level has none outside).
void check_sub_volume(int ilevel, const IcBox& box, bool own_cells) {
  const std::int64_t n[3] = {n1(ilevel), n2(ilevel), n3(ilevel)};
  bool inside = true;
  for (int d = 0; d < 3; ++d) inside = inside && (!own_cells || (box.lo[d] >= 1 && box.hi[d] <= n[d]));
  int outside = inside ? 0 : 1, any = 0;
  MPI_Allreduce(&outside, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (any == 0) return;
  if (inside) clean_stop_all();
  std::printf(" Some grid are outside initial conditions sub-volume\n");
  std::printf(" for ilevel= %d\n", ilevel);
  for (int d = 0; d < 3; ++d)
    std::printf(" %lld %lld\n", static_cast<long long>(box.lo[d]), static_cast<long long>(box.hi[d]));
  std::printf(" %d %d %d\n", n1(ilevel), n2(ilevel), n3(ilevel));
  clean_stop_all();
}

// The particles of one level with files, appended after slot `ipart`.
void load_level(int ilevel, std::int32_t& ipart) {
  const std::int32_t ipart_old = ipart;
  const bool own_cells = active(ilevel).ngrid > 0;
  const double dx = std::ldexp(1.0, -ilevel);
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double skip[3] = {double(coarse_imin), double(coarse_jmin), double(coarse_kmin)};
  CellMap map{dx, dxini(ilevel) / dx, dxini(ilevel), {xoff1(ilevel), xoff2(ilevel), xoff3(ilevel)},
              {skip[0], skip[1], skip[2]}};
  map.floor_below = true;  // a cell below the grid's lower end is reported like one above it
  const double mass = std::pow(0.5, 3 * ilevel) * (1.0 - omega_b / omega_m);

  // First pass: the index box of the own cells and one particle per leaf cell at its centre.
  IcBox box{{std::int64_t(n1(ilevel)) + 1, std::int64_t(n2(ilevel)) + 1, std::int64_t(n3(ilevel)) + 1},
            {0, 0, 0}};
  for_each_cell(ilevel, [&](std::int32_t igrid, int ind) {
    for (int d = 0; d < 3; ++d) {
      const std::int64_t i = map.index(igrid, ind, d);
      box.lo[d] = std::min(box.lo[d], i);
      box.hi[d] = std::max(box.hi[d], i);
    }
    if (son(cell_index(ind, igrid)) != 0) return;
    ++ipart;
    if (ipart > npartmax) {
      std::printf(" Maximum number of particles incorrect\n");
      std::printf(" npartmax should be greater than %d\n", ipart);
      std::fflush(stdout);
      clean_stop();
    }
    for (int d = 1; d <= 3; ++d) xp(ipart, d) = cell_centre(igrid, ind, d, dx, scale, skip[d - 1]);
    mp(ipart) = mass;
  });
  check_sub_volume(ilevel, box, own_cells);
  if (debug)
    std::printf(" %d %lld %lld %lld %lld %lld %lld\n", myid, static_cast<long long>(box.lo[0]),
                static_cast<long long>(box.hi[0]), static_cast<long long>(box.lo[1]),
                static_cast<long long>(box.hi[1]), static_cast<long long>(box.lo[2]),
                static_cast<long long>(box.hi[2]));

  // Whole-level identity and mass files; per-process files have none of their own.
  const std::string dir = trim_right(initfile(ilevel));
  const std::string ids_file = dir + "/ic_particle_ids", mass_file = dir + "/ic_massc";
  int probes[2] = {exists(ids_file) ? 1 : 0, exists(mass_file) ? 1 : 0};
  MPI_Bcast(probes, 2, MPI_INT, 0, MPI_COMM_WORLD);  // process 1 reads them: its view decides
  if (probes[0]) print_root("Reading particle ids from file " + ids_file);
  if (probes[1]) print_root("Reading particle masses from file " + mass_file);
  if (multiple && (probes[0] || probes[1])) {
    print_root("With multiple=.true. the whole-level files ic_particle_ids and ic_massc are not "
               "used: particles are numbered and weighed as without them");
    probes[0] = probes[1] = 0;
  }
  const bool read_ids = probes[0] != 0, read_mass = probes[1] != 0;

  const std::size_t plane_size = static_cast<std::size_t>(n1(ilevel)) * static_cast<std::size_t>(n2(ilevel));
  const std::size_t window_size = own_cells ? box.size() : 0;
  std::vector<float> plane(plane_size), window(window_size);
  std::vector<float> pos_window;
  std::vector<std::int32_t> id_plane, id_window;
  std::vector<float> mass_window;
  const auto at = [&](std::int32_t igrid, int ind) {
    return box.offset(map.index(igrid, ind, 0), map.index(igrid, ind, 1), map.index(igrid, ind, 2));
  };
  // Displacement of a file velocity in code length units.
  const double to_displacement = dfact(ilevel) * dx / dxini(ilevel) / vfact(ilevel) * scale;
  for (int d = 1; d <= 3; ++d) {
    const std::string pos_file = component_file(ilevel, "posc", d);
    int read_pos = !multiple && exists(pos_file) ? 1 : 0;
    MPI_Bcast(&read_pos, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (read_pos) print_root("Reading file " + pos_file);
    read_window(component_file(ilevel, "velc", d), ilevel, own_cells, box, window, plane, MPI_FLOAT);
    if (read_pos) {
      pos_window.assign(window_size, 0.0f);
      read_window(pos_file, ilevel, own_cells, box, pos_window, plane, MPI_FLOAT);
    }
    if (d == 1 && read_ids) {
      id_plane.assign(plane_size, 0);
      id_window.assign(window_size, 0);
      read_window(ids_file, ilevel, own_cells, box, id_window, id_plane, MPI_INT);
    }
    if (d == 1 && read_mass) {
      mass_window.assign(window_size, 0.0f);
      read_window(mass_file, ilevel, own_cells, box, mass_window, plane, MPI_FLOAT);
    }
    // Second pass: the displacement goes into vp; a particle moves by it along this axis unless
    // the level's position file of this axis places it.
    ipart = ipart_old;
    for_each_cell(ilevel, [&](std::int32_t igrid, int ind) {
      if (son(cell_index(ind, igrid)) != 0) return;
      ++ipart;
      const std::size_t k = at(igrid, ind);
      vp(ipart, d) = static_cast<double>(window[k]) * to_displacement;
      xp(ipart, d) += read_pos ? static_cast<double>(pos_window[k]) / boxlen_ini * boxlen : vp(ipart, d);
      if (d != 1) return;
      if (read_ids) {
        if (id_window[k] < 1) {
          std::printf(" Error: particle identity %d below 1 in file %s\n", id_window[k], ids_file.c_str());
          std::fflush(stdout);
          clean_stop();
        }
        idp(ipart) = id_window[k];
      }
      if (read_mass) mp(ipart) = std::pow(0.5, 3 * ilevel) * static_cast<double>(mass_window[k]);
    });
  }
  if (debug) std::printf(" npart=%d/%d for PE=%d\n", ipart, npartmax, myid);
}

// Brings a position back into the periodic box [0, length) with one correction per side; a
// position still outside stops the run naming the particle.
void wrap(std::int32_t p, int d, double length) {
  double& x = xp(p, d);
  if (x < 0.0) x += length;
  if (x >= length) x -= length;
  if (x < 0.0 || x >= length) {
    std::printf(" Error: grafic particle %d (process %d) lies at %s along axis %d, more than one "
                "box length outside the box [0, %s)\n",
                p, myid, free_real(x).c_str(), d, free_real(length).c_str());
    std::fflush(stdout);
    clean_stop();
  }
}

// Hands every particle to the process that owns its position: the particles that stay keep
// their order in front, those received follow by source process. Messages of reals hold, per
// peer, all x, then all y, z, vx, vy, vz and masses; messages of integers all family words,
// then all identities (tag 102 for both).
void hand_over() {
  FArray<double, 2> x1;
  x1.allocate1({1, 3}, "x1", 0.0);
  FArray<std::int32_t, 1> c1;
  c1.allocate1({1}, "c1", 0);
  const auto owner = [&](std::int32_t p) {
    for (int d = 1; d <= 3; ++d) x1(1, d) = xp(p, d);
    cmp_cpumap(x1, c1, 1);
    return c1(1);
  };
  std::vector<int> sendbuf(static_cast<std::size_t>(ncpu), 0), recvbuf(static_cast<std::size_t>(ncpu), 0);
  for (std::int32_t p = 1; p <= npart; ++p) {
    const std::int32_t icpu = owner(p);
    if (icpu != myid) ++sendbuf[static_cast<std::size_t>(icpu - 1)];
  }
  std::vector<std::vector<double>> up_send(static_cast<std::size_t>(ncpu)), up_recv(static_cast<std::size_t>(ncpu));
  std::vector<std::vector<std::int32_t>> fp_send(static_cast<std::size_t>(ncpu)), fp_recv(static_cast<std::size_t>(ncpu));
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const std::size_t n = static_cast<std::size_t>(sendbuf[static_cast<std::size_t>(icpu - 1)]);
    up_send[static_cast<std::size_t>(icpu - 1)].resize(7 * n);
    fp_send[static_cast<std::size_t>(icpu - 1)].resize(2 * n);
  }
  std::vector<std::size_t> row(static_cast<std::size_t>(ncpu), 0);
  std::int32_t jpart = 0;
  for (std::int32_t p = 1; p <= npart; ++p) {
    const std::int32_t icpu = owner(p);
    if (icpu == myid) {
      ++jpart;
      for (int d = 1; d <= 3; ++d) {
        xp(jpart, d) = xp(p, d);
        vp(jpart, d) = vp(p, d);
      }
      mp(jpart) = mp(p);
      idp(jpart) = idp(p);
      continue;
    }
    const std::size_t i = static_cast<std::size_t>(icpu - 1), n = static_cast<std::size_t>(sendbuf[i]);
    const std::size_t k = row[i]++;
    for (int d = 1; d <= 3; ++d) {
      up_send[i][(d - 1) * n + k] = xp(p, d);
      up_send[i][(d + 2) * n + k] = vp(p, d);
    }
    up_send[i][6 * n + k] = mp(p);
    fp_send[i][k] = part2int(part_t{FAM_DM, 0});
    fp_send[i][n + k] = idp(p);
  }
  MPI_Alltoall(sendbuf.data(), 1, MPI_INT, recvbuf.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::int64_t npart_new = 0;
  for (int n : recvbuf) npart_new += n;
  if (jpart + npart_new > npartmax) {
    std::printf(" No more free memory for particles\n");
    std::printf(" Increase npartmax\n");
    std::printf(" %d\n", myid);
    std::printf(" %d %lld\n", jpart, static_cast<long long>(npart_new));
    for (std::int32_t i = 0; i <= ndomain; ++i) std::printf(" %s\n", free_real(bound_key(i)).c_str());
    std::fflush(stdout);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const std::size_t n = static_cast<std::size_t>(recvbuf[static_cast<std::size_t>(icpu - 1)]);
    up_recv[static_cast<std::size_t>(icpu - 1)].resize(7 * n);
    fp_recv[static_cast<std::size_t>(icpu - 1)].resize(2 * n);
  }
  // Two phases, reals then integers; each completes before the next begins.
  const auto exchange = [&](auto& send, auto& recv, MPI_Datatype type) {
    std::vector<MPI_Request> rreq, sreq;
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      auto& r = recv[static_cast<std::size_t>(icpu - 1)];
      if (r.empty()) continue;
      rreq.emplace_back();
      MPI_Irecv(r.data(), static_cast<int>(r.size()), type, icpu - 1, tag_handover, MPI_COMM_WORLD, &rreq.back());
    }
    for (int icpu = 1; icpu <= ncpu; ++icpu) {
      auto& s = send[static_cast<std::size_t>(icpu - 1)];
      if (s.empty()) continue;
      sreq.emplace_back();
      MPI_Isend(s.data(), static_cast<int>(s.size()), type, icpu - 1, tag_handover, MPI_COMM_WORLD, &sreq.back());
    }
    MPI_Waitall(static_cast<int>(rreq.size()), rreq.data(), MPI_STATUSES_IGNORE);
    MPI_Waitall(static_cast<int>(sreq.size()), sreq.data(), MPI_STATUSES_IGNORE);
  };
  exchange(up_send, up_recv, MPI_DOUBLE);
  exchange(fp_send, fp_recv, MPI_INT);
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    const std::size_t i = static_cast<std::size_t>(icpu - 1), n = static_cast<std::size_t>(recvbuf[i]);
    for (std::size_t k = 0; k < n; ++k) {
      ++jpart;
      for (int d = 1; d <= 3; ++d) {
        xp(jpart, d) = up_recv[i][(d - 1) * n + k];
        vp(jpart, d) = up_recv[i][(d + 2) * n + k];
      }
      mp(jpart) = up_recv[i][6 * n + k];
      idp(jpart) = fp_recv[i][n + k];
    }
  }
  for (std::int32_t p = jpart + 1; p <= npart; ++p) {
    for (int d = 1; d <= 3; ++d) xp(p, d) = vp(p, d) = 0.0;
    mp(p) = 0.0;
    idp(p) = 0;
  }
  npart = jpart;
  if (debug) std::printf(" npart=%d/%d for PE=%d\n", npart, npartmax, myid);
}

// Identities for the particles that read none (idp 0): numbered after the largest identity read
// on any process, in process order and, within a process, in slot order.
void number_particles() {
  std::int32_t unnumbered = 0, largest = 0;
  for (std::int32_t p = 1; p <= npart; ++p) {
    if (idp(p) == 0) ++unnumbered;
    largest = std::max(largest, idp(p));
  }
  std::int32_t largest_all = 0;
  MPI_Allreduce(&largest, &largest_all, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<std::int64_t> mine(static_cast<std::size_t>(ncpu), 0), all(static_cast<std::size_t>(ncpu), 0);
  mine[static_cast<std::size_t>(myid - 1)] = unnumbered;
  MPI_Allreduce(mine.data(), all.data(), ncpu, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  std::int64_t next = largest_all, total = largest_all;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    if (icpu < myid) next += all[static_cast<std::size_t>(icpu - 1)];
    total += all[static_cast<std::size_t>(icpu - 1)];
  }
  if (total > std::numeric_limits<std::int32_t>::max()) {
    print_root("Error: the grafic particles need identities up to " + std::to_string(total) +
               ", more than a 32-bit identity holds");
    clean_stop_all();
  }
  for (std::int32_t p = 1; p <= npart; ++p)
    if (idp(p) == 0) idp(p) = static_cast<std::int32_t>(++next);
}

}  // namespace

void load_grafic() {
  std::int32_t ipart = 0;
  for (int ilevel = levelmin; ilevel <= nlevelmax; ++ilevel)
    if (!is_blank(initfile(ilevel))) load_level(ilevel, ipart);
  npart = ipart;

  // Velocities at the start epoch, then the periodic box.
  const double scale = boxlen / static_cast<double>(coarse_imax - coarse_imin + 1);
  const double length[3] = {nx * scale, ny * scale, nz * scale};
  for (std::int32_t p = 1; p <= npart; ++p)
    for (int d = 1; d <= 3; ++d) {
      vp(p, d) *= vfact(1);
      wrap(p, d, length[d - 1]);
    }

  hand_over();
  for (std::int32_t p = 1; p <= npart; ++p) {
    levelp(p) = levelmin;
    typep(p) = part_t{FAM_DM, 0};
    if (star || sink) {
      tp(p) = 0.0;
      if (metal) zp(p) = 0.0;
    }
  }
  number_particles();
}

}  // namespace orvane
