/*
 * Queries the kernel afresh on each call, keeps no state between calls, and turns a failed query
 * into a fallback value instead of an error.
 */
#include "base/machine_facts.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace zarvo {

uint32_t processorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Fails with EINVAL when the kernel's mask is wider than cpu_set_t; the online count then
  // serves.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

bool processorsIdle(uint32_t wanted, uint32_t ownRunnable) {
  // The fourth field of the load line: runnable threads / all threads, counted as it is read.
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return true;
  long runnable = 0;
  const bool read = std::fscanf(file, "%*s %*s %*s %ld/", &runnable) == 1;
  std::fclose(file);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (!read || online <= 0) return true;
  // Held at 0 when ownRunnable exceeds the reading. With 5 runnable, 2 own, 4 wanted and 8 online,
  // 3 + 4 <= 8 holds.
  const long others = runnable > static_cast<long>(ownRunnable) ? runnable - static_cast<long>(ownRunnable) : 0;
  return others + static_cast<long>(wanted) <= online;
}

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  // Checked before the casts, because sysconf's -1 would become a huge unsigned factor.
  return pages > 0 && pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
}

}  // namespace zarvo
