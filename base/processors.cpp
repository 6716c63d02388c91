#include "base/processors.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace zarvo {

uint32_t processorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return processors > 1 ? static_cast<uint32_t>(processors) : 1;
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
  const long others = runnable > static_cast<long>(ownRunnable) ? runnable - static_cast<long>(ownRunnable) : 0;
  return others + static_cast<long>(wanted) <= online;
}

}  // namespace zarvo
