#include "pm/gadget_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "amr/amr_commons.hpp"
#include "support/clean_stop.hpp"
#include "support/record_file.hpp"

namespace orvane {

namespace {

constexpr std::size_t header_read_bytes = 208;  // every field up to lpt_scalingfactor

bool exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Every process reads the same files of a set, so every process meets the same fault.
[[noreturn]] void stop_file(const std::string& name, const std::string& what) {
  std::printf(" Error in Gadget file %s: %s\n", name.c_str(), what.c_str());
  clean_stop_all();
}

// The header record of an open file: at least the 208 named bytes; a longer record is read in
// full and its first 256 bytes kept.
void read_header_record(RecordReader& in, const std::string& name, gadgetheadertype& header) {
  const std::size_t size = in.peek_size();
  if (size < header_read_bytes || size > (1u << 20))
    stop_file(name, "the header record holds " + std::to_string(size) + " bytes, not 256");
  std::vector<char> body(size);
  in.read_bytes(body.data(), size);
  std::memcpy(&header, body.data(), std::min(size, sizeof header));
}

}  // namespace

std::int64_t gadget_total(const gadgetheadertype& h, int type) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(h.nparttotal[type])) +
         (static_cast<std::int64_t>(h.totalhighword[type]) << 32);
}

std::string gadget_file_name(const std::string& base, std::int32_t k) {
  const std::string name = base + "." + std::to_string(k);
  if (name.size() > gadget_name_length) {
    std::printf(" Error: the Gadget file name %s is longer than %zu characters\n", name.c_str(),
                gadget_name_length);
    clean_stop_all();
  }
  return name;
}

std::string gadget_find_file(const std::string& base, std::int32_t k) {
  // A set of one file may be named by its base name; later files always carry their number.
  if (k == 0 && exists(base) && !std::filesystem::is_directory(base)) return base;
  const std::string numbered = gadget_file_name(base, k);
  return exists(numbered) ? numbered : "";
}

void gadgetreadheader(const std::string& base, std::int32_t k, gadgetheadertype& header, bool& ok) {
  const std::string name = gadget_find_file(base, k);
  ok = !name.empty();
  if (!ok) {
    std::printf(" No file %s or %s\n", base.c_str(), gadget_file_name(base, k).c_str());
    return;
  }
  RecordReader in(name);
  read_header_record(in, name, header);
}

void gadgetreadfile(const std::string& base, std::int32_t k, gadgetheadertype& header,
                    std::vector<float>& pos, std::vector<float>& vel, std::vector<std::int32_t>& ids) {
  const std::string name = gadget_find_file(base, k);
  if (name.empty()) {
    std::printf(" No file %s or %s\n", base.c_str(), gadget_file_name(base, k).c_str());
    clean_stop_all();
  }
  RecordReader in(name);
  read_header_record(in, name, header);
  for (int type = 0; type < 6; ++type)
    if (type != 1 && header.npart[type] != 0)
      stop_file(name, "it holds " + std::to_string(header.npart[type]) + " particles of type " +
                          std::to_string(type + 1) + "; only dark matter (type 2) is read");
  const std::int64_t n = header.npart[1];
  // Three records of 12 n, 12 n and 4 n bytes with their markers must fit in the file.
  const std::uintmax_t size = std::filesystem::file_size(name);
  if (n < 0 || static_cast<std::uintmax_t>(28 * n + 24 + 8 + 256) > size)
    stop_file(name, "npart(2) = " + std::to_string(n) + " particles do not fit in its " +
                        std::to_string(size) + " bytes");
  pos.resize(static_cast<std::size_t>(3 * n));
  vel.resize(static_cast<std::size_t>(3 * n));
  ids.resize(static_cast<std::size_t>(n));
  in.read_array(pos.data(), pos.size());
  in.read_array(vel.data(), vel.size());
  in.read_array(ids.data(), ids.size());
}

void gadgetwritefile(const std::string& base, std::int32_t k, const gadgetheadertype& header,
                     const std::vector<float>& pos, const std::vector<float>& vel,
                     const std::vector<std::int32_t>& ids) {
  const std::size_t n = static_cast<std::size_t>(header.npart[1]);
  RecordWriter out(gadget_file_name(base, k));
  out.write(header);
  out.write_array(pos.data(), 3 * n);
  out.write_array(vel.data(), 3 * n);
  out.write_array(ids.data(), n);
  out.close();
}

}  // namespace orvane
