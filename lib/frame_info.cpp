// Frame and block information: the random-access reader of frame/frame_index.h, whose verdicts
// are the streaming reader's, turned into zarvo_frame_info and zarvo_block_info, written as far as
// the caller's size covers.
#include "lib/interface.h"

#include "frame/frame_index.h"

namespace zarvo {
namespace {

// whole: the frame held to its footer (index_ok), or only its head did.
void fillInfo(const FrameLayout& layout, uint64_t frameOffset, zarvo_frame_info& info, bool whole = true) {
  zarvo_frame_info full{};
  full.size = sizeof full;
  full.framed = layout.framed ? 1 : 0;
  if (layout.framed) {
    full.profile = layout.params.profile == 1 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
    full.option = static_cast<int>(layout.params.option);
    full.block_bytes = layout.params.blockBytes;
    full.checksum_kind = checksumKindXxh3;
    full.blocks = layout.blocks;
    full.uncompressed_bytes = layout.totalBytes;
    full.index_ok = whole ? 1 : 0;  // a frame whose index does not hold fails
  } else {
    full.profile = ZARVO_PROFILE_DEFAULT;
    full.option = layout.plainOption;
    full.blocks = 1;
    full.uncompressed_bytes = layout.plainSize;
    full.index_ok = 1;
  }
  full.compressed_bytes = layout.frameBytes;
  full.next_frame_offset = frameOffset + layout.frameBytes;
  full.damage = info.damage;  // the caller's, when its size covers the field (copied over itself)
  const size_t callerSize = info.size;
  std::memcpy(&info, &full, callerSize < sizeof full ? callerSize : sizeof full);
  info.size = callerSize;
}

// The frame information of the frame at frameOffset. A frame whose head holds but whose rest does
// not fails, and leaves the head's fields (framed, profile, option, block size, checksum kind) in
// info, so that a caller holding only the first bytes still learns what the head records.
zarvo_status describeInto(const RandomSource& source, uint64_t frameOffset, zarvo_frame_info& info) {
  FrameLayout layout;
  try {
    if (!readFrameLayout(source, frameOffset, layout)) return ZARVO_BAD_ARGUMENT;
  } catch (...) {
    if (layout.framed) {
      FrameLayout head;
      head.framed = true;
      head.params = layout.params;
      fillInfo(head, frameOffset, info, false);
    }
    throw;
  }
  fillInfo(layout, frameOffset, info);
  return ZARVO_OK;
}

// The caller's damage record of a frame information call, cleared: null when the caller's size
// does not reach the field.
DamageRecord infoDamage(const zarvo_frame_info& info) {
  if (info.size < offsetof(zarvo_frame_info, damage) + sizeof info.damage) return {};
  const DamageRecord damage{info.damage, true};
  damage.clear();
  return damage;
}

// Block `block` of the frame at frameOffset as zarvo_block_info, written as far as the caller's
// size covers.
// Zeroed whole first, so that its padding copied out carries nothing of the library's stack.
zarvo_block_info blockInfo(const BlockPlace& place) {
  zarvo_block_info info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  info.offset = place.recordOffset;
  info.uncompressed_start = place.startByte;
  info.uncompressed_bytes = place.entry.uncompressedBytes;
  info.compressed_bytes = place.entry.compressedBytes;
  info.checksum = place.entry.checksum;
  return info;
}

zarvo_status blockInto(const RandomSource& source, uint64_t frameOffset, uint64_t block, zarvo_block_info& info) {
  BlockPlace place;
  if (!locateBlock(source, frameOffset, block, place)) return ZARVO_BAD_ARGUMENT;
  const zarvo_block_info full = blockInfo(place);
  const size_t callerSize = info.size;
  std::memcpy(&info, &full, callerSize < sizeof full ? callerSize : sizeof full);
  info.size = callerSize;
  return ZARVO_OK;
}

// Every block of the frame at frameOffset handed to each in one walk of its records; a non-zero
// answer stops the walk. Plain data and an offset where no frame begins have no blocks.
zarvo_status listBlocks(const RandomSource& source, uint64_t frameOffset, zarvo_block_fn each, void* opaque) {
  FrameLayout layout;
  const bool found = readFrameLayout(source, frameOffset, layout, [&](const BlockPlace& place) {
    const zarvo_block_info info = blockInfo(place);
    if (each(opaque, &info) != 0) fatal(Failure::cancelled);
  });
  return found && layout.framed ? ZARVO_OK : ZARVO_BAD_ARGUMENT;
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

zarvo_status zarvo_frame_info_buffer(const void* src, size_t src_bytes, uint64_t frame_offset, zarvo_frame_info* info) {
  if (info == nullptr || info->size < sizeof(size_t) || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(infoDamage(*info), [&] {
    return describeInto(RandomSource{static_cast<const uint8_t*>(src), src_bytes}, frame_offset, *info);
  });
}

zarvo_status zarvo_frame_info_file(const char* path, uint64_t frame_offset, zarvo_frame_info* info) {
  if (path == nullptr || info == nullptr || info->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(infoDamage(*info), [&] {
    return describeInto(RandomSource{path}, frame_offset, *info);
  });
}

zarvo_status zarvo_block_info_file(const char* path, uint64_t frame_offset, uint64_t block, zarvo_block_info* info) {
  if (path == nullptr || info == nullptr || info->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(DamageRecord{}, [&] { return blockInto(RandomSource{path}, frame_offset, block, *info); });
}

zarvo_status zarvo_block_info_buffer(const void* src, size_t src_bytes, uint64_t frame_offset, uint64_t block,
                                     zarvo_block_info* info) {
  if (info == nullptr || info->size < sizeof(size_t) || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(DamageRecord{}, [&] {
    return blockInto(RandomSource{static_cast<const uint8_t*>(src), src_bytes}, frame_offset, block, *info);
  });
}

zarvo_status zarvo_block_list_file(const char* path, uint64_t frame_offset, zarvo_block_fn each, void* opaque) {
  if (path == nullptr || each == nullptr) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(DamageRecord{}, [&] { return listBlocks(RandomSource{path}, frame_offset, each, opaque); });
}

zarvo_status zarvo_block_list_buffer(const void* src, size_t src_bytes, uint64_t frame_offset, zarvo_block_fn each,
                                     void* opaque) {
  if (each == nullptr || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(DamageRecord{}, [&] {
    return listBlocks(RandomSource{static_cast<const uint8_t*>(src), src_bytes}, frame_offset, each, opaque);
  });
}

}  // extern "C"
