// Bytes ready for the caller, in order, handed out into whatever room the caller gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace zarvo {

class OutputQueue {
 public:
  void push(std::vector<uint8_t> bytes) {
    if (!bytes.empty()) parts_.push_back(std::move(bytes));
  }
  bool empty() const { return parts_.empty(); }

  // Copies up to capacity bytes into out; returns how many.
  size_t take(uint8_t* out, size_t capacity) {
    size_t given = 0;
    while (given < capacity && !parts_.empty()) {
      const std::vector<uint8_t>& front = parts_.front();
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
      const std::vector<uint8_t>& front = parts_.front();
      sink(front.data() + frontRead_, front.size() - frontRead_);
      parts_.pop_front();
      frontRead_ = 0;
    }
  }

 private:
  std::deque<std::vector<uint8_t>> parts_;
  size_t frontRead_ = 0;
};

}  // namespace zarvo
