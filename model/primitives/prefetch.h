// Starts loading the cache line that holds an address, without waiting for it.
#pragma once

namespace zarvo {

// Volatile assembly on x86-64: the compiler treats its builtin as free of side effects, and then
// deletes every call of a helper whose only work is prefetching.
inline void prefetchLine(const void* address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace zarvo
