/*
 * Moves a block's decoded bytes from append on one thread to moveInto on another through a table
 * that open sizes once, so no Piece changes its address while either thread uses it.
 */
#include "frame/piece_handover.h"

#include <cstring>
#include <stdexcept>

#include "driver/byte_stream.h"

namespace zarvo {

void PieceHandover::open(uint64_t totalBytes) {
  totalBytes_ = totalBytes;
  // Rounds up: one byte over a full piece gives 2 pieces; 0 bytes give 0, and then any append
  // throws.
  capacity_ = static_cast<size_t>((totalBytes + streamBufferBytes - 1) / streamBufferBytes);
  pieces_ = std::make_unique<Piece[]>(capacity_);
}

void PieceHandover::append(const void* data, size_t size) {
  const size_t count = published_.load(std::memory_order_relaxed);  // the worker alone stores it
  // A block's decoder writes its size and no more, in full pieces but the last.
  if (count == capacity_ || size > streamBufferBytes) throw std::logic_error("a block decoded past its size");
  Piece& piece = pieces_[count];
  piece.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  std::memcpy(piece.bytes.get(), data, size);
  piece.size = size;
  bytesAppended_ += size;
  // Stored last, so that a thread seeing the new count also sees the piece's bytes and size.
  published_.store(count + 1, std::memory_order_release);
}

bool PieceHandover::moveInto(OutputQueue& queue, bool keepLast) {
  const size_t published = published_.load(std::memory_order_acquire);
  const size_t start = moved_;
  for (; moved_ < published; ++moved_) {
    Piece& piece = pieces_[moved_];
    // The piece stays at moved_, uncounted, for a call without keepLast.
    if (keepLast && bytesMoved_ + piece.size == totalBytes_) break;
    bytesMoved_ += piece.size;
    queue.push(std::move(piece.bytes), piece.size);
  }
  return moved_ != start;
}

}  // namespace zarvo
