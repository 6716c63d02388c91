// Round-trip time of one cache line between two processors: two threads, each pinned to one of
// the pair, take turns raising a counter in a shared line, as the two threads of a divided
// compression take turns with the ring's lines. Prints nanoseconds per one-way handover for each
// pair asked for, best of a few tries, so that pairs which differ stably stand out.
//
//   line_pingpong [-r ROUNDS] [CPU,CPU ...]   (no pair: processor 0 against every other allowed one)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool pinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

struct alignas(64) SharedLine {
  std::atomic<uint32_t> turn{0};
};

// Nanoseconds per one-way handover: the two threads raise turn alternately, each waiting for
// the other's raise, rounds times each.
double handoverNanoseconds(int first, int second, uint32_t rounds) {
  SharedLine line;
  std::atomic<bool> pinned{true};
  std::thread partner([&] {
    if (!pinTo(second)) pinned = false;
    for (uint32_t i = 0; i < rounds; ++i) {
      while (line.turn.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      line.turn.store(2 * i + 2, std::memory_order_release);
    }
  });
  if (!pinTo(first)) pinned = false;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < rounds; ++i) {
    line.turn.store(2 * i + 1, std::memory_order_release);
    while (line.turn.load(std::memory_order_acquire) != 2 * i + 2) {
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  partner.join();
  if (!pinned) return -1;
  return std::chrono::duration<double, std::nano>(stop - start).count() / (2.0 * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 200000;
  std::vector<std::pair<int, int>> pairs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      rounds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      int first = 0;
      int second = 0;
      if (std::sscanf(argv[i], "%d,%d", &first, &second) != 2) {
        std::fprintf(stderr, "usage: line_pingpong [-r ROUNDS] [CPU,CPU ...]\n");
        return 2;
      }
      pairs.emplace_back(first, second);
    }
  }
  if (pairs.empty()) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    for (int cpu = 1; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed) && CPU_ISSET(0, &allowed)) pairs.emplace_back(0, cpu);
    }
  }
  for (const auto& [first, second] : pairs) {
    double best = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const double nanoseconds = handoverNanoseconds(first, second, rounds);
      if (nanoseconds >= 0 && (best < 0 || nanoseconds < best)) best = nanoseconds;
    }
    if (best < 0) {
      std::printf("%d,%d  not allowed\n", first, second);
    } else {
      std::printf("%d,%d  %.1f ns\n", first, second, best);
    }
  }
  return 0;
}
