// Compression on two threads, to the same bytes as on one. The model's update divides into a data
// half, which depends only on the coded bits, and a blend half (MixingModel::dataUpdate and
// blendUpdate). A second thread runs the data half ahead over the input and leaves one record a
// bit in a fixed ring; the calling thread reads the input into the ring, runs the blend half and
// the coder on the records, writes the output and reports progress, so every stream and callback
// stays on the calling thread. The ring hands over in batches of bytes through two counts
// (HandoverCount); nothing on the way of a byte locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/handover_count.h"
#include "coder/text_mode.h"
#include "driver/byte_stream.h"
#include "driver/progress_sink.h"

namespace zarvo {

// Whether a compression divides its model's update between two threads.
enum class SplitMode : uint8_t {
  automatic,  // where it pays: see SplitPolicy::divides
  off,
  on,         // always, whatever the machine (for tests; only slower on one processor)
};

struct SplitPolicy {
  // Automatic unless a caller asks otherwise: where two processors are idle the divided
  // compression ran 1.44-1.84x as fast as one thread (paired runs, bench/results/speed-steps.md),
  // and where they are not, or the process may use only one, it codes on one thread as before.
  SplitMode mode = SplitMode::automatic;
  // Asked on the coding thread while the split runs, every recheckIntervals progress intervals:
  // false ends the split there, and the coding thread goes on alone with the whole update. When
  // null: with automatic, whether the machine still has the processors to spare; otherwise yes.
  bool (*keepDividing)() = nullptr;
  uint32_t recheckIntervals = 4;

  // Below this the second thread's start costs about what it saves.
  static constexpr int64_t minimumBytes = int64_t{64} << 10;

  // automatic: at least two processors for this process, at least minimumBytes to code, and two
  // processors of the machine idle, so that the split never takes a processor another runnable
  // thread would have had.
  bool divides(int64_t inputBytes) const;
  bool keepsDividing() const;
};

// The bytes the data half may run ahead of the coder, with their records: 4096 bytes of input and
// 256 KiB of records, allocated once per compression (a quarter of that ran 4-10 % slower: the
// data half's pace varies with its misses, and the longer ring takes up the bursts). The counts
// are raised every publishBytes (data half) and refillBytes (input), and a sleeping side wakes
// for a batch, not for a byte.
template <class Model>
struct HandoverRing {
  using BitRecord = typename Model::BitRecord;
  static constexpr uint32_t slotCount = 4096;  // a power of two
  static constexpr uint32_t slotMask = slotCount - 1;
  static constexpr uint32_t publishBytes = 16;
  static constexpr uint32_t refillBytes = 64;
  static constexpr uint32_t writeAheadBytes = 2;  // the record line the data half asks for early
  // The bytes ahead whose buckets and pointer entries the data half asks for: against the byte's
  // own, 2 ran 2-14 % faster (most at option 9); 4 no better.
  static constexpr uint32_t lookaheadBytes = 2;

  alignas(64) std::array<std::array<BitRecord, 8>, slotCount> records;  // written by the data half
  alignas(64) std::array<uint8_t, slotCount> input;                      // written by the coder
  HandoverCount filled;    // input bytes placed (the coder raises it; closed at the end of input)
  HandoverCount produced;  // bytes whose records are complete (the data half raises it)
  std::atomic<bool> abandoned{false};  // the coder stopped early: the data half ends at once
  // The data half's model after the last byte of a closed input, read after the thread is joined.
  std::optional<Model> dataModel;
};

// What dividing a compression adds beyond the model it shares: the ring, the data half's copy of
// the model (pointers and positions: the tables are shared, not copied), and the data thread's
// stack pages it touches and its thread block, generously (its frame holds the model copy and a
// few counters).
template <class Model>
inline constexpr uint64_t divisionBytes = sizeof(HandoverRing<Model>) + sizeof(Model) + (uint64_t{64} << 10);

namespace divided_detail {

// The data thread: byte by byte as the input arrives, each bit's data half into its record.
template <class Model, class Ring>
void runDataHalf(Model model, Ring& ring, bool textMode) {
  using BitRecord = typename Model::BitRecord;
  uint32_t produced = 0;
  // The histories run lookaheadBytes ahead of the model's, so that the buckets of a byte's passes
  // and the pointer entries of its search are asked for a few bytes before they are read.
  auto ahead = model.lookahead();  // the histories before byte aheadAt
  uint32_t aheadAt = 0;
  for (;;) {
    const uint32_t filled = ring.filled.waitFor(produced, Ring::refillBytes);
    if (ring.abandoned.load(std::memory_order_relaxed)) return;
    if (filled == produced) {
      if (!ring.filled.closed()) continue;
      ring.dataModel.emplace(model);
      return;
    }
    while (produced != filled) {
      const uint32_t slot = produced & Ring::slotMask;
      const uint32_t coded = textSwap(ring.input[slot], textMode);
      // A byte's records go to the ring as one line, asked for in the writing state two bytes
      // ahead: 8-18 % faster than writing each bit's record into a line the coding thread had
      // read last, which costs the data half a cross-processor miss while its stores wait.
      std::array<BitRecord, 8> records;
      const uint32_t aheadEnd = filled - produced > Ring::lookaheadBytes ? produced + Ring::lookaheadBytes + 1 : filled;
      for (; aheadAt != aheadEnd; ++aheadAt) model.prefetchAhead(ahead, textSwap(ring.input[aheadAt & Ring::slotMask], textMode));
      model.components.matchPredictor.prefetchSearchAfter(coded);
      __builtin_prefetch(ring.records[(produced + Ring::writeAheadBytes) & Ring::slotMask].data(), 1, 3);
      for (int i = 7; i >= 0; --i) model.dataUpdate((coded >> i) & 1, records[7 - i]);
      ring.records[slot] = records;
      ++produced;
      if (produced % Ring::publishBytes == 0) {
        ring.produced.publish(produced);
        if (ring.abandoned.load(std::memory_order_relaxed)) return;
      }
    }
    ring.produced.publish(produced);
  }
}

// Owns the data thread: however the coding ends, the thread is told to stop and joined before
// the ring goes.
template <class Ring>
struct DataThread {
  Ring& ring;
  std::thread thread;

