#include "hydro/kernel_stop.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/clean_stop.hpp"

namespace orvane {

void kernel_stop(const char* message) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf(" %s\n", message);
  clean_stop();
}

}  // namespace orvane
