/*
 * Asks the system anew on each call and turns a failed query into a value callers can use.
 */
#include "programs/zarvo/machine_facts.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace zarvo::program {

unsigned processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageBytes = sysconf(_SC_PAGESIZE);
  // Both are tested while still signed: a -1 from sysconf cast to uint64_t would become a huge
  // size.
  return pages > 0 && pageBytes > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageBytes) : 0;
}

}  // namespace zarvo::program