  explicit DataThread(Ring& handover) : ring(handover) {}
  DataThread(const DataThread&) = delete;
  DataThread& operator=(const DataThread&) = delete;
  ~DataThread() {
    if (!thread.joinable()) return;
    ring.abandoned.store(true, std::memory_order_relaxed);
    ring.filled.close();
    thread.join();
  }
};

}  // namespace divided_detail

enum class DividedEnd {
  notStarted,  // the second thread could not be started: nothing was read or coded
  finished,    // every byte of the input is coded
  handedBack,  // the split ended before the input: the coder's model is whole again
  cut,         // the cut policy ended the stream: the data half's work past it is thrown away
};

// Codes firstByte and the bytes after it in `in` on coder, whose model has its components built,
// with the data half on a second thread, until the input ends or the policy ends the split.
// untilReport carries the progress count across, so that a loop that goes on reports where this
// one would have. After each byte cut is asked, as on one thread, whether the stream ends there.
// coded receives the bytes coded so far, counted from the start of `in`. A failure of either stream unwinds as from the single-threaded loop, after the
// second thread has ended.
template <class Coder, class Cut>
DividedEnd compressDivided(uint8_t firstByte, ByteInput& in, Coder& coder, ProgressSink progress,
                           const SplitPolicy& policy, uint32_t& untilReport, Cut& cut, int64_t& coded) {
  using Model = decltype(coder.model);
  using Ring = HandoverRing<Model>;
  const auto ring = std::make_unique<Ring>();
  divided_detail::DataThread<Ring> dataThread(*ring);
  try {
    dataThread.thread = std::thread(divided_detail::runDataHalf<Model, Ring>, coder.model, std::ref(*ring),
                                    coder.textMode);
  } catch (const std::system_error&) {
    return DividedEnd::notStarted;
  }

  const int64_t startPosition = in.position() - 1;  // before firstByte
  uint32_t filled = 0;
  uint32_t consumed = 0;
  bool inputEnded = false;
  bool handingBack = false;  // no more input for the data half: it ends once it has caught up
  ring->input[filled++] = firstByte;
  // The input goes into every slot the coder has finished with.
  auto refill = [&](uint32_t codedBytes) {
    if (inputEnded || handingBack) return;
    while (filled - codedBytes < Ring::slotCount) {
      const int byte = in.get();
      if (byte < 0) {
        inputEnded = true;
        break;
      }
      ring->input[filled++ & Ring::slotMask] = static_cast<uint8_t>(byte);
    }
    ring->filled.publish(filled);
    if (inputEnded) ring->filled.close();
  };
  refill(consumed);

  // As in the single-threaded loop, the coding works on a copy that nothing else can reach.
  Coder local = coder;
  uint32_t untilRecheck = policy.recheckIntervals;
  for (;;) {
    uint32_t available = ring->produced.load();
    if (available == consumed) {
      if ((inputEnded || handingBack) && consumed == filled) break;
      // A sleep asks for a batch, but never for more than the data half can still produce.
      const uint32_t waiting = filled - consumed;
      available = ring->produced.waitFor(consumed, waiting < Ring::refillBytes ? waiting : Ring::refillBytes);
    }
    // Byte by byte: a check once per byte, outside the per-bit path, belongs in this loop.
    while (consumed != available) {
      const uint32_t slot = consumed & Ring::slotMask;
      local.compressByte(ring->input[slot], ring->records[slot].data());
      ++consumed;
      if (cut.cutAfter(local.model, startPosition + consumed)) [[unlikely]] {
        // The data thread ends (DataThread) with whatever it has run ahead.
        coder = local;
        coded = startPosition + consumed;
        return DividedEnd::cut;
      }
      if (--untilReport == 0) [[unlikely]] {
        untilReport = progressIntervalBytes;
        if (progress.report != nullptr) progress.report(progress.context, startPosition + consumed);
        if (--untilRecheck == 0 && !handingBack && !inputEnded) {
          untilRecheck = policy.recheckIntervals;
          if (!policy.keepsDividing()) {
            handingBack = true;
            ring->filled.close();
          }
        }
      }
      if (consumed % Ring::refillBytes == 0) [[unlikely]] refill(consumed);
    }
    refill(consumed);
  }
  dataThread.thread.join();
  coder = local;
  coded = startPosition + consumed;
  if (!handingBack) return DividedEnd::finished;
  coder.model.takeDataHalf(*ring->dataModel);
  return DividedEnd::handedBack;
}

}  // namespace zarvo
