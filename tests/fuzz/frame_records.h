// The records fuzz bodies: the framed format's records and index checks on their own. The input
// is three control bytes and framed data. Walking the data as the format lays it out, the target
// first makes good every part the control bytes do not leave as given or spoil (the head check,
// the record checks, the end record's count, total and digest, its index, its check, the footer;
// payload headers only on request), so that a change of one field reaches the checks behind a
// record's own. Three readers then read the result and must agree with the walk: the
// random-access reader (zarvo_frame_info_buffer, every frame), the end record built again from
// the block records (zarvo_frame_end, cut into two ranges anywhere) and the streaming reader in
// pieces (the first frame, and what follows it). The streaming reader decodes a payload whose plain header holds,
// which builds a model: frame_records leaves such frames to the other readers, so that one input
// costs no model; frame_stream reads them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/container.h"
#include "tests/fuzz/frame_targets.h"
#include "zarvo.h"

namespace zarvo::fuzz {

using Bytes = std::vector<uint8_t>;

// What the input's first three bytes ask of the walk. Every part of a frame is made good (its
// checks, the end record's fields from the blocks walked) except one, which is left as the input
// gives it or spoiled: one byte of its fields changed by a mask before its check is made good.
enum class Part : uint32_t { none, head, blockRecords, endFields, index, endCheck, footer, all };

struct Mending {
  Part part;
  bool spoil;
  uint32_t spoilAt;     // the byte within the part's fields (block records: record spoilAt / 64)
  uint8_t spoilMask;
  bool goodPayloadHeaders;  // each payload's plain header is made to match its record
  bool twoWorkers;          // the streaming reader decodes on two workers

  Mending(uint32_t control, uint32_t at, uint32_t mask)
      : part(static_cast<Part>(control & 7)),
        spoil((control & 8) != 0),
        spoilAt(at),
        spoilMask(static_cast<uint8_t>(mask != 0 ? mask : 1)),
        goodPayloadHeaders((control & 64) != 0),
        twoWorkers((control & 128) != 0) {}

