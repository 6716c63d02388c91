// Measuring tool for the framed format's two parameters, the runaway bound and the block size.
// Works on the plain coder and model directly, so that its sizes are those of the plain streams a
// framed file's blocks hold, and needs no engine.
//
//   frame_measure stats A|B OPTION FILE...
//     One plain stream of the files concatenated, instrumented per bit: the largest |weight| any
//     training produced (and at which input byte), how many dot products wrapped at 32 bits, and
//     for bounds 2^15 .. 2^28 the first input byte after which a trained weight passed the bound
//     ("any") and the first byte end at which the watch's own test (the selected set) saw it
//     ("watch", the set the watch reads at that byte). One JSON line.
//   frame_measure size A|B OPTION BLOCK_BYTES FILE [--offset N] [--length N] [--no-watch] [--bound N]
//                     [--verify]
//     The bytes [offset, offset + length) of FILE cut into nominal ranges of BLOCK_BYTES (0: one
//     range) and each range into blocks at the runaway watch, no block cut within its first 4096
//     bytes; every block a complete plain stream. One JSON line: input bytes, blocks, the
//     payload bytes (the plain streams), each block's sizes. --bound tries another bound than the
//     profile's; --verify decodes every block back.
//   frame_measure loop A|B OPTION FILE [--watch]
//     The plain compressing loop, and with --watch the same loop calling the watch once per byte:
//     run both under callgrind for the watch's cost.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/counted_memory.h"
#include "coder/text_mode.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "frame/runaway_watch.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

std::vector<uint8_t> readSlice(const char* path, uint64_t offset, uint64_t length, std::vector<uint8_t>& data) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  if (offset > 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::perror(path);
    std::exit(2);
  }
  uint8_t buffer[1 << 16];
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer));
    const size_t got = std::fread(buffer, 1, want, file);
    if (got == 0) break;
    data.insert(data.end(), buffer, buffer + got);
    length -= got;
  }
  std::fclose(file);
  return data;
}

int64_t asSigned(uint32_t w) { return static_cast<int32_t>(w); }

int64_t largestMagnitude(const uint32_t* set) {
  int64_t largest = 0;
  for (uint32_t j = 0; j < weightsPerSet; ++j) largest = std::max(largest, std::abs(asSigned(set[j])));
  return largest;
}

constexpr int firstBoundLog = 15;
constexpr int lastBoundLog = 28;
constexpr int boundCount = lastBoundLog - firstBoundLog + 1;

