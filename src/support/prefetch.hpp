// A request for the cache line of an address ahead of its use.
#pragma once

namespace orvane {

// On x86-64 an asm statement, which the optimiser keeps: GCC 12 treats a function that does
// nothing but __builtin_prefetch as free of effects and drops its calls, prefetches and all.
inline void prefetch(const void* address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace orvane
