#include "lightcone/cone_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/movie_parameters.hpp"
#include "amr/snapshot_dir.hpp"
#include "pm/pm_commons.hpp"
#include "support/fortran_format.hpp"
#include "support/record_file.hpp"
#include "support/text_file.hpp"

namespace orvane {

// The processes write their cone files independently of one another.
static_assert(IOGROUPSIZECONE == 0, "the cone writer has no I/O groups");

namespace {

// The entries of one call: the selection output of the current batch and the block buffers,
// one column of nblock_cap entries per cone-frame component (x', y', z'); the carried values
// only when the cone has them.
struct ConeBuffers {
  bool carried;
  std::int32_t nsel_cap = nvector, nblock_cap = cone_nstride + nvector;
  std::vector<double> pos_sel, vel_sel, extra_sel, z_sel;
  std::vector<float> xp_cone, vp_cone, extra_cone, zp_cone;
  std::int32_t nfill = 0;         // entries waiting in the block buffers
  std::int64_t npart_out = 0;     // entries of this process in this call
  std::unique_ptr<RecordWriter> file;  // open once the first block is written

  explicit ConeBuffers(bool carried_values)
      : carried(carried_values), pos_sel(3 * nsel_cap), vel_sel(3 * nsel_cap), extra_sel(3 * nsel_cap),
        z_sel(nsel_cap), xp_cone(3 * nblock_cap), vp_cone(3 * nblock_cap),
        extra_cone(carried ? 3 * nblock_cap : 0), zp_cone(nblock_cap) {}

  // The columns of the block buffers, all of nblock_cap entries.
  std::vector<std::vector<float>*> blocks() {
    std::vector<std::vector<float>*> all = {&xp_cone, &vp_cone, &zp_cone};
    if (carried) all.push_back(&extra_cone);
    return all;
  }
  float* column(std::vector<float>& buffer, int a) { return buffer.data() + static_cast<std::size_t>(a) * nblock_cap; }
};

std::int32_t round_up_100(std::int32_t k) { return (k + 99) / 100 * 100; }

// Room for k more entries: in the selection arrays, and in the block buffers behind the at
// most 65535 entries that wait there.
void extend_arrays_if_needed(ConeBuffers& b, std::int32_t k) {
  if (b.nsel_cap >= k && b.nblock_cap >= k + cone_nstride) return;
  const std::int32_t nsel_cap = std::max(b.nsel_cap, round_up_100(k));
  const std::int32_t nblock_cap = std::max(b.nblock_cap, round_up_100(k + cone_nstride));
  for (std::vector<float>* buffer : b.blocks()) {
    const int columns = static_cast<int>(buffer->size() / b.nblock_cap);
    std::vector<float> grown(static_cast<std::size_t>(columns) * nblock_cap);
    for (int a = 0; a < columns; ++a)
      std::copy_n(b.column(*buffer, a), b.nfill, grown.begin() + static_cast<std::size_t>(a) * nblock_cap);
    buffer->swap(grown);
  }
  b.nblock_cap = nblock_cap;
  // The selection arrays are refilled by every batch: nothing in them needs to survive.
  b.nsel_cap = nsel_cap;
  for (auto* v : {&b.pos_sel, &b.vel_sel, &b.extra_sel}) v->assign(3 * static_cast<std::size_t>(nsel_cap), 0.0);
  b.z_sel.assign(nsel_cap, 0.0);
}

// Writes the first m waiting entries as one block (per component x', v', carried value, then
// the redshift), opening the file with its three header records first, and moves the rest
// forward.
void write_block(ConeBuffers& b, const std::string& filename, std::int32_t m) {
  if (!b.file) {
    b.file = std::make_unique<RecordWriter>(filename);
    b.file->write(ncpu);
    b.file->write(cone_nstride);
    b.file->write(npart);
  }
  for (int a = 0; a < 3; ++a) {
    b.file->write_array(b.column(b.xp_cone, a), m);
    b.file->write_array(b.column(b.vp_cone, a), m);
    if (b.carried) b.file->write_array(b.column(b.extra_cone, a), m);
  }
  b.file->write_array(b.zp_cone.data(), m);
  const std::int32_t rest = b.nfill - m;
  for (std::vector<float>* buffer : b.blocks())
    for (std::size_t a = 0; a < buffer->size() / b.nblock_cap; ++a) {
      float* x = b.column(*buffer, static_cast<int>(a));
      std::memmove(x, x + m, sizeof(float) * rest);
    }
  b.nfill = rest;
}

// Selects the images of a batch of n objects into the block buffers and writes every full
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
      b.column(b.xp_cone, a)[b.nfill + i] = static_cast<float>(b.pos_sel[3 * i + a] * inv_box);
      b.column(b.vp_cone, a)[b.nfill + i] = static_cast<float>(b.vel_sel[3 * i + a]);
      if (b.carried) b.column(b.extra_cone, a)[b.nfill + i] = static_cast<float>(b.extra_sel[3 * i + a]);
    }
    b.zp_cone[b.nfill + i] = static_cast<float>(b.z_sel[i]);
  }
  b.nfill += k;
  b.npart_out += k;
  while (b.nfill >= cone_nstride) write_block(b, filename, cone_nstride);
}

}  // namespace

ConeShell step_cone_shell() {
  const double h100 = h0 * 0.01, box_mpc = boxlen_ini / h100;
  const double observer[3] = {0.5 * box_mpc, 0.5 * box_mpc, 0.5 * box_mpc};
  return cone_shell(1.0 / aexp - 1.0, 1.0 / aexp_prev - 1.0, omega_m, omega_l, h100, box_mpc, observer,
                    thetay_cone, thetaz_cone, theta_cone, phi_cone);
}

void write_cone_step(const std::string& stem, bool carried, const std::string& verbose_label,
                     const std::function<void(const ConeShell&, const ConeBatch&)>& visit) {
  const double z_now = 1.0 / aexp - 1.0, z_prev = 1.0 / aexp_prev - 1.0;
  if (!(nstep_coarse > 1 && zmax_cone >= z_prev && std::fabs(z_prev - z_now) >= 1e-6)) return;
  print_root("Computing and dumping lightcone");
  const std::string nchar = title(nstep_coarse);
  const std::string dir = stem + nchar + "/";
  create_output_dirs(dir);
  const std::string filename = dir + stem + nchar + ".out" + title(myid);

  // The two distances and the replica range are those of this coarse step for every batch.
  const ConeShell shell = step_cone_shell();
  ConeBuffers b(carried);
  visit(shell, [&](const double* pos_in, const double* vel_in, const double* extra_in, int n) {
    process_batch(shell, b, filename, pos_in, vel_in, extra_in, n);
  });
  if (b.nfill > 0) write_block(b, filename, b.nfill);
  if (b.file) b.file->close();
  if (verbose) std::printf(" %s %d %lld\n", verbose_label.c_str(), myid, static_cast<long long>(b.npart_out));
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
