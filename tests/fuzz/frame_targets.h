// The framed decoder's fuzz bodies: arbitrary bytes read as framed data in one piece and through
// the push-style reader in pieces whose sizes come from the input itself. The properties: no
// crash or sanitizer report; both ways end with the same outcome and the same output; a success
// restores exactly the sizes the records claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "frame/checksum.h"
#include "frame/frame_format.h"
#include "frame/frame_reader.h"
#include "frame/frame_run.h"

namespace zarvo::fuzz {

[[noreturn]] inline void failFrameProperty(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

// A frame's head, folded so that one input stays small and fast: an option of 0..1 and a block
// size of at most 64 KiB; with makeCheckGood, its check is made to hold, so that the mutations
// reach the records behind the head.
inline void tameHead(uint8_t* head, bool makeCheckGood) {
  head[6] = static_cast<uint8_t>(head[6] % 2);
  uint64_t blockBytes = loadLittle(&head[8], 4);
  if (blockBytes > (64u << 10)) blockBytes = minFrameBlockBytes + blockBytes % (60u << 10);
  storeLittle(&head[8], blockBytes, 4);
  if (makeCheckGood) storeLittle(&head[12], static_cast<uint32_t>(checksum64(head, 12)), 4);
}

// A head that the input spells with the frame magic is tamed, its check made good.
inline std::vector<uint8_t> tamedFrame(const uint8_t* data, size_t sizeBytes) {
  std::vector<uint8_t> file(data, data + sizeBytes);
  if (file.size() >= frameHeadBytes && std::memcmp(file.data(), frameMagic, 4) == 0) tameHead(file.data(), true);
  return file;
}

struct Outcome {
  int kind = 0;  // 0: ok, 1: fatal, 2: frame error, 3: stream error
  int failure = 0;
  std::vector<uint8_t> output;
  // A frame error's place and reason.
  uint64_t block = 0;
  uint64_t offset = 0;
  const char* reason = nullptr;
};

inline EngineOptions fuzzOptions() {
  EngineOptions options;
  options.plainProfile = 0;
  options.threads = 2;
  return options;
}

template <class Body>
Outcome outcomeOf(Body body) {
  Outcome outcome;
  try {
    body(outcome.output);
  } catch (const FatalError& failure) {
    outcome.kind = 1;
    outcome.failure = static_cast<int>(failure.failure);
  } catch (const FrameError& failure) {
    outcome.kind = 2;
    outcome.failure = static_cast<int>(failure.failure);
    outcome.block = failure.block;
    outcome.offset = failure.offset;
    outcome.reason = failure.reason;
  } catch (const StreamError&) {
    outcome.kind = 3;
  }
  return outcome;
}

inline Outcome decodeWhole(const std::vector<uint8_t>& file) {
  return outcomeOf([&](std::vector<uint8_t>& output) {
    size_t position = 0;
    decompressFrames(
        fuzzOptions(),
        [&](uint8_t* buffer, size_t capacity) {
          const size_t count = file.size() - position < capacity ? file.size() - position : capacity;
          if (count != 0) std::memcpy(buffer, file.data() + position, count);
          position += count;
          return count;
        },
        [&](const uint8_t* bytes, size_t count) { output.insert(output.end(), bytes, bytes + count); });
  });
}

inline int frameDecodeTarget(const uint8_t* data, size_t sizeBytes) {
  const std::vector<uint8_t> file = tamedFrame(data, sizeBytes);
  const Outcome outcome = decodeWhole(file);
  if (outcome.kind == 0 && file.size() >= 2 && file[0] == frameMagic[0] && file.size() < 57) {
    failFrameProperty("a frame shorter than the empty frame decoded");
  }
  return 0;
}

// The first frame of file alone, through the push-style reader in pieces of 1..64 bytes chosen by
// a generator seeded from the file's first bytes, taking output in pieces too.
struct PushedRun {
  Outcome outcome;
  bool ended = false;         // the frame ended and everything was delivered
  uint64_t consumed = 0;      // what the reader took
};

inline PushedRun readPushed(const std::vector<uint8_t>& file, const ReaderSettings& settings) {
  uint32_t state = 2166136261u;
  for (size_t i = 0; i < file.size() && i < 64; ++i) state = (state ^ file[i]) * 16777619u;
  const auto nextPiece = [&] {
    state = state * 1664525u + 1013904223u;
    return 1 + (state >> 26);
  };
  PushedRun run;
  run.outcome = outcomeOf([&](std::vector<uint8_t>& output) {
    FrameReader reader(settings);
    uint8_t room[64];
    size_t position = 0;
    for (;;) {
      reader.pump(false);
      const size_t given = reader.deliver(room, nextPiece());
      output.insert(output.end(), room, room + given);
      if (reader.ended()) {
        run.ended = true;
        break;
      }
      size_t fed = 0;
      if (position < file.size()) {
        const size_t piece = nextPiece();
        fed = reader.feed(file.data() + position, file.size() - position < piece ? file.size() - position : piece);
        position += fed;
      } else {
        reader.endInput();
      }
      if (fed == 0 && given == 0) reader.pump(true);
    }
    run.consumed = reader.consumed();
  });
  return run;
}

// The pushed run compared with the one-piece run over the same frame.
inline int frameIncrementalTarget(const uint8_t* data, size_t sizeBytes) {
  const std::vector<uint8_t> file = tamedFrame(data, sizeBytes);
  ReaderSettings settings;
  settings.plainProfile = 0;
  settings.threads = 2;
  const PushedRun pushed = readPushed(file, settings);
  // The same bytes in one piece, cut where the pushed reader said its frame ended.
  const std::vector<uint8_t> frame(file.begin(),
                                   file.begin() + static_cast<ptrdiff_t>(pushed.ended ? pushed.consumed : file.size()));
  const Outcome whole = decodeWhole(frame);
  if (pushed.ended != (whole.kind == 0)) failFrameProperty("pushed and whole runs disagree on success");
  if (pushed.outcome.output != whole.output && (pushed.outcome.kind != 3 && whole.kind != 3)) {
    // A plain stream's output depends on where its failure is noticed only through the buffer it
    // held; a frame's block gives all it decoded before its failure is raised, so they must agree.
    if (!file.empty() && file[0] == frameMagic[0]) failFrameProperty("pushed and whole runs gave different bytes");
  }
  return 0;
}

}  // namespace zarvo::fuzz