template <class Profile>
int stats(uint32_t optionChar, const std::vector<uint8_t>& data) {
  CountedMemory memory;
  std::vector<uint8_t> compressed;
  ByteOutput output(compressed);
  writeHeader(output, optionChar, static_cast<int32_t>(data.size()));
  const bool text = isTextBlock(data.data(), std::min<size_t>(data.size(), firstBlockBytes));
  auto coder = std::make_unique<Coder<Profile>>(memory, memBytesForOption(optionChar), output, text);
  auto& local = *coder;
  if (!data.empty()) local.model.buildComponents();
  auto& mixer = local.model.mixer;
  int64_t largest = asSigned(static_cast<uint32_t>(Profile::initialWeight));
  uint64_t largestAt = 0;
  int64_t largestSeenByWatch = largest;
  uint64_t dots = 0, wrapped = 0, firstWrapAt = 0, watchFiredAt = 0;
  std::vector<uint64_t> anyAt(boundCount, 0), watchAt(boundCount, 0);
  for (size_t pos = 0; pos < data.size(); ++pos) {
    const uint32_t coded = textSwap(data[pos], text);
    for (int i = 7; i >= 0; --i) {
      const uint32_t trained = mixer.selected;
      local.encodeBit((coded >> i) & 1);
      const int64_t trainedLargest = largestMagnitude(mixer.weights + trained);
      if (trainedLargest > largest) {
        largest = trainedLargest;
        largestAt = pos;
      }
      // The dot product the update just took, exactly.
      const uint32_t* set = mixer.weights + mixer.selected;
      int64_t exact = int64_t{mixer.biasLane} * asSigned(set[7]);
      for (uint32_t j = 0; j < mixerInputCount; ++j) exact += int64_t{mixer.mixerInput[j]} * asSigned(set[j]);
      ++dots;
      if (exact != static_cast<int32_t>(static_cast<uint32_t>(exact))) {
        if (wrapped++ == 0) firstWrapAt = pos + 1;
      }
    }
    const int64_t seen = largestMagnitude(mixer.weights + watchedSet(static_cast<int64_t>(pos + 1)));
    largestSeenByWatch = std::max(largestSeenByWatch, seen);
    for (int k = 0; k < boundCount; ++k) {
      const int64_t bound = int64_t{1} << (firstBoundLog + k);
      if (anyAt[k] == 0 && largest > bound) anyAt[k] = pos + 1;
      if (watchAt[k] == 0 && seen > bound) watchAt[k] = pos + 1;
    }
    if (watchFiredAt == 0 && runawayFired(local.model, static_cast<int64_t>(pos + 1))) watchFiredAt = pos + 1;
  }
  local.flush();
  output.flush();
  std::printf("{\"input\": %zu, \"compressed\": %zu, \"largest_weight\": %lld, \"largest_at\": %llu, "
              "\"largest_seen_by_watch\": %lld, \"dots\": %llu, \"wrapped\": %llu, \"first_wrap_at\": %llu, "
              "\"watch_bound\": %u, \"watch_fired_at\": %llu, \"bounds\": {",
              data.size(), compressed.size(), static_cast<long long>(largest),
              static_cast<unsigned long long>(largestAt), static_cast<long long>(largestSeenByWatch),
              static_cast<unsigned long long>(dots), static_cast<unsigned long long>(wrapped),
              static_cast<unsigned long long>(firstWrapAt), runawayWeightBound<Profile>,
              static_cast<unsigned long long>(watchFiredAt));
  for (int k = 0; k < boundCount; ++k) {
    std::printf("%s\"%d\": [%llu, %llu]", k == 0 ? "" : ", ", firstBoundLog + k,
                static_cast<unsigned long long>(anyAt[k]), static_cast<unsigned long long>(watchAt[k]));
  }
  std::printf("}}\n");
  return 0;
}

// The watch as the engine runs it, or with another bound for exploring (0: the profile's own).
template <class Profile>
[[gnu::always_inline]] inline bool fired(const MixingModel<Profile>& model, int64_t bytesCoded, uint32_t bound) {
  if (bound == 0) return runawayFired(model, bytesCoded);
  return setOutside(model.mixer.weights + watchedSet(bytesCoded), bound);
}

struct Block {
  size_t input;
  size_t compressed;
};

// One block from the start of data: up to its end, or to the byte after which the watch fires
// once the block holds firstBlockBytes. Text mode comes from the block's first bytes, which a cut
// never splits.
template <class Profile>
Block compressBlock(const uint8_t* data, size_t size, uint32_t optionChar, bool watch, bool verify, uint32_t bound) {
  std::vector<uint8_t> compressed;
  compressed.reserve(size / 2 + 64);
  ByteOutput output(compressed);
  writeHeader(output, optionChar, 0);
  size_t taken = 0;
  {
    CountedMemory memory;
    const bool text = isTextBlock(data, std::min<size_t>(size, firstBlockBytes));
    auto coder = std::make_unique<Coder<Profile>>(memory, memBytesForOption(optionChar), output, text);
    auto local = *coder;
    if (size > 0) local.model.buildComponents();
    while (taken < size) {
      local.compressByte(data[taken++]);
      if (watch && taken >= firstBlockBytes && taken < size && fired(local.model, static_cast<int64_t>(taken), bound)) [[unlikely]] break;
    }
    *coder = local;
    coder->flush();
  }
  output.flush();
  for (int i = 0; i < 4; ++i) compressed[4 + i] = static_cast<uint8_t>(taken >> (24 - 8 * i));
  if (verify) {
    const std::vector<uint8_t> restored = decompressBuffer<Profile>(compressed.data(), compressed.size());
    if (restored.size() != taken || !std::equal(restored.begin(), restored.end(), data)) {
      std::fprintf(stderr, "block does not restore\n");
      std::exit(1);
    }
  }
  return Block{taken, compressed.size()};
}

