/*
 * Writes lines through a C stream and turns a failed open, write or close into a message and a
 * stop.
 */
#include "support/text_file.hpp"

#include <cerrno>
#include <cstring>

#include "support/clean_stop.hpp"

namespace orvane {

TextFile::TextFile(const std::string& path, bool append) : path_(path) {
  file_ = std::fopen(path.c_str(), append ? "a" : "w");
  if (file_ == nullptr) fail();
}

TextFile::~TextFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void TextFile::line(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF)
    fail();
}

void TextFile::close() {
  // The error flag must be read before fclose ends the stream. Clearing file_ before fail keeps
  // the destructor from closing it twice.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed) fail();
}

void TextFile::fail() {
  std::printf(" Error - Could not write %s: %s\n", path_.c_str(), std::strerror(errno));
  std::fflush(stdout);
  clean_stop();
}

}  // namespace orvane
