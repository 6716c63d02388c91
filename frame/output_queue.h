// Bytes ready for the caller, in order, handed out into whatever room the caller gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace zarvo {

class OutputQueue {
 public:
  void push(std::vector<uint8_t> bytes) {
    if (!bytes.empty()) parts_.push_back(Part{std::move(bytes), nullptr, 0});
  }
  // Bytes allocated without being zeroed first (a decoded block: its pages are touched only as
  // the decoder writes them, so a record that claims a large block from a tiny payload costs no
  // memory until the payload proves it).
  void push(std::unique_ptr<uint8_t[]> bytes, size_t size) {
    if (size != 0) parts_.push_back(Part{{}, std::move(bytes), size});
  }
  bool empty() const { return parts_.empty(); }

  // Copies up to capacity bytes into out; returns how many.
  size_t take(uint8_t* out, size_t capacity) {
    size_t given = 0;
    while (given < capacity && !parts_.empty()) {
      const Part& front = parts_.front();
      const size_t count = std::min(capacity - given, front.size() - frontRead_);
      std::memcpy(out + given, front.data() + frontRead_, count);
      given += count;
      frontRead_ += count;
      if (frontRead_ == front.size()) {
        parts_.pop_front();
        frontRead_ = 0;
      }
    }
    return given;
  }

  // Hands every byte to sink(data, size).
  template <class Sink>
  void drain(Sink sink) {
    while (!parts_.empty()) {
      const Part& front = parts_.front();
      sink(front.data() + frontRead_, front.size() - frontRead_);
      parts_.pop_front();
      frontRead_ = 0;
    }
  }

 private:
  struct Part {
    std::vector<uint8_t> owned;
    std::unique_ptr<uint8_t[]> raw;  // used when not null, with rawSize bytes
    size_t rawSize;
    const uint8_t* data() const { return raw != nullptr ? raw.get() : owned.data(); }
    size_t size() const { return raw != nullptr ? rawSize : owned.size(); }
  };

  std::deque<Part> parts_;
  size_t frontRead_ = 0;
};

}  // namespace zarvo
