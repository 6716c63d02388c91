// Eight callers at once through the framed interface, each call with workers of its own: every
// result equals what the same call gave alone. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

// Frames made one after another on the main thread are the reference for the same work done by
// eight threads at once. Each thread compresses, decompresses in one call and decodes again
// through its own decoder, then leaves a verdict in its own slot, which the main thread reads
// after joining.
constexpr int callerCount = 8;

// No finish call is needed, since a whole frame ends the stream within a push. Any failure gives
// empty Bytes, which cannot equal the non-empty inputs.
Bytes pushThrough(zarvo_decoder* decoder, const Bytes& frame, size_t piece) {
  Bytes output;
  Bytes out(3000);
  size_t position = 0;
  for (;;) {
    size_t consumed = 0;
    size_t produced = 0;
    const zarvo_status status = zarvo_decoder_push(decoder, frame.data() + position,
                                                   std::min(piece, frame.size() - position), &consumed, out.data(),
                                                   out.size(), &produced);
    output.insert(output.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(produced));
    position += consumed;
    if (status != ZARVO_OK) return status == ZARVO_STREAM_END ? output : Bytes{};
  }
}

TEST(FrameThreads, EightCallersAtOnce) {
  std::vector<Bytes> inputs;
  std::vector<Bytes> alone;
  for (int caller = 0; caller < callerCount; ++caller) {
    inputs.push_back(mixedInput(static_cast<size_t>(20000 + 3000 * caller), static_cast<uint32_t>(caller + 11)));
    alone.push_back(compress(paramsFor(caller % 2 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A, 4096, 1), inputs.back()));
  }
  // Int and not bool: a vector of bool packs neighbours into shared bytes, and the threads' writes
  // would race.
  std::vector<int> good(callerCount, 0);
  std::vector<std::thread> callers;
  for (int caller = 0; caller < callerCount; ++caller) {
    // The number is captured by value because the loop changes it while the threads run.
    callers.emplace_back([&, caller] {
      // One to three workers, against references made with one.
      const zarvo_params params = paramsFor(caller % 2 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A, 4096, 1 + caller % 3);
      const Bytes frame = compress(params, inputs[caller]);
      const Decoded decoded = decompress(params, frame, inputs[caller].size());
      zarvo_decoder* decoder = nullptr;
      Bytes pushed;
      if (zarvo_decoder_create(&params, &decoder) == ZARVO_OK) pushed = pushThrough(decoder, frame, 777);
      zarvo_decoder_free(decoder);
      good[caller] = frame == alone[caller] && decoded.bytes == inputs[caller] && pushed == inputs[caller];
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int caller = 0; caller < callerCount; ++caller) EXPECT_TRUE(good[caller]) << "caller " << caller;
}

}  // namespace
}  // namespace zarvo::frametest
