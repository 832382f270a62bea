// Particle files in the Gadget snapshot format (format 1): a 256-byte header record, then the
// positions, velocities (3 real32 per particle) and identities (int32) of the particles of the
// second type, each record framed by 4-byte length markers. A file set of numfiles files is
// named base.0, base.1, ...; a set of one file may also be the base name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The header record; arrays are indexed 0..5 here, element 1 being the second particle type
// (the dark matter, the only type this program reads or writes).
struct gadgetheadertype {
  std::int32_t npart[6];
  double mass[6];
  double time;
  double redshift;
  std::int32_t flag_sfr;
  std::int32_t flag_feedback;
  std::int32_t nparttotal[6];
  std::int32_t flag_cooling;
  std::int32_t numfiles;
  double boxsize;
  double omega0;
  double omegalambda;
  double hubbleparam;
  std::int32_t flag_stellarage;
  std::int32_t flag_metals;
  std::int32_t totalhighword[6];
  std::int32_t flag_entropy_instead_u;
  std::int32_t flag_doubleprecision;
  std::int32_t flag_ic_info;
  float lpt_scalingfactor;
  char fill[48];
};
static_assert(sizeof(gadgetheadertype) == 256, "the Gadget header record holds 256 bytes");
static_assert(offsetof(gadgetheadertype, boxsize) == 128 && offsetof(gadgetheadertype, fill) == 208,
              "the Gadget header fields lie without gaps");

// Longest file name of a set; a longer one is refused rather than cut.
constexpr std::size_t gadget_name_length = 256;

// Total count of particles of type `type` (0..5) over the set: the low and the high word.
std::int64_t gadget_total(const gadgetheadertype& h, int type);

// Name of file k of the set: the base name, a point and k in decimal. A name longer than
// gadget_name_length stops the run naming it.
std::string gadget_file_name(const std::string& base, std::int32_t k);

// The file that holds file k of a set: for k = 0 the base name itself when such a file exists,
// else the numbered name; "" when neither exists.
std::string gadget_find_file(const std::string& base, std::int32_t k);

// The readers are called by every process together on the same files: their faults stop the
// run with clean_stop_all.

// Reads the header of file k (the file gadget_find_file names). When no file exists it prints
// "No file <base> or <numbered name>", leaves `header` unchanged and sets ok false. A first
// record shorter than 208 bytes stops the run naming the file; only its first 256 bytes are kept.
void gadgetreadheader(const std::string& base, std::int32_t k, gadgetheadertype& header, bool& ok);

// Reads file k (the same naming rule) into `header` and the arrays, sized for npart[1] of that
// header: positions and velocities 3 per particle, then identities. A missing file, particles of
// other types, a count the file cannot hold or records of other sizes stop the run naming the file.
void gadgetreadfile(const std::string& base, std::int32_t k, gadgetheadertype& header,
                    std::vector<float>& pos, std::vector<float>& vel, std::vector<std::int32_t>& ids);

// Writes file k of the set (the numbered name): the header, then the first n = npart[1]
// particles of each array.
void gadgetwritefile(const std::string& base, std::int32_t k, const gadgetheadertype& header,
                     const std::vector<float>& pos, const std::vector<float>& vel,
                     const std::vector<std::int32_t>& ids);

// Dark-matter particles of a fresh cosmological run from the Gadget set named by
// initfile(levelmin): every process reads every file and keeps the particles whose positions
// it owns, in code length units with the velocity factor and the common mass of file 0.
void load_gadget();

}  // namespace orvane
