/*
 * Prints a fatal message line by line and ends the run, an atomic flag electing the one thread
 * that does so.
 */
#include "hydro/kernel_stop.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/clean_stop.hpp"

namespace orvane {

void kernel_stop(const std::string& message) {
  static std::atomic<bool> reported{false};
  // exchange returns the old value, so exactly one caller sees false.
  if (reported.exchange(true))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = message.find('\n', start);
    // On the last line end is npos and substr stops at the string's end.
    std::printf(" %s\n", message.substr(start, end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  clean_stop();
}

}  // namespace orvane
