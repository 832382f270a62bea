/*
 * Gives the settings of QUIST_PARAMS their defaults, lets the parameter file override them and
 * checks the file count. The defaults are set before the keys are bound and read, so a key left
 * out of the group keeps its default, and a second read starts afresh. The results stay in
 * namespace-wide variables, and failure is reported through `ok` alone.
 */
#include "amr/read_group.hpp"
#include "run/quist_commons.hpp"

namespace orvane {

void quist_params_defaults() {
  ic_file.clear();
  ic_nfile = 1;
  ic_format.clear();
  ig_rho = 1e-5;
  ig_t2 = 1e7;
  // The single-precision constant is widened, so the stored value is about 0.0099999998 and
  // differs from the double 0.01 in an exact comparison.
  ig_metal = static_cast<double>(0.01f);
  ic_head_name = "HEAD";
  ic_pos_name = "POS";
  ic_vel_name = "VEL";
  ic_id_name = "ID";
  ic_mass_name = "MASS";
  ic_u_name = "U";
  ic_metal_name = "Z";
  ic_age_name = "AGE";
  gadget_scale_l = 3.085677581282e21;
  gadget_scale_v = 1e5;
  gadget_scale_m = 1.9891e43;
  gadget_scale_t = 3.1536e13;
  ic_scale_pos = ic_scale_vel = ic_scale_mass = ic_scale_u = ic_scale_age = ic_scale_metal = 1.0;
  ic_center.fill(0.0);
  ic_ifout = 1;
  amr_struct = false;
  ic_t_restart = 0.0;
  ic_mag_const.fill(0.0);
  ic_mag_center_x.fill(0.0);
  ic_mag_center_y.fill(0.0);
  ic_mag_center_z.fill(0.0);
  ic_mag_axis_x.fill(0.0);
  ic_mag_axis_y.fill(0.0);
  // With the zero x and y components above, each default axis is (0, 0, 1), a unit vector along z;
  // a zero here would leave it without a direction.
  ic_mag_axis_z.fill(1.0);
  ic_mag_scale_r.fill(1.0);
  ic_mag_scale_h.fill(1.0);
  ic_mag_scale_b.fill(0.0);
  cosmo_add_gas_index.fill(-1);
  ic_skip_type.fill(-1);
  ic_mask_ivar = 0;
  // The default range is empty, since no number is both at least 1e40 and at most -1e40. Setting
  // one bound to an ordinary value leaves it empty; both are needed.
  ic_mask_min = 1e40;
  ic_mask_max = -1e40;
  ic_mask_ptype = -1;
}

void read_quist_params(const NamelistFile& file, bool& ok) {
  quist_params_defaults();
  NamelistGroup g("QUIST_PARAMS");
  g.add("ic_file", ic_file, 512);
  g.add("ic_nfile", ic_nfile);
  g.add("ic_format", ic_format, 512);
  g.add("ig_rho", ig_rho);
  g.add("ig_t2", ig_t2);
  g.add("ig_metal", ig_metal);
  g.add("ic_head_name", ic_head_name, 4);
  g.add("ic_pos_name", ic_pos_name, 4);
  g.add("ic_vel_name", ic_vel_name, 4);
  g.add("ic_id_name", ic_id_name, 4);
  g.add("ic_mass_name", ic_mass_name, 4);
  g.add("ic_u_name", ic_u_name, 4);
  g.add("ic_metal_name", ic_metal_name, 4);
  g.add("ic_age_name", ic_age_name, 4);
  g.add("gadget_scale_l", gadget_scale_l);
  g.add("gadget_scale_v", gadget_scale_v);
  g.add("gadget_scale_m", gadget_scale_m);
  g.add("gadget_scale_t", gadget_scale_t);
  g.add("ic_scale_pos", ic_scale_pos);
  g.add("ic_scale_vel", ic_scale_vel);
  g.add("ic_scale_mass", ic_scale_mass);
  g.add("ic_scale_u", ic_scale_u);
  g.add("ic_scale_age", ic_scale_age);
  g.add("ic_scale_metal", ic_scale_metal);
  g.add("ic_center", ic_center);
  g.add("ic_ifout", ic_ifout);
  g.add("amr_struct", amr_struct);
  g.add("ic_t_restart", ic_t_restart);
  g.add("ic_mag_const", ic_mag_const);
  g.add("ic_mag_center_x", ic_mag_center_x);
  g.add("ic_mag_center_y", ic_mag_center_y);
  g.add("ic_mag_center_z", ic_mag_center_z);
  g.add("ic_mag_axis_x", ic_mag_axis_x);
  g.add("ic_mag_axis_y", ic_mag_axis_y);
  g.add("ic_mag_axis_z", ic_mag_axis_z);
  g.add("ic_mag_scale_r", ic_mag_scale_r);
  g.add("ic_mag_scale_h", ic_mag_scale_h);
  g.add("ic_mag_scale_b", ic_mag_scale_b);
  g.add("cosmo_add_gas_index", cosmo_add_gas_index);
  g.add("ic_skip_type", ic_skip_type);
  g.add("ic_mask_ivar", ic_mask_ivar);
  g.add("ic_mask_min", ic_mask_min);
  g.add("ic_mask_max", ic_mask_max);
  g.add("ic_mask_ptype", ic_mask_ptype);
  read_group(file, g, false, ok);
  // Tested after the read, so it sees the value from the file; the default of 1 passes, while 0 or
  // a negative count fails.
  require(ic_nfile >= 1, "ic_nfile", ic_nfile, "at least 1", ok);
}

}  // namespace orvane
