/*
 * Prints the sinks from process 1, heaviest first, with masses, rates and speeds in physical units
 * and positions in code units. print_sink_properties chooses between the smbh tables, printed at
 * every call, and the general table, printed at intervals of coarse steps. Either way sort_by_mass
 * must run first, since both printers walk sink_sort_index from its end.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "amr/amr_commons.hpp"
#include "amr/amr_parameters.hpp"
#include "amr/units.hpp"
#include "decomposition/quick_sort.hpp"
#include "pm/pm_commons.hpp"
#include "sink/accretion_rate.hpp"
#include "sink/sink_commons.hpp"
#include "sink/sink_geometry.hpp"
#include "sink/sink_parameters.hpp"
#include "support/fortran_format.hpp"

namespace orvane {

namespace {

// Code units to solar masses, solar masses per year, H/cc, km/s, pc and years.
struct ReportUnits {
  // Each factor multiplies a code value to give the printed one.
  double mass, rate, density, speed, length, time;
  ReportUnits() {
    double scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2;
    units(scale_l, scale_t, scale_d, scale_v, scale_nH, scale_T2);
    const double scale_m = scale_l * scale_l * scale_l * scale_d;
    mass = scale_m * 5.02739932632849e-34;
    // This constant is the mass factor over the year factor, 5.0274e-34 / 3.1688e-8 = 1.5865e-26,
    // so the three have to change together.
    rate = scale_m / scale_t * 1.5865265698054397e-26;
    density = scale_nH;
    speed = scale_v * 1e-5;
    length = scale_l * 3.240779270005395e-19;
    time = scale_t * 3.168808781402895e-8;
  }
};

// sink_sort_index(1..nsink): the slots in ascending mass.
void sort_by_mass() {
  // Sorting a copy leaves msink in slot order. Masses 5, 1, 3 give the index 2, 3, 1, which read
  // backwards lists slots 1, 3, 2. Only process 1 gets here, so after a report the key and index
  // arrays can differ between processes.
  for (int s = 1; s <= nsink; ++s) sink_sort_key(s) = msink(s);
  quick_sort_dp(sink_sort_key.data(), sink_sort_index.data(), nsink);
}

void rule(int n) { std::printf(" %s\n", std::string(static_cast<std::size_t>(n), '=').c_str()); }

// A row of the smbh tables: "(I3,12(1X,1PE14.7))".
void smbh_row(int id, std::initializer_list<double> values) {
  // The identity takes 3 characters and each value 15 with its blank, so a row of 7 values is 108
  // wide.
  std::string row = fmt_i(id, 3);
  for (double v : values) row += " " + fmt_es(v, 14, 7);
  std::printf("%s\n", row.c_str());
}

// The four array arguments are indexed by table slot, like the table's own columns, not by rank in
// mass.
void print_smbh_tables(const ReportUnits& u, const FArray<double, 1>& edd_rate,
                       const FArray<double, 1>& edd_rate_bh, const FArray<double, 1>& rho_inf,
                       const FArray<double, 1>& r_bondi2) {
  std::printf(" Number of sink = %d\n", nsink);
  rule(92);
  // The headings and the rows below test the same condition; a column added to one must be added
  // to the other in the same place.
  if (mass_smbh_seed > 0.0)
    std::printf(" Id  Mass(Msol)     Bondi(Msol/yr) Edd(Msol/yr)  BH: Mass(Msol)  Bondi(Msol/yr)  "
                "Edd(Msol/yr)    x              y              z      DeltaM(Msol)\n");
  else
    std::printf(" Id  Mass(Msol)     Bondi(Msol/yr) Edd(Msol/yr)   x              y              z    "
                "          DeltaM(Msol)\n");
  rule(92);
  // At most 31 rows are shown: 100 sinks give ranks 100 down to 70, while 10 sinks give all of
  // them because the bound stops at 1.
  const int last = std::max(1, nsink - 30);
  for (int k = nsink; k >= last; --k) {
    const int s = sink_sort_index(k);
    if (mass_smbh_seed > 0.0)
      smbh_row(sink_id(s), {msink(s) * u.mass, acc_rate(s) * u.rate, edd_rate(s) * u.rate, mbh(s) * u.mass,
                            bh_bondi_rate(s) * u.rate, edd_rate_bh(s) * u.rate, sink_pos(s, 1), sink_pos(s, 2),
                            sink_pos(s, 3), del_mass(s) * u.mass});
    else
      smbh_row(sink_id(s), {msink(s) * u.mass, acc_rate(s) * u.rate, edd_rate(s) * u.rate, sink_pos(s, 1),
                            sink_pos(s, 2), sink_pos(s, 3), del_mass(s) * u.mass});
  }
  rule(92);
  if (!verbose_agn) return;
  std::printf(" Id  rho(H/cc)      rho_inf(H/cc)  Mgas(Msol)     cs(km/s)       rBondi(pc)     vgasx(km/s)  "
              "  vgasy(km/s)    vgasz(km/s)    vsinkx(km/s)   vsinky(km/s)   vsinkz(km/s) \n");
  rule(92);
  for (int k = nsink; k >= last; --k) {
    const int s = sink_sort_index(k);
    // Gas mass is the mean density times the summed volume weight of the accretion zone. Sound
    // speed and Bondi radius arrive squared, so the root is taken before the unit factor, which is
    // not squared.
    smbh_row(sink_id(s), {rho_gas(s) * u.density, rho_inf(s) * u.density, rho_gas(s) * sink_vol_gas(s) * u.mass,
                          std::sqrt(sink_cs2(s)) * u.speed, std::sqrt(r_bondi2(s)) * u.length,
                          sink_vgas(s, 1) * u.speed, sink_vgas(s, 2) * u.speed, sink_vgas(s, 3) * u.speed,
                          vsink(s, 1) * u.speed, vsink(s, 2) * u.speed, vsink(s, 3) * u.speed});
  }
  rule(92);
}

// Unlike the smbh tables, this one lists every sink, however many there are.
void print_sink_table(const ReportUnits& u) {
  double total = 0.0;
  for (int s = 1; s <= nsink; ++s) total += msink(s);
  std::printf(" Number of sink = %d\n", nsink);
  std::printf(" Total mass in sink [Msol] = %s\n", free_real(total * u.mass).c_str());
  std::printf(" simulation time [yr] = %s\n", free_real(t * u.time).c_str());
  rule(141);
  std::printf("   Id     M[Msol]          x             y             z         vx[km/s]      vy[km/s]      "
              "vz[km/s]     spin/spmax    Mdot[Msol/y]   age[yr]\n");
  rule(141);
  const double G = sink_gravity_constant(), r_acc = ir_cloud * dx_sink();
  for (int k = nsink; k >= 1; --k) {
    const int s = sink_sort_index(k);
    const double l = std::sqrt(sink_lmom(s, 1) * sink_lmom(s, 1) + sink_lmom(s, 2) * sink_lmom(s, 2) +
                               sink_lmom(s, 3) * sink_lmom(s, 3));
    // A sink without mass has no orbit to compare with: its ratio is shown as 0.
    const double orbit = msink(s) * r_acc * std::sqrt(G * msink(s) / r_acc);
    // The spin is measured against a circular orbit at the cloud radius around the sink's own
    // mass: with G = 1, mass 4 and radius 1 the orbit has 4 * 1 * 2 = 8, so an angular momentum of
    // 2 shows as 0.25.
    const double spin = orbit > 0.0 ? l / orbit : 0.0;
    // The order of the values is that of the headings above; the last is the age, current time
    // minus birth time.
    const double v[10] = {msink(s) * u.mass,     sink_pos(s, 1),        sink_pos(s, 2),
                          sink_pos(s, 3),        vsink(s, 1) * u.speed, vsink(s, 2) * u.speed,
                          vsink(s, 3) * u.speed, spin,                  sink_mdot(s) * u.rate,
                          (t - sink_tform(s)) * u.time};
    std::string row = fmt_i(sink_id(s), 5);
    for (double x : v) row += "  " + fmt_es(x, 12, 5);
    std::printf("%s\n", row.c_str());
  }
  rule(141);
}

}  // namespace

void print_sink_properties(const FArray<double, 1>& edd_rate, const FArray<double, 1>& edd_rate_bh,
                           const FArray<double, 1>& rho_inf, const FArray<double, 1>& r_bondi2) {
  // The other processes can leave at once because nothing below communicates.
  if (myid != 1 || nsink < 1) return;
  const ReportUnits u;
  // With smbh set, ncontrol has no say. Otherwise its test for being positive comes before the
  // remainder, which would divide by zero; ncontrol = 10 prints at coarse steps 0, 10, 20.
  if (smbh) {
    sort_by_mass();
    print_smbh_tables(u, edd_rate, edd_rate_bh, rho_inf, r_bondi2);
  } else if (ncontrol > 0 && nstep_coarse % ncontrol == 0) {
    sort_by_mass();
    print_sink_table(u);
  }
}

}  // namespace orvane
