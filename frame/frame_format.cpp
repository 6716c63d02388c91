/*
 * Packs a frame's head, block records and end into bytes, and unpacks heads and block records with
 * their checks. The functions share no state. A block's fields go through encodeIndexEntry both
 * for its record and for the index, so the two copies match byte for byte. An index grown with
 * appendIndexEntry goes to encodeEnd, while encodeEndOfRecords rebuilds that index from records
 * already written. Encoders store the fields first and the check last, because the check covers
 * the bytes before it.
 */
#include "frame/frame_format.h"

#include <cstring>

#include "frame/checksum.h"

namespace zarvo {

namespace {

uint32_t lowCheck(const uint8_t* bytes, size_t count) { return static_cast<uint32_t>(checksum64(bytes, count)); }

}  // namespace

void encodeHead(const FrameParams& params, uint8_t out[frameHeadBytes]) {
  std::memcpy(out, frameMagic, 4);
  out[4] = frameVersion;
  out[5] = static_cast<uint8_t>(params.profile);
  out[6] = static_cast<uint8_t>(params.option);
  out[7] = checksumKindXxh3;
  storeLittle(out + 8, params.blockBytes, 4);
  storeLittle(out + 12, lowCheck(out, 12), 4);
}

FrameParams decodeHead(const uint8_t in[frameHeadBytes], uint64_t offset) {
  if (std::memcmp(in, frameMagic, 4) != 0) frameFail(Failure::damaged, 0, offset, reasonBadHead);
  // The version is compared before the check, so a head of another version is reported as
  // unsupported even if its check does not hold.
  if (in[4] != frameVersion) frameFail(Failure::unsupported, 0, offset, reasonBadHead);
  if (loadLittle(in + 12, 4) != lowCheck(in, 12)) frameFail(Failure::damaged, 0, offset, reasonBadHead);
  if (in[7] != checksumKindXxh3 || in[5] > 1) frameFail(Failure::unsupported, 0, offset, reasonBadHead);
  const auto blockBytes = static_cast<uint32_t>(loadLittle(in + 8, 4));
  if (in[6] > maxOption || blockBytes < minFrameBlockBytes || blockBytes > maxFrameBlockBytes) {
    frameFail(Failure::damaged, 0, offset, reasonBadHead);
  }
  return FrameParams{in[5], in[6], blockBytes};
}

void encodeIndexEntry(const BlockEntry& entry, uint8_t out[indexEntryBytes]) {
  storeLittle(out, entry.uncompressedBytes, 4);
  storeLittle(out + 4, entry.compressedBytes, 8);
  storeLittle(out + 12, entry.checksum, 8);
}

void appendIndexEntry(std::vector<uint8_t>& index, const BlockEntry& entry) {
  const size_t at = index.size();
  index.resize(at + indexEntryBytes);
  // The resize may have moved the storage, so the address is taken from data() only now.
  encodeIndexEntry(entry, index.data() + at);
}

void encodeBlockRecord(const BlockEntry& entry, uint8_t out[blockRecordBytes]) {
  out[0] = blockTag;
  encodeIndexEntry(entry, out + tagBytes);
  // The check covers the tag and the entry, 1 + 20 = 21 bytes, and sits right after them.
  storeLittle(out + 21, lowCheck(out, 21), 4);
}

BlockEntry decodeBlockRecord(const uint8_t in[blockRecordBytes], uint32_t blockBytes, uint64_t block,
                             uint64_t offset) {
  if (in[0] != blockTag || loadLittle(in + 21, 4) != lowCheck(in, 21)) {
    frameFail(Failure::damaged, block, offset, reasonRecordCheck);
  }
  const BlockEntry entry{static_cast<uint32_t>(loadLittle(in + 1, 4)), loadLittle(in + 5, 8), loadLittle(in + 13, 8)};
  if (entry.uncompressedBytes == 0 || entry.uncompressedBytes > blockBytes ||
      entry.compressedBytes < minPlainStreamBytes || entry.compressedBytes > plainStreamBound(entry.uncompressedBytes)) {
    frameFail(Failure::damaged, block, offset, reasonBadSizes);
  }
  return entry;
}

std::vector<uint8_t> encodeEnd(const std::vector<uint8_t>& indexEntries, uint64_t totalBytes) {
  const uint64_t blocks = indexEntries.size() / indexEntryBytes;
  std::vector<uint8_t> end(endFixedBytes + indexEntries.size() + endCheckBytes + frameFooterBytes);
  end[0] = endTag;
  storeLittle(end.data() + 1, blocks, 8);
  storeLittle(end.data() + 9, totalBytes, 8);
  storeLittle(end.data() + 17, checksum64(indexEntries.data(), indexEntries.size()), 8);
  // The data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!indexEntries.empty()) std::memcpy(end.data() + endFixedBytes, indexEntries.data(), indexEntries.size());
  // With two blocks the index takes 40 bytes, so the check lands at 25 + 40 = 65, the footer's
  // size field holds 69 and the result is 81 bytes long; with no blocks it is 41.
  const size_t checkAt = endFixedBytes + indexEntries.size();
  storeLittle(end.data() + checkAt, lowCheck(end.data(), checkAt), 4);
  storeLittle(end.data() + checkAt + 4, checkAt + endCheckBytes, 8);
  std::memcpy(end.data() + checkAt + 12, frameEndMagic, 4);
  return end;
}

std::vector<uint8_t> encodeEndOfRecords(std::span<const std::span<const uint8_t>> pieces) {
  std::vector<uint8_t> index;
  uint64_t blocks = 0;
  uint64_t totalBytes = 0;
  uint64_t pieceOffset = frameHeadBytes;
  for (const std::span<const uint8_t> piece : pieces) {
    for (size_t position = 0; position < piece.size(); ++blocks) {
      const uint64_t offset = pieceOffset + position;
      if (piece.size() - position < blockRecordBytes) {
        frameFail(Failure::damaged, blocks, offset, failureMessage(Failure::truncated));
      }
      // No head is given here, so the block size is unknown and the format's maximum serves as the
      // bound. The payload's bytes are skipped without being compared with the checksum.
      const BlockEntry entry = decodeBlockRecord(piece.data() + position, maxFrameBlockBytes, blocks, offset);
      // The test above left at least a whole record, so this subtraction cannot wrap.
      if (entry.compressedBytes > piece.size() - position - blockRecordBytes) {
        frameFail(Failure::damaged, blocks, offset, failureMessage(Failure::truncated));
      }
      appendIndexEntry(index, entry);
      totalBytes += entry.uncompressedBytes;
      // A first record with a 100-byte payload moves position to 125, so the next record is at
      // frame offset 16 + 125 = 141.
      position += blockRecordBytes + static_cast<size_t>(entry.compressedBytes);
    }
    pieceOffset += piece.size();
  }
  return encodeEnd(index, totalBytes);
}

}  // namespace zarvo
