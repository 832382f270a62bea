// Zeroed memory whose pages are taken only once written, for sums that span every grid slot
// but of which a call touches few.
#pragma once

#include <sys/mman.h>

#include <cstddef>

namespace orvane {

// `count` doubles, zero until written, whose pages take memory only once written: a thread's
// sums of shared grids span every slot number but a call writes few of them.
class ReservedZeros {
 public:
  ReservedZeros() = default;
  ReservedZeros(const ReservedZeros&) = delete;
  ReservedZeros& operator=(const ReservedZeros&) = delete;
  ReservedZeros(ReservedZeros&& other) noexcept : at_(other.at_), count_(other.count_) {
    other.at_ = nullptr;
    other.count_ = 0;
  }
  ~ReservedZeros() { release(); }

  // Whether it holds exactly `count` doubles, all zero unless written since; a new count
  // starts from zeros. False when the address space cannot be had.
  bool hold(std::size_t count) {
    if (count == count_ && at_ != nullptr) return true;
    release();
    void* at = mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return false;
    at_ = static_cast<double*>(at);
    count_ = count;
    return true;
  }
  double* data() const { return at_; }

 private:
  void release() {
    if (at_ != nullptr) munmap(at_, count_ * sizeof(double));
    at_ = nullptr;
    count_ = 0;
  }
  double* at_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace orvane
