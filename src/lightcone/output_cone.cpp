#include "lightcone/output_cone.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "lightcone/cone_distance.hpp"
#include "lightcone/cone_selection.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text_file.hpp"

namespace orvane {

// The processes write their cone files independently of one another.
static_assert(IOGROUPSIZECONE == 0, "the cone writer has no I/O groups");

namespace {

// The entries of one call: the selection output of the current batch and the block buffers,
// one column of nblock_cap entries per cone-frame component (x', y', z').
struct ConeBuffers {
  std::int32_t nsel_cap = nvector, nblock_cap = cone_nstride + nvector;
  std::vector<double> pos_sel, vel_sel, extra_sel, z_sel;
  std::vector<float> xp_cone, vp_cone, zp_cone;
  std::int32_t nfill = 0;         // entries waiting in the block buffers
  std::int64_t npart_out = 0;     // entries of this process in this call
  std::unique_ptr<RecordWriter> file;  // open once the first block is written

  ConeBuffers()
      : pos_sel(3 * nsel_cap), vel_sel(3 * nsel_cap), extra_sel(3 * nsel_cap), z_sel(nsel_cap),
        xp_cone(3 * nblock_cap), vp_cone(3 * nblock_cap), zp_cone(nblock_cap) {}
};

std::int32_t round_up_100(std::int32_t k) { return (k + 99) / 100 * 100; }

// The columns of a block buffer moved into columns of new_cap entries, each with its nfill
// waiting entries.
void regrow_columns(std::vector<float>& buffer, int columns, std::int32_t old_cap, std::int32_t new_cap,
                    std::int32_t nfill) {
  std::vector<float> grown(static_cast<std::size_t>(columns) * new_cap);
  for (int a = 0; a < columns; ++a)
    std::copy_n(buffer.begin() + static_cast<std::size_t>(a) * old_cap, nfill,
                grown.begin() + static_cast<std::size_t>(a) * new_cap);
  buffer.swap(grown);
}

// Room for k more entries: in the selection arrays, and in the block buffers behind the at
// most 65535 entries that wait there.
void extend_arrays_if_needed(ConeBuffers& b, std::int32_t k) {
  if (b.nsel_cap >= k && b.nblock_cap >= k + cone_nstride) return;
  const std::int32_t nsel_cap = std::max(b.nsel_cap, round_up_100(k));
  const std::int32_t nblock_cap = std::max(b.nblock_cap, round_up_100(k + cone_nstride));
  regrow_columns(b.xp_cone, 3, b.nblock_cap, nblock_cap, b.nfill);
  regrow_columns(b.vp_cone, 3, b.nblock_cap, nblock_cap, b.nfill);
  regrow_columns(b.zp_cone, 1, b.nblock_cap, nblock_cap, b.nfill);
  b.nblock_cap = nblock_cap;
  // The selection arrays are refilled by every batch: nothing in them needs to survive.
  b.nsel_cap = nsel_cap;
  for (auto* v : {&b.pos_sel, &b.vel_sel, &b.extra_sel}) v->assign(3 * static_cast<std::size_t>(nsel_cap), 0.0);
  b.z_sel.assign(nsel_cap, 0.0);
}

// Writes the first m waiting entries as one block of seven records (x', vx', y', vy', z', vz',
// redshift), opening the file with its three header records first, and moves the rest forward.
void write_block(ConeBuffers& b, const std::string& filename, std::int32_t m) {
  if (!b.file) {
    b.file = std::make_unique<RecordWriter>(filename);
    b.file->write(ncpu);
    b.file->write(cone_nstride);
    b.file->write(npart);
  }
  for (int a = 0; a < 3; ++a) {
    b.file->write_array(b.xp_cone.data() + static_cast<std::size_t>(a) * b.nblock_cap, m);
    b.file->write_array(b.vp_cone.data() + static_cast<std::size_t>(a) * b.nblock_cap, m);
  }
  b.file->write_array(b.zp_cone.data(), m);
  const std::int32_t rest = b.nfill - m;
  for (int a = 0; a < 3; ++a) {
    float* x = b.xp_cone.data() + static_cast<std::size_t>(a) * b.nblock_cap;
    float* v = b.vp_cone.data() + static_cast<std::size_t>(a) * b.nblock_cap;
    std::memmove(x, x + m, sizeof(float) * rest);
    std::memmove(v, v + m, sizeof(float) * rest);
  }
  std::memmove(b.zp_cone.data(), b.zp_cone.data() + m, sizeof(float) * rest);
  b.nfill = rest;
}

// Selects the images of a batch of n particles into the block buffers and writes every full
// block (a shell thicker than the box can give one batch more than a block of entries).
void process_batch(const ConeShell& shell, ConeBuffers& b, const std::string& filename,
                   const double* pos_in, const double* vel_in, const double* extra_in, int n) {
  const std::int32_t k = select_in_shell(shell, true, pos_in, vel_in, extra_in, n, nullptr, nullptr,
                                         nullptr, nullptr);
  if (k == 0) return;
  extend_arrays_if_needed(b, k);
  select_in_shell(shell, false, pos_in, vel_in, extra_in, n, b.pos_sel.data(), b.vel_sel.data(),
                  b.extra_sel.data(), b.z_sel.data());
  const double inv_box = 1.0 / shell.box_mpc;
  for (std::int32_t i = 0; i < k; ++i) {
    for (int a = 0; a < 3; ++a) {
      b.xp_cone[static_cast<std::size_t>(a) * b.nblock_cap + b.nfill + i] =
          static_cast<float>(b.pos_sel[3 * i + a] * inv_box);
      b.vp_cone[static_cast<std::size_t>(a) * b.nblock_cap + b.nfill + i] =
          static_cast<float>(b.vel_sel[3 * i + a]);
    }
    b.zp_cone[b.nfill + i] = static_cast<float>(b.z_sel[i]);
  }
  b.nfill += k;
  b.npart_out += k;
  while (b.nfill >= cone_nstride) write_block(b, filename, cone_nstride);
}

}  // namespace

void for_each_cone_batch(double box_mpc, const std::function<void(const double*, const double*, int)>& work) {
  double pos_in[3 * nvector], vel_in[3 * nvector];
  const double to_mpc = box_mpc / boxlen;
  for (int icpu = 1; icpu <= ncpu; ++icpu) {
    int n = 0;
    std::int32_t igrid = level_head(icpu, levelmin);
    for (std::int32_t jgrid = 0; jgrid < level_count(icpu, levelmin); ++jgrid, igrid = grid_next(igrid)) {
      std::int32_t ipart = grid_part_head(igrid);
      for (std::int32_t j = 0; j < grid_part_count(igrid); ++j, ipart = nextp(ipart)) {
        for (int a = 0; a < 3; ++a) {
          pos_in[3 * n + a] = xp(ipart, a + 1) * to_mpc;
          vel_in[3 * n + a] = vp(ipart, a + 1);
        }
        if (++n == nvector) {
          work(pos_in, vel_in, n);
          n = 0;
        }
      }
    }
    if (n > 0) work(pos_in, vel_in, n);
  }
}

ConeShell step_cone_shell() {
  const double h100 = h0 * 0.01, box_mpc = boxlen_ini / h100;
  const double observer[3] = {0.5 * box_mpc, 0.5 * box_mpc, 0.5 * box_mpc};
  return cone_shell(1.0 / aexp - 1.0, 1.0 / aexp_prev - 1.0, omega_m, omega_l, h100, box_mpc, observer,
                    thetay_cone, thetaz_cone, theta_cone, phi_cone);
}

void check_cone_setup() {
  if (!lightcone) return;
  if (!cosmo) {
    print_root("lightcone is set but cosmo is not: no light cone will be written");
    return;
  }
  double om0 = 0, oml = 0, omk = 0, c_over_h0 = 0;
  init_cosmo_cone(omega_m, omega_l, h0 * 0.01, om0, oml, omk, c_over_h0);
}

void output_cone() {
  const double z_now = 1.0 / aexp - 1.0, z_prev = 1.0 / aexp_prev - 1.0;
  if (!(nstep_coarse > 1 && zmax_cone >= z_prev && std::fabs(z_prev - z_now) >= 1e-6)) return;
  print_root("Computing and dumping lightcone");
  const std::string nchar = title(nstep_coarse);
  const std::string dir = "cone_" + nchar + "/";
  create_output_dirs(dir);
  const std::string filename = dir + "cone_" + nchar + ".out" + title(myid);

  // The two distances and the replica range are those of this coarse step for every batch.
  const ConeShell shell = step_cone_shell();
  ConeBuffers b;
  const double extra_in[3 * nvector] = {};
  for_each_cone_batch(shell.box_mpc, [&](const double* pos_in, const double* vel_in, int n) {
    process_batch(shell, b, filename, pos_in, vel_in, extra_in, n);
  });
  if (b.nfill > 0) write_block(b, filename, b.nfill);
  if (b.file) b.file->close();
  if (verbose) std::printf(" cone output= %d %lld\n", myid, static_cast<long long>(b.npart_out));
  if (b.npart_out > 0) {
    TextFile txt(filename + ".txt");
    txt.line(" " + std::to_string(ncpu));
    txt.line(" " + std::to_string(cone_nstride));
    txt.line(" " + std::to_string(b.npart_out));
    txt.line(" " + free_real(aexp_prev));
    txt.line(" " + free_real(aexp));
    txt.close();
  }
}

}  // namespace orvane
