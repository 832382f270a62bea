// Records that the file of every process must hold alike (the run's sizes, its time, the
// ordering of the domains): kept while each process reads its own file, then compared between
// the processes in one reduction, so that files which disagree stop the run instead of giving
// each process another run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class SharedRecords {
 public:
  // Keeps a copy of record `record` of the file. `what` names its values, separated by ", "
  // (one name for an array).
  void keep(int record, const char* what, const std::int32_t* values, std::size_t count);
  void keep(int record, const char* what, const double* values, std::size_t count);
  void keep_text(int record, const char* what, const std::string& text);

  // Collective. When some process holds another value than process 1 in a kept record, process
  // 1 prints one line naming the first such record and value, the value in both files and both
  // files (`file` is this process's), and every process stops.
  void require_same_on_every_process(const std::string& file) const;

 private:
  enum class Kind : char { int32, real64, text };
  struct Record {
    int number;
    const char* what;
    Kind kind;
    std::string bytes;
  };
  void keep_bytes(int record, const char* what, Kind kind, const void* bytes, std::size_t size);
  static std::string difference(const Record& mine, const std::string& other_bytes,
                                const std::string& my_file, const std::string& other_file);
  std::vector<Record> records_;
};

}  // namespace orvane
