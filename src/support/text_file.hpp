// A text file written line by line that stops the run, naming the file, when it cannot be
// created or written.
#pragma once

#include <cstdio>
#include <string>

namespace orvane {

class TextFile {
 public:
  // Creates (or replaces) the file; with `append` an existing file is written on at its end.
  explicit TextFile(const std::string& path, bool append = false);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Writes `text` and a newline.
  void line(const std::string& text);
  // Flushes and closes; a write that failed on the way stops the run here.
  void close();

 private:
  [[noreturn]] void fail();
  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace orvane
