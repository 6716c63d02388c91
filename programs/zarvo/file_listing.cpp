#include "programs/zarvo/file_listing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "zarvo.h"

namespace zarvo::program {

namespace {

// "16 MiB", "4 KiB", or the bytes when the size is no whole number of either.
std::string blockSizeText(uint32_t bytes) {
  char text[32];
  if (bytes % (1u << 20) == 0) {
    std::snprintf(text, sizeof text, "%u MiB", bytes >> 20);
  } else if (bytes % (1u << 10) == 0) {
    std::snprintf(text, sizeof text, "%u KiB", bytes >> 10);
  } else {
    std::snprintf(text, sizeof text, "%u", bytes);
  }
  return text;
}

std::string ratioText(uint64_t compressed, uint64_t uncompressed) {
  if (uncompressed == 0) return "---";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(compressed) / static_cast<double>(uncompressed));
  return text;
}

const char* profileText(zarvo_profile profile) { return profile == ZARVO_PROFILE_B ? "b" : "a"; }

}  // namespace

void printListingHeading() {
  std::printf("%8s %14s %14s %6s %7s %10s %-8s %-8s %s\n", "Blocks", "Compressed", "Uncompressed", "Ratio",
              "Profile", "Option", "Block", "Check", "Name");
}

Outcome listFile(const CommandOptions& options, const std::string& operand) {
  if (isStandardStream(operand)) {
    return reportError(displayName(operand), "--list reads a file from its end, not standard input");
  }
  struct stat fileStat {};
  if (stat(operand.c_str(), &fileStat) != 0) return reportError(operand, "%s", std::strerror(errno));
  if (!S_ISREG(fileStat.st_mode)) return reportWarning(options.verbosity, operand, "is not a regular file, skipped");
  const auto fileBytes = static_cast<uint64_t>(fileStat.st_size);

  uint64_t offset = 0;
  uint64_t frames = 0;
  do {
    zarvo_damage damage{};
    zarvo_frame_info info{};
    info.size = sizeof info;
    info.damage = &damage;
    const zarvo_status status = zarvo_frame_info_file(operand.c_str(), offset, &info);
    if (status != ZARVO_OK) {
      // Said as -t and -d say it, where the records tell.
      if (status == ZARVO_READ_ERROR) return reportError(operand, "%s", std::strerror(errno));
      if (damage.reason != nullptr) {
        char located[ZARVO_DAMAGE_TEXT_BYTES];
        zarvo_damage_text(&damage, located, sizeof located);
        return reportError(operand, "%s", located);
      }
      return reportError(operand, "%s", zarvo_status_string(status));
    }
    ++frames;
    if (!info.framed) {
      std::printf("%8s %14" PRIu64 " %14" PRIu64 " %6s %7s %10d %-8s %-8s %s\n", "1", info.compressed_bytes,
                  info.uncompressed_bytes, ratioText(info.compressed_bytes, info.uncompressed_bytes).c_str(), "plain",
                  info.option, "-", "none", operand.c_str());
      std::printf("%8s plain (profile not recorded): --profile=a or --profile=b restores it\n", "");
    } else {
      std::printf("%8" PRIu64 " %14" PRIu64 " %14" PRIu64 " %6s %7s %10d %-8s %-8s %s\n", info.blocks,
                  info.compressed_bytes, info.uncompressed_bytes,
                  ratioText(info.compressed_bytes, info.uncompressed_bytes).c_str(), profileText(info.profile),
                  info.option, blockSizeText(info.block_bytes).c_str(),
                  info.checksum_kind == 1 ? "XXH3-64" : "unknown", operand.c_str());
    }
    if (info.framed && options.verbosity > 1) {
      for (uint64_t block = 0; block < info.blocks; ++block) {
        zarvo_block_info blockInfo{};
        blockInfo.size = sizeof blockInfo;
        const zarvo_status blockStatus = zarvo_block_info_file(operand.c_str(), offset, block, &blockInfo);
        if (blockStatus != ZARVO_OK) return reportError(operand, "block %" PRIu64 ": %s", block, zarvo_status_string(blockStatus));
        std::printf("%8s block %" PRIu64 " at offset %" PRIu64 ": %" PRIu64 " -> %" PRIu32 " bytes (from %" PRIu64
                    "), ratio %s, XXH3-64 %016" PRIx64 "\n",
                    "", block, blockInfo.offset, blockInfo.compressed_bytes, blockInfo.uncompressed_bytes,
                    blockInfo.uncompressed_start, ratioText(blockInfo.compressed_bytes, blockInfo.uncompressed_bytes).c_str(),
                    blockInfo.checksum);
      }
    }
    if (info.next_frame_offset <= offset) return reportError(operand, "%s", zarvo_status_string(ZARVO_DAMAGED));
    offset = info.next_frame_offset;
  } while (offset < fileBytes);
  (void)frames;
  return Outcome::success;
}

}  // namespace zarvo::program
