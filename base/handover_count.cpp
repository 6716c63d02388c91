#include "base/handover_count.h"

namespace zarvo {
namespace {

// About 20 microseconds of spinning on this machine type before a waiter sleeps: long enough for
// a handover batch that is on its way, short enough not to hold a processor for a slow one.
constexpr uint32_t spinChecks = 2000;

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void HandoverCount::close() {
  closed_.store(true, std::memory_order_seq_cst);
  wake();
}

void HandoverCount::wake() {
  signal_.fetch_add(1, std::memory_order_seq_cst);
  signal_.notify_one();
}

uint32_t HandoverCount::waitFor(uint32_t seen, uint32_t sleepUntil) {
  for (uint32_t i = 0; i < spinChecks; ++i) {
    // Closed first: a count read after it includes everything raised before the close.
    const bool isClosed = closed_.load(std::memory_order_acquire);
    const uint32_t count = count_.load(std::memory_order_acquire);
    if (count != seen || isClosed) return count;
    spinPause();
  }
  const uint32_t target = seen + (sleepUntil == 0 ? 1 : sleepUntil);
  wanted_.store((uint64_t{1} << 32) | target, std::memory_order_seq_cst);
  for (;;) {
    const uint32_t signal = signal_.load(std::memory_order_seq_cst);
    const bool isClosed = closed_.load(std::memory_order_seq_cst);
    const uint32_t count = count_.load(std::memory_order_seq_cst);
    if (static_cast<int32_t>(count - target) >= 0 || isClosed) {
      wanted_.store(0, std::memory_order_relaxed);
      return count;
    }
    signal_.wait(signal, std::memory_order_seq_cst);
  }
}

}  // namespace zarvo
