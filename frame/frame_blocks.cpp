/*
 * Chooses the coding templates for a profile, with any number but 0 giving B, and compares a
 * payload's plain header with its record, so that a mismatch stops the block first.
 */
#include "frame/frame_blocks.h"

#include "frame/frame_blocks_impl.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

RangeCoder rangeCoderFor(uint32_t profile) {
  return profile == 0 ? &compressRange<ProfileA> : &compressRange<ProfileB>;
}

BlockDecoder blockDecoderFor(uint32_t profile) { return profile == 0 ? &decodeBlock<ProfileA> : &decodeBlock<ProfileB>; }

void checkPayloadHeader(const uint8_t* header, const BlockEntry& entry, uint32_t option, uint64_t block,
                        uint64_t offset) {
  ByteInput in(header, headerBytes);
  Header plain{};
  try {
    plain = readHeader(in);
  } catch (const FatalError& failure) {
    // Raised again as frame damage, keeping the plain reader's message but adding the block and
    // offset.
    frameFail(Failure::damaged, block, offset, failure.message());
  }
  // The header holds the option as a digit character: '5' for option 5.
  if (plain.optionChar != '0' + option) frameFail(Failure::damaged, block, offset, failureMessage(Failure::badMemoryOption));
  if (static_cast<uint32_t>(plain.size) != entry.uncompressedBytes) frameFail(Failure::damaged, block, offset, reasonBadSizes);
}

}  // namespace zarvo
