#include "pm/particle_deposit.hpp"

#include <cstdint>
#include <type_traits>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/thread_blocks.hpp"
#include "hydro/hydro_parameters.hpp"
#include "pm/cloud_geometry.hpp"
#include "pm/gas_particles.hpp"
#include "pm/pm_commons.hpp"
#include "poisson/poisson_commons.hpp"
#include "poisson/poisson_parameters.hpp"

namespace orvane {

namespace {

// Where a target adds its density, its count and its inherited density.
struct TargetPlaces {
  double* rho;
  double* phi;
  double* coarse_rho;
};

// How the two particle kernels differ beyond their cloud shape.
struct KernelRules {
  double lo, hi;         // accepted block coordinates
  const char* message;   // printed when a particle lies outside them
  bool sum_every_mass;   // the sums take mp of every particle (else the deposited mass)
  bool sink_term;        // cloud particles raise the count to m_refine with sink_refine
  bool skip_gas;         // gas carried as particles (identity 1) is deposited with the fluid instead
};

template <int N, typename TargetsFn>
void deposit_particles(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
                       const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
                       FixedArray<double, 4>& sums, const DepositSharing& sharing,
                       const KernelRules& rules, TargetsFn targets) {
  const LevelGeometry geo(ilevel);
  // With sharing by grid the block table is the caller's, already tagged.
  BatchClouds clouds;
  const bool tagging = sharing.by_grid();
  if (tagging) {
    tagged_block_sons(sharing.sons(), ind_grid, ng, clouds.sons);
    gather_positions(ind_grid, ind_part, ind_grid_part, np, ilevel, clouds);
  } else {
    gather_clouds(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, clouds);
  }
  const BatchPositions& pos = clouds.pos;
  const BatchPositions& x = clouds.x;
  BatchVector<double> mass;
  BatchVector<int> family;
  for (int j = 1; j <= np; ++j) {
    const std::int32_t p = ind_part(j);
    family(j) = rules.skip_gas && gas_part_mode && idp(p) == 1 ? 0 : typep(p).family;
    mass(j) = family(j) > 0 ? mp(p) : 0.0;
  }
  if (ilevel == levelmin) {
    // Summed in a local copy: the same additions in the same order, without a store to the
    // caller's array (next to other threads' sums) per particle.
    double s[4] = {sums(1), sums(2), sums(3), sums(4)};
    for (int j = 1; j <= np; ++j) {
      const double m = rules.sum_every_mass ? mp(ind_part(j)) : mass(j);
      s[0] += m;
      for (int d = 1; d <= 3; ++d) s[d] += m * pos(j, d);
    }
    for (int k = 1; k <= 4; ++k) sums(k) = s[k - 1];
  }
  cloud_range_test(x, np, rules.lo, rules.hi, rules.message);
  // A target past the last cell index lies in a shared grid (see shared_son_tag).
  const std::int32_t last_cell = ncoarse + twotondim * ngridmax;
  CloudTargets<N> t;
  targets(x, ind_grid_part, clouds.sons, np, t);

  // Which particles reach rho, coarse_rho and the count, and what one counts.
  BatchVector<std::int8_t> to_rho, to_coarse, counted;
  BatchVector<double> count_unit;
  const bool dm_direct = cic_levelmax == 0 || ilevel <= cic_levelmax;
  const bool dm_counted = cic_levelmax == 0 || ilevel < cic_levelmax;
  for (int j = 1; j <= np; ++j) {
    const bool massive = family(j) > 0, dm = family(j) == FAM_DM, not_dm = family(j) > FAM_DM;
    to_rho(j) = massive && (dm_direct || not_dm);
    to_coarse(j) = dm && ilevel == cic_levelmax;
    bool counts = massive && (dm_counted || not_dm);
    if (static_run && mass(j) <= 0.0) counts = false;
    if (mass_cut_refine > 0.0 && dm && mass(j) >= mass_cut_refine) counts = false;
    counted(j) = counts;
    count_unit(j) = star && not_dm ? mass(j) / mass_sph : 1.0;
  }
  const bool sink_count = rules.sink_term && sink_refine && ilevel <= nlevelmax_sink;
  // Whether every particle of the batch adds its density to rho and its weight (a count unit of
  // exactly 1) to phi, and nothing else: the common batch, whose targets then test no flags.
  bool simple = true;
  for (int j = 1; j <= np; ++j)
    simple = simple && to_rho(j) && !to_coarse(j) && counted(j) && count_unit(j) == 1.0 &&
             !(sink_count && family(j) == FAM_CLOUD);
  // The additions of target k of particle j into its places p; `shared` (a constant) tells
  // whether other threads may add to them at the same time, `simple_batch` (a constant) whether
  // the batch is simple. Either way each field of each cell gets the same additions in the same
  // order.
  auto add_target = [&](int j, int k, const TargetPlaces& p, auto shared, auto simple_batch) {
    const double weight = t.weight(j, k);
    const double w = mass(j) * weight / geo.vol_loc;
    if (simple_batch) {
      add_deposit(*p.rho, w, shared);
      add_deposit(*p.phi, weight, shared);
      return;
    }
    if (to_rho(j)) add_deposit(*p.rho, w, shared);
    if (to_coarse(j)) add_deposit(*p.coarse_rho, w, shared);
    if (counted(j)) add_deposit(*p.phi, weight * count_unit(j), shared);
    if (sink_count && family(j) == FAM_CLOUD) add_deposit(*p.phi, m_refine(ilevel), shared);
  };
  const bool coarse = ilevel == cic_levelmax;  // whether coarse_rho may be deposited into
  auto cell_places = [coarse](std::int32_t c) {
    return TargetPlaces{&rho(c), &phi(c), coarse ? &coarse_rho(c) : nullptr};
  };
  // The places of target c when grids are tagged: a tagged target's in the thread's sums, at
  // c - last_cell - 1. Chosen by selects rather than a branch on the kind, which a particle
  // whose targets lie in grids of both kinds would mispredict.
  auto tagged_places = [&, into = tagging ? sharing.into() : ThreadCellSums{}](std::int32_t c) {
    const bool tagged = c > last_cell;
    const std::int32_t at = tagged ? c - last_cell - 1 : 0;
    const TargetPlaces cell = cell_places(tagged ? 1 : c);
    return TargetPlaces{tagged ? into.rho + at : cell.rho, tagged ? into.phi + at : cell.phi,
                        tagged ? into.coarse_rho + at : cell.coarse_rho};
  };
  // The targets in order, each into places(c), by compare-and-swap when `shared` (a constant).
  auto add_all = [&](auto places, auto shared, auto simple_batch) {
    for (int k = 1; k <= N; ++k)
      for (int j = 1; j <= np; ++j) {
        const std::int32_t c = t.cell(j, k);
        if (c != 0) add_target(j, k, places(c), shared, simple_batch);
      }
  };
  auto add_batch = [&](auto places, auto shared) {
    if (simple)
      add_all(places, shared, std::true_type{});
    else
      add_all(places, shared, std::false_type{});
  };
  add_under_sharing(sharing, tagged_places, cell_places, add_batch);
}

}  // namespace

void tagged_block_sons(const TaggedBlockSons& table, const BatchVector<std::int32_t>& ind_grid, int ng,
                       BlockSons& sons) {
  for (int i = 1; i <= ng; ++i) {
    const std::int32_t at = table.at[ind_grid(i)];
    const BlockSons& from = table.blocks[at / nvector];
    const int entry = at % nvector + 1;
    for (int kg = 1; kg <= 27; ++kg) sons.grid(i, kg) = from.grid(entry, kg);
  }
}

void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums, const DepositSharing& sharing) {
  deposit_particles<cic_targets>(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, sums, sharing,
                                 {0.5, 5.5, "problem in cic", true, true, true}, cic_cloud_targets);
}

void cic_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums) {
  cic_amr(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, sums,
          thread_count() > 1 ? DepositSharing::every() : DepositSharing::none());
}

void tsc_amr(const BatchVector<std::int32_t>& ind_grid, const BatchVector<std::int32_t>& ind_part,
             const BatchVector<std::int32_t>& ind_grid_part, int ng, int np, int ilevel,
             FixedArray<double, 4>& sums) {
  deposit_particles<tsc_targets>(ind_grid, ind_part, ind_grid_part, ng, np, ilevel, sums,
                                 thread_count() > 1 ? DepositSharing::every() : DepositSharing::none(),
                                 {1.0, 5.0, "problem in tsc", false, false, false}, tsc_cloud_targets);
}

}  // namespace orvane
