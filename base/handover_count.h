// One direction of a handover between two threads: a count of items that one thread raises as it
// finishes them and the other waits on. The raising thread's writes to an item happen before the
// other thread sees a count that includes it (release / acquire). Waiting spins briefly, then
// sleeps (std::atomic wait: a futex on Linux) until the count has risen by what the waiter asked
// for, so that a waiter never holds a processor for long and a raise costs a wake-up only when a
// sleeper's request is met. Counts wrap modulo 2^32; a waiter asks for less than 2^31 items.
#pragma once

#include <atomic>
#include <cstdint>

namespace zarvo {

class HandoverCount {
 public:
  // The count as far as this thread may rely on it: every item below it is complete.
  uint32_t load() const { return count_.load(std::memory_order_acquire); }

  // Raises the count (never lowers it) and wakes the waiter once its request is met. Cheap while
  // nobody sleeps: one store and one load.
  void publish(uint32_t count) {
    // Sequentially consistent on both sides: either the waiter sees this count, or this load sees
    // the waiter's request.
    count_.store(count, std::memory_order_seq_cst);
    const uint64_t wanted = wanted_.load(std::memory_order_seq_cst);
    if (wanted != 0 && static_cast<int32_t>(count - static_cast<uint32_t>(wanted)) >= 0) wake();
  }

  // No more raises: wakes the waiter, and waitFor returns at once from now on.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Returns the count once it differs from seen, after close() at once. When it has to sleep, it
  // sleeps until the count reaches seen + sleepUntil (at least 1), or close().
  uint32_t waitFor(uint32_t seen, uint32_t sleepUntil);

 private:
  void wake();

  alignas(64) std::atomic<uint32_t> count_{0};
  // The raising side reads these, the waiting side writes them: a line of their own.
  alignas(64) std::atomic<uint64_t> wanted_{0};  // 0: nobody sleeps; else 2^32 + the count wanted
  std::atomic<uint32_t> signal_{0};              // raised to wake the sleeper
  std::atomic<bool> closed_{false};
};

}  // namespace zarvo
