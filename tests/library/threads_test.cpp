// Reentrancy: eight threads compress and decompress different inputs at options 0..2 at the same
// time, through the buffer and the stream functions, and every result must equal, byte for byte,
// what the same call gave when it ran alone. Built under ThreadSanitizer too (ZARVO_THREAD_SANITIZE).
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "zarvo.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int threadCount = 8;
constexpr int optionCount = 3;

// Text for even threads and binary for odd ones, of a different size and content each: 24 to
// 52 KiB, so that the first block, the byte loop and a full stream buffer all take part.
Bytes makeInput(int thread) {
  uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(thread + 1);
  Bytes input(static_cast<size_t>(24 + 4 * thread) << 10);
  for (uint8_t& byte : input) {
    state = state * 1664525u + 1013904223u;
    const uint32_t high = state >> 24;
    byte = static_cast<uint8_t>(thread % 2 == 0 ? "etaoin shrdlu\n"[high % 14] : high);
  }
  return input;
}

Bytes compressed(zarvo_profile profile, int option, const Bytes& input) {
  void* result = nullptr;
  size_t resultBytes = 0;
  if (zarvo_compress_alloc(profile, option, input.data(), input.size(), &result, &resultBytes) != ZARVO_OK) return {};
  Bytes bytes(static_cast<uint8_t*>(result), static_cast<uint8_t*>(result) + resultBytes);
  zarvo_free(result);
  return bytes;
}

struct Streams {
  const Bytes* input;
  size_t position = 0;
  Bytes output;
};

ptrdiff_t readInput(void* opaque, void* buffer, size_t capacity) {
  auto* streams = static_cast<Streams*>(opaque);
  const size_t count = std::min(capacity, streams->input->size() - streams->position);
  std::memcpy(buffer, streams->input->data() + streams->position, count);
  streams->position += count;
  return static_cast<ptrdiff_t>(count);
}

int writeOutput(void* opaque, const void* data, size_t size) {
  auto* streams = static_cast<Streams*>(opaque);
  const auto* bytes = static_cast<const uint8_t*>(data);
  streams->output.insert(streams->output.end(), bytes, bytes + size);
  return 0;
}

struct Job {
  zarvo_profile profile = ZARVO_PROFILE_A;
  int option = 0;
  Bytes input;
  Bytes expected;  // compressed alone, before the threads start
  Bytes viaBuffer;
  Bytes viaStream;
  Bytes restored;
  zarvo_status restoreStatus = ZARVO_INTERNAL_ERROR;
};

void run(Job& job) {
  job.viaBuffer = compressed(job.profile, job.option, job.input);
  Streams streams{&job.input, 0, {}};
  if (zarvo_compress_stream(job.profile, job.option, job.input.size(), readInput, writeOutput, nullptr, &streams) ==
      ZARVO_OK) {
    job.viaStream = std::move(streams.output);
  }
  job.restored.resize(job.input.size());
  size_t restoredBytes = 0;
  job.restoreStatus = zarvo_decompress_buffer(job.profile, job.expected.data(), job.expected.size(),
                                              job.restored.data(), job.restored.size(), &restoredBytes);
}

TEST(LibraryThreads, EightThreadsGiveWhatEachCallGivesAlone) {
  std::vector<std::vector<Job>> jobs(threadCount);
  for (int thread = 0; thread < threadCount; ++thread) {
    for (int option = 0; option < optionCount; ++option) {
      Job job;
      job.profile = thread < threadCount / 2 ? ZARVO_PROFILE_A : ZARVO_PROFILE_B;
      job.option = option;
      job.input = makeInput(thread);
      job.expected = compressed(job.profile, job.option, job.input);
      ASSERT_FALSE(job.expected.empty());
      jobs[thread].push_back(std::move(job));
    }
  }

  std::latch start(threadCount);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < threadCount; ++thread) {
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (Job& job : jobs[thread]) run(job);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int thread = 0; thread < threadCount; ++thread) {
    for (const Job& job : jobs[thread]) {
      SCOPED_TRACE("thread " + std::to_string(thread) + ", option " + std::to_string(job.option));
      EXPECT_EQ(job.viaBuffer, job.expected);
      EXPECT_EQ(job.viaStream, job.expected);
      EXPECT_EQ(job.restoreStatus, ZARVO_OK);
      EXPECT_EQ(job.restored, job.input);
    }
  }
}

}  // namespace
