// A block's decoded bytes handed from its worker to the caller's thread while the block decodes,
// in pieces of at most streamBufferBytes, with no lock: the worker fills a piece of its own and
// then publishes the count of pieces with release order; the caller's thread reads the count with
// acquire order, and every piece below it is complete and no longer touched by the worker, so the
// caller's thread may take it over. One worker writes, one caller's thread reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/output_queue.h"

namespace zarvo {

class PieceHandover {
 public:
  // The worker's side. open comes first, before any piece: the table of pieces for a block of
  // totalBytes (the caller's thread reads it only below a published count).
  void open(uint64_t totalBytes);
  // Copies data[0..size) into a new piece and publishes it (size <= streamBufferBytes).
  void append(const void* data, size_t size);
  // The bytes of every piece appended so far (the worker's own count).
  uint64_t bytesAppended() const { return bytesAppended_; }

  // The caller's thread: moves the pieces published since the last call to the end of queue, in
  // order; returns whether there were any. keepLast: the piece that completes the block, if
  // published, stays for a later call (its worker has still to check the block).
  bool moveInto(OutputQueue& queue, bool keepLast = false);
  // The bytes moved out so far.
  uint64_t bytesMoved() const { return bytesMoved_; }

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  std::unique_ptr<Piece[]> pieces_;
  size_t capacity_ = 0;
  uint64_t totalBytes_ = 0;
  std::atomic<size_t> published_{0};
  uint64_t bytesAppended_ = 0;  // the worker's
  size_t moved_ = 0;            // the caller's thread's
  uint64_t bytesMoved_ = 0;
};

}  // namespace zarvo