template <class Profile>
int sizes(uint32_t optionChar, uint64_t blockBytes, const std::vector<uint8_t>& data, bool watch, bool verify,
          uint32_t bound) {
  std::vector<Block> blocks;
  const uint64_t rangeBytes = blockBytes == 0 ? std::max<uint64_t>(data.size(), 1) : blockBytes;
  for (uint64_t start = 0; start < data.size(); start += rangeBytes) {
    const uint64_t end = std::min<uint64_t>(start + rangeBytes, data.size());
    for (uint64_t at = start; at < end;) {
      blocks.push_back(compressBlock<Profile>(data.data() + at, end - at, optionChar, watch, verify, bound));
      at += blocks.back().input;
    }
  }
  uint64_t payload = 0;
  for (const Block& block : blocks) payload += block.compressed;
  std::printf("{\"input\": %zu, \"blocks\": %zu, \"payload\": %llu, \"block_sizes\": [", data.size(), blocks.size(),
              static_cast<unsigned long long>(payload));
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::printf("%s[%zu, %zu]", i == 0 ? "" : ", ", blocks[i].input, blocks[i].compressed);
  }
  std::printf("]}\n");
  return 0;
}

template <class Profile>
int loop(uint32_t optionChar, const std::vector<uint8_t>& data, bool watch) {
  CountedMemory memory;
  std::vector<uint8_t> compressed;
  ByteOutput output(compressed);
  writeHeader(output, optionChar, static_cast<int32_t>(data.size()));
  const bool text = isTextBlock(data.data(), std::min<size_t>(data.size(), firstBlockBytes));
  auto coder = std::make_unique<Coder<Profile>>(memory, memBytesForOption(optionChar), output, text);
  auto local = *coder;
  if (!data.empty()) local.model.buildComponents();
  uint32_t fired = 0;
  if (watch) {
    int64_t coded = 0;
    for (uint8_t byte : data) {
      local.compressByte(byte);
      fired += runawayFired(local.model, ++coded);
    }
  } else {
    for (uint8_t byte : data) local.compressByte(byte);
  }
  *coder = local;
  coder->flush();
  output.flush();
  std::printf("{\"input\": %zu, \"compressed\": %zu, \"fired\": %u}\n", data.size(), compressed.size(), fired);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: frame_measure stats A|B OPTION FILE...\n"
               "       frame_measure size A|B OPTION BLOCK_BYTES FILE [--offset N] [--length N] [--no-watch] [--bound N] [--verify]\n"
               "       frame_measure loop A|B OPTION FILE [--watch]\n");
  return 2;
}

template <class Profile>
int run(int argc, char** argv, uint32_t optionChar) {
  const std::string mode = argv[1];
  std::vector<uint8_t> data;
  if (mode == "stats") {
    for (int i = 4; i < argc; ++i) readSlice(argv[i], 0, UINT64_MAX, data);
    return stats<Profile>(optionChar, data);
  }
  if (mode == "size" && argc >= 6) {
    const uint64_t blockBytes = std::strtoull(argv[4], nullptr, 10);
    uint64_t offset = 0, length = UINT64_MAX;
    bool watch = true, verify = false;
    uint32_t bound = 0;
    for (int i = 6; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--offset" && i + 1 < argc) {
        offset = std::strtoull(argv[++i], nullptr, 10);
      } else if (arg == "--length" && i + 1 < argc) {
        length = std::strtoull(argv[++i], nullptr, 10);
      } else if (arg == "--bound" && i + 1 < argc) {
        bound = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        if (bound == 0 || bound >= (1u << 30)) return usage();
      } else if (arg == "--no-watch") {
        watch = false;
      } else if (arg == "--verify") {
        verify = true;
      } else {
        return usage();
      }
    }
    readSlice(argv[5], offset, length, data);
    return sizes<Profile>(optionChar, blockBytes, data, watch, verify, bound);
  }
  if (mode == "loop" && argc >= 5) {
    readSlice(argv[4], 0, UINT64_MAX, data);
    return loop<Profile>(optionChar, data, argc > 5 && std::string(argv[5]) == "--watch");
  }
  return usage();
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  if (argc < 5) return zarvo::usage();
  const std::string profile = argv[2];
  const std::string option = argv[3];
  if (option.size() != 1 || option[0] < '0' || option[0] > '9') return zarvo::usage();
  const auto optionChar = static_cast<uint32_t>(option[0]);
  if (profile == "A") return zarvo::run<zarvo::ProfileA>(argc, argv, optionChar);
  if (profile == "B") return zarvo::run<zarvo::ProfileB>(argc, argv, optionChar);
  return zarvo::usage();
}