  // The part stays as given: neither made good nor spoiled.
  bool given(Part p) const { return part == Part::all || (part == p && !spoil); }
  void spoilIn(Part p, uint8_t* fields, size_t count) const {
    if (spoil && part == p && count != 0) fields[spoilAt % count] ^= spoilMask;
  }
  void spoilRecord(uint64_t block, uint8_t* fields) const {
    if (spoil && part == Part::blockRecords && block == spoilAt / 64) fields[spoilAt % indexEntryBytes] ^= spoilMask;
  }
};

inline uint32_t lowCheck(const uint8_t* bytes, size_t count) { return static_cast<uint32_t>(checksum64(bytes, count)); }

// How the data at a frame's offset ends, by the format's rules, with the failure's place: the
// block counted from 0 in the frame (for the end record, the blocks before it) and the offset of
// its record (of the frame, for the head).
enum class End { sound, notFrame, refusedHead, cut, damaged };

struct Verdict {
  End end = End::sound;
  uint64_t block = 0;
  uint64_t offset = 0;
};

struct Walk {
  Verdict records;     // the records, the index and the footer alone
  Verdict streaming;   // the same with each payload's plain header, in the order of the data: what both
                       // readers check before decoding
  bool payloadDecodes = false;  // a payload whose header holds comes before the streaming verdict
  FrameParams params{};
  uint64_t blocks = 0;
  uint64_t totalBytes = 0;
  size_t endRecordAt = 0;
  size_t frameEnd = 0;
};

inline void fail(Verdict& verdict, End end, uint64_t block, uint64_t offset) {
  if (verdict.end == End::sound) verdict = Verdict{end, block, offset};
}

// A payload's plain header against its record: the magic and version, the frame's option as a
// character, the record's size (big-endian).
inline bool payloadHeaderHolds(const uint8_t* header, uint32_t option, uint32_t uncompressedBytes) {
  const uint8_t wanted[8] = {'k', 'Z', 3, static_cast<uint8_t>('0' + option),
                             static_cast<uint8_t>(uncompressedBytes >> 24), static_cast<uint8_t>(uncompressedBytes >> 16),
                             static_cast<uint8_t>(uncompressedBytes >> 8), static_cast<uint8_t>(uncompressedBytes)};
  return std::memcmp(header, wanted, 8) == 0;
}

// Heals and walks the frame at `at`.
inline Walk walkFrame(Bytes& data, size_t at, const Mending& mending) {
  Walk walk;
  const auto both = [&](End end, uint64_t block, uint64_t offset) {
    fail(walk.records, end, block, offset);
    fail(walk.streaming, end, block, offset);
    return walk;
  };
  const size_t size = data.size();
  const size_t have = size - at;
  // A reader tells a frame by its first two bytes.
  if (have == 0 || data[at] != frameMagic[0] || (have >= 2 && data[at + 1] != frameMagic[1])) {
    return both(End::notFrame, 0, at);
  }
  if (have < frameHeadBytes) return both(End::cut, 0, at);
  uint8_t* head = &data[at];
  tameHead(head, false);
  mending.spoilIn(Part::head, head + 4, 8);
  if (!mending.given(Part::head)) storeLittle(head + 12, lowCheck(head, 12), 4);
  const uint32_t blockBytes = static_cast<uint32_t>(loadLittle(head + 8, 4));
  if (std::memcmp(head, frameMagic, 4) != 0 || head[4] != frameVersion || head[5] > 1 || head[6] > 9 ||
      head[7] != checksumKindXxh3 || blockBytes < minFrameBlockBytes || blockBytes > maxFrameBlockBytes ||
      loadLittle(head + 12, 4) != lowCheck(head, 12)) {
    return both(End::refusedHead, 0, at);
  }
  walk.params = FrameParams{head[5], head[6], blockBytes};

  Bytes entries;
  size_t p = at + frameHeadBytes;
  for (;;) {
    if (p == size) return both(End::cut, walk.blocks, p);
    const uint64_t block = walk.blocks;
    if (data[p] == blockTag) {
      if (size - p < blockRecordBytes) return both(End::cut, block, p);
      mending.spoilRecord(block, &data[p + 1]);
      if (!mending.given(Part::blockRecords)) storeLittle(&data[p + 21], lowCheck(&data[p], 21), 4);
      if (loadLittle(&data[p + 21], 4) != lowCheck(&data[p], 21)) return both(End::damaged, block, p);
      const auto uncompressed = static_cast<uint32_t>(loadLittle(&data[p + 1], 4));
      const uint64_t payloadBytes = loadLittle(&data[p + 5], 8);
      if (uncompressed == 0 || uncompressed > blockBytes || payloadBytes < 9 ||
          payloadBytes > plainStreamBound(uncompressed) || walk.totalBytes + uncompressed > maxFrameTotalBytes) {
        return both(End::damaged, block, p);
      }
      const size_t payloadAt = p + blockRecordBytes;
      if (size - payloadAt >= headerBytes) {
        if (mending.goodPayloadHeaders) {
          const uint8_t good[4] = {'k', 'Z', 3, static_cast<uint8_t>('0' + walk.params.option)};
          std::memcpy(&data[payloadAt], good, 4);
          for (int i = 0; i < 4; ++i) data[payloadAt + 4 + i] = static_cast<uint8_t>(uncompressed >> (24 - 8 * i));
        }
        if (!payloadHeaderHolds(&data[payloadAt], walk.params.option, uncompressed)) {
          fail(walk.streaming, End::damaged, block, p);
        } else if (walk.streaming.end == End::sound && payloadBytes <= size - payloadAt) {
          walk.payloadDecodes = true;
        }
      }
      entries.insert(entries.end(), &data[p + 1], &data[p + 1] + indexEntryBytes);
      walk.totalBytes += uncompressed;
      ++walk.blocks;
      if (payloadBytes > size - payloadAt) return both(End::cut, block, p);
      p = payloadAt + static_cast<size_t>(payloadBytes);
      continue;
    }
    if (data[p] != endTag) return both(End::damaged, block, p);
    walk.endRecordAt = p;
    if (size - p < endFixedBytes) return both(End::cut, block, p);
    if (!mending.given(Part::endFields)) {
      storeLittle(&data[p + 1], walk.blocks, 8);
      storeLittle(&data[p + 9], walk.totalBytes, 8);
      storeLittle(&data[p + 17], checksum64(entries.data(), entries.size()), 8);
    }
    mending.spoilIn(Part::endFields, &data[p + 1], endFixedBytes - 1);
    if (loadLittle(&data[p + 1], 8) != walk.blocks) return both(End::damaged, block, p);
    const size_t indexAt = p + endFixedBytes;
    if (size - indexAt < entries.size()) return both(End::cut, block, p);
    if (!mending.given(Part::index) && !entries.empty()) std::memcpy(&data[indexAt], entries.data(), entries.size());
    mending.spoilIn(Part::index, &data[indexAt], entries.size());
    const size_t checkAt = indexAt + entries.size();
    if (size - checkAt < endCheckBytes) return both(End::cut, block, p);
    if (!mending.given(Part::endCheck)) storeLittle(&data[checkAt], lowCheck(&data[p], checkAt - p), 4);
    mending.spoilIn(Part::endCheck, &data[checkAt], endCheckBytes);
    if (loadLittle(&data[checkAt], 4) != lowCheck(&data[p], checkAt - p) ||
        loadLittle(&data[p + 9], 8) != walk.totalBytes ||
        loadLittle(&data[p + 17], 8) != checksum64(entries.data(), entries.size()) ||
        (!entries.empty() && std::memcmp(&data[indexAt], entries.data(), entries.size()) != 0)) {
      return both(End::damaged, block, p);
    }
    const size_t footerAt = checkAt + endCheckBytes;
    if (size - footerAt < frameFooterBytes) return both(End::cut, block, p);
    if (!mending.given(Part::footer)) {
      storeLittle(&data[footerAt], footerAt - p, 8);
      std::memcpy(&data[footerAt + 8], frameEndMagic, 4);
    }
    mending.spoilIn(Part::footer, &data[footerAt], frameFooterBytes);
    if (loadLittle(&data[footerAt], 8) != footerAt - p || std::memcmp(&data[footerAt + 8], frameEndMagic, 4) != 0) {
      return both(End::damaged, block, p);
    }
    walk.frameEnd = footerAt + frameFooterBytes;
    return walk;
  }
}

inline bool frameFailure(zarvo_status status) { return status == ZARVO_DAMAGED || status == ZARVO_UNSUPPORTED; }

// The random-access reader on the frame at `at`: it reads each payload's plain header too, so its
// verdict is the streaming reader's on the records. A frame whose head holds but whose rest does
// not fails with the head's fields in the information.
inline void checkInfo(const Bytes& data, size_t at, const Walk& walk) {
  const Verdict& verdict = walk.streaming;
  if (verdict.end == End::notFrame && at < data.size() && data[at] == 'k') return;  // plain data
  zarvo_frame_info info{};
  info.size = sizeof info;
  const zarvo_status status = zarvo_frame_info_buffer(data.data(), data.size(), at, &info);
  switch (verdict.end) {
    case End::notFrame: {
      // No data at all is cut; a frame's place that holds no frame is trailing after the first.
      const zarvo_status expected = at == 0 ? (data.empty() ? ZARVO_TRUNCATED : ZARVO_NOT_ZARVO_FILE)
                                  : at >= data.size() ? ZARVO_BAD_ARGUMENT
                                                      : ZARVO_TRAILING_BYTES;
      if (status != expected) failFrameProperty("frame information read what is no frame");
      return;
    }
    case End::refusedHead:
      if (!frameFailure(status)) failFrameProperty("frame information took a bad head");
      return;
    case End::cut:
    case End::damaged: {
      const zarvo_status expected = verdict.end == End::cut ? ZARVO_TRUNCATED : ZARVO_DAMAGED;
      if (status != expected) failFrameProperty("frame information vouched for a frame that does not hold");
      const bool headHeld = data.size() - at >= frameHeadBytes;
      if (headHeld && (info.framed != 1 || info.index_ok != 0 || info.blocks != 0 ||
                       info.block_bytes != walk.params.blockBytes ||
                       info.option != static_cast<int>(walk.params.option))) {
        failFrameProperty("frame information lost the fields of a head that holds");
      }
      return;
    }
    case End::sound:
      if (status != ZARVO_OK || info.index_ok != 1 || info.framed != 1 || info.blocks != walk.blocks ||
          info.uncompressed_bytes != walk.totalBytes || info.compressed_bytes != walk.frameEnd - at ||
          info.next_frame_offset != walk.frameEnd || info.block_bytes != walk.params.blockBytes ||
          info.option != static_cast<int>(walk.params.option) ||
          info.profile != (walk.params.profile == 1 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A)) {
        failFrameProperty("frame information differs from the frame");
      }
      return;
  }
}

// The end record and footer built from the block records, given as two ranges split at `split`:
// the frame's own where the split falls between records, refused where it cuts one.
inline void checkFrameEnd(const Bytes& data, size_t at, const Walk& walk, uint32_t splitSeed) {
  const size_t recordsAt = at + frameHeadBytes;
  const size_t recordsBytes = walk.endRecordAt - recordsAt;
  const size_t split = recordsBytes == 0 ? 0 : splitSeed % (recordsBytes + 1);
  bool atRecord = split == 0 || split == recordsBytes;
  for (size_t p = recordsAt; !atRecord && p < walk.endRecordAt;) {
    p += blockRecordBytes + static_cast<size_t>(loadLittle(&data[p + 5], 8));
    atRecord = p - recordsAt == split;
  }
  const void* ranges[2] = {&data[recordsAt], &data[recordsAt] + split};
  const size_t rangeBytes[2] = {split, recordsBytes - split};
  void* end = nullptr;
  size_t endBytes = 0;
  const zarvo_status status = zarvo_frame_end(ranges, rangeBytes, 2, &end, &endBytes);
  if (atRecord) {
    if (status != ZARVO_OK || endBytes != walk.frameEnd - walk.endRecordAt ||
        std::memcmp(end, &data[walk.endRecordAt], endBytes) != 0) {
      failFrameProperty("the end record built from the block records differs from the frame's");
    }
  } else if (status != ZARVO_DAMAGED) {
    failFrameProperty("block records cut inside one were taken");
  }
  zarvo_free(end);
}

inline bool recordReason(const char* reason) {
  return reason == reasonRecordCheck || reason == reasonBadSizes || reason == reasonEndRecord ||
         reason == reasonBadHead;
}

// The streaming reader on data[at..], which follows a frame where followsFrame says so. It stops
// at the frame's end; before the walk's verdict it may fail only where a payload of an earlier
// block does not decode, and there never on a record.
inline void checkStreaming(const Bytes& data, size_t at, const Walk& walk, bool followsFrame, bool twoWorkers) {
  ReaderSettings settings;
  settings.threads = twoWorkers ? 2 : 1;
  settings.offsetBase = at;
  settings.followsFrame = followsFrame;
  const PushedRun run = readPushed(Bytes(data.begin() + static_cast<ptrdiff_t>(at), data.end()), settings);
  const Verdict& verdict = walk.streaming;
  if (verdict.end == End::notFrame) {
    if (run.ended) failFrameProperty("the streaming reader read what is no frame");
    return;
  }
  if (run.ended) {
    if (verdict.end != End::sound || run.consumed != walk.frameEnd - at || run.outcome.output.size() != walk.totalBytes) {
      failFrameProperty("the streaming reader ended where the frame does not");
    }
    return;
  }
  const Outcome& failure = run.outcome;
  const uint64_t verdictBlock = verdict.end == End::sound ? walk.blocks : verdict.block;
  // As it decodes, such a block has delivered its bytes before failing, and the status says so.
  const bool payloadDamage = failure.failure == static_cast<int>(Failure::damaged) ||
                             failure.failure == static_cast<int>(Failure::damagedWritten);
  if (failure.kind == 2 && failure.block < verdictBlock && payloadDamage && walk.payloadDecodes &&
      !recordReason(failure.reason)) {
    return;  // an earlier block's payload that does not decode
  }
  const auto is = [&](Failure kind) { return failure.kind == 2 && failure.failure == static_cast<int>(kind); };
  switch (verdict.end) {
    case End::sound:
      failFrameProperty("the streaming reader failed on a frame that holds");
    case End::notFrame:
      return;
    case End::refusedHead:
      if (!is(Failure::damaged) && !is(Failure::unsupported)) failFrameProperty("the streaming reader took a bad head");
      return;
    case End::cut:
      if (!is(Failure::truncated) || failure.block != verdict.block) {
        failFrameProperty("the streaming reader missed where the frame is cut");
      }
      return;
    case End::damaged:
      if (!is(Failure::damaged) || failure.block != verdict.block || failure.offset != verdict.offset) {
        failFrameProperty("the streaming reader missed the frame's first damage");
      }
      return;
  }
}

inline int frameRecordsTarget(const uint8_t* input, size_t inputBytes, bool decodePayloads) {
  if (inputBytes < 3) return 0;
  const Mending mending(input[0], input[1], input[2]);
  Bytes data(input + 3, input + inputBytes);
  uint32_t splitSeed = 2166136261u;
  for (size_t i = 0; i < inputBytes; ++i) splitSeed = (splitSeed ^ input[i]) * 16777619u;

  // Every frame back to back, each mended and walked before the next one is looked at.
  constexpr int maxFrames = 4;
  std::vector<Walk> walks;
  std::vector<size_t> starts;
  size_t at = 0;
  for (int frame = 0; frame < maxFrames; ++frame) {
    starts.push_back(at);
    walks.push_back(walkFrame(data, at, mending));
    if (walks.back().records.end != End::sound || walks.back().frameEnd == data.size()) break;
    at = walks.back().frameEnd;
  }
  for (size_t frame = 0; frame < walks.size(); ++frame) {
    checkInfo(data, starts[frame], walks[frame]);
    if (walks[frame].records.end == End::sound) checkFrameEnd(data, starts[frame], walks[frame], splitSeed);
  }
  // The first frame, and what follows it where the first one holds.
  for (size_t frame = 0; frame < walks.size() && frame < 2; ++frame) {
    if (frame == 1 && walks[0].streaming.end != End::sound) break;
    if (walks[frame].payloadDecodes && !decodePayloads) break;
    checkStreaming(data, starts[frame], walks[frame], frame == 1, mending.twoWorkers);
  }
  return 0;
}

}  // namespace zarvo::fuzz
