/*
 * Lists compressed files as a table on standard output without decoding them: each file is walked
 * frame by frame from its records, with a row per frame and, at higher verbosity, a line per
 * block. Counts gather in totals local to the file and join the caller's only after its last frame
 * has been read, so a file that fails halfway leaves the running totals untouched, though its rows
 * stay printed. The heading, the rows and the closing totals share one row format, which keeps
 * their columns aligned. The heading is meant to come first, then the files, then the totals.
 */
#include "programs/zarvo/file_listing.h"

#include <sys/stat.h>

#include <algorithm>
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
  // The larger unit is tried first, and only exact multiples use a unit, so nothing is rounded:
  // 1572864 is no whole number of MiB and prints as "1536 KiB".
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

// Every column is a string so that the heading can pass through the same format as the numbers.
// The widths are minimums: a longer value is printed whole and shifts the rest of its row.
constexpr char rowFormat[] = "%8s %14s %14s %6s %7s %10s %-8s %-8s %s\n";

void printRow(const std::string& blocks, uint64_t compressedBytes, uint64_t uncompressedBytes, const std::string& profile,
              const std::string& option, const std::string& blockSize, const std::string& check, const std::string& name) {
  std::printf(rowFormat, blocks.c_str(), std::to_string(compressedBytes).c_str(),
              std::to_string(uncompressedBytes).c_str(), ratioText(compressedBytes, uncompressedBytes).c_str(),
              profile.c_str(), option.c_str(), blockSize.c_str(), check.c_str(), name.c_str());
}

// An empty total means no value yet. The first value is taken as it is, and a different one turns
// the total into "-", which then stays: "6", "9", "6" ends as "-".
void mergeColumn(std::string& total, const std::string& value) {
  if (total.empty()) {
    total = value;
  } else if (total != value) {
    total.assign(1, '-');
  }
}

// The frame's rows so far, counted into the file's totals.
void countRow(ListingTotals& totals, uint64_t blocks, const zarvo_frame_info& info, const std::string& profile,
              const std::string& option, const std::string& blockSize, const std::string& check) {
  totals.blocks += blocks;
  totals.compressedBytes += info.compressed_bytes;
  totals.uncompressedBytes += info.uncompressed_bytes;
  mergeColumn(totals.profile, profile);
  mergeColumn(totals.option, option);
  mergeColumn(totals.blockSize, blockSize);
  mergeColumn(totals.check, check);
}

// -lv's line per block, as the frame's records are walked.
struct BlockLines {
  // Starts again at 0 for each frame. When the walk fails, it is the number of the first block not
  // printed, which the error message names.
  uint64_t next = 0;  // the number of the next block
};

int printBlock(void* opaque, const zarvo_block_info* info) {
  auto& lines = *static_cast<BlockLines*>(opaque);
  std::printf("%8s block %" PRIu64 " at offset %" PRIu64 ": %" PRIu64 " -> %" PRIu32 " bytes (from %" PRIu64
              "), ratio %s, XXH3-64 %016" PRIx64 "\n",
              "", lines.next, info->offset, info->compressed_bytes, info->uncompressed_bytes, info->uncompressed_start,
              ratioText(info->compressed_bytes, info->uncompressed_bytes).c_str(), info->checksum);
  ++lines.next;
  return 0;
}

}  // namespace

void printListingHeading() {
  std::printf(rowFormat, "Blocks", "Compressed", "Uncompressed", "Ratio", "Profile", "Option", "Block", "Check", "Name");
}

Outcome listFile(const CommandOptions& options, const std::string& operand, ListingTotals& totals) {
  struct stat fileStat {};
  if (stat(operand.c_str(), &fileStat) != 0) return reportError(operand, "%s", std::strerror(errno));
  if (!S_ISREG(fileStat.st_mode)) return reportWarning(options.verbosity, operand, "is not a regular file, skipped");
  const auto fileBytes = static_cast<uint64_t>(fileStat.st_size);

  ListingTotals file;
  uint64_t offset = 0;
  // The body runs once even for an empty file, so that reading its first frame decides the
  // outcome.
  do {
    zarvo_frame_info info;
    if (const std::optional<Outcome> failed = readFrameInfo(operand, offset, info)) return *failed;
    if (!info.framed) {
      const std::string option = std::to_string(info.option);
      printRow("1", info.compressed_bytes, info.uncompressed_bytes, "plain", option, "-", "none", operand);
      std::printf("%8s plain (profile not recorded): --profile=a or --profile=b restores it\n", "");
      countRow(file, 1, info, "plain", option, "-", "none");
    } else {
      const std::string option = std::to_string(info.option);
      const std::string blockSize = blockSizeText(info.block_bytes);
      const std::string check = info.checksum_kind == 1 ? "XXH3-64" : "unknown";
      printRow(std::to_string(info.blocks), info.compressed_bytes, info.uncompressed_bytes, profileText(info.profile),
               option, blockSize, check, operand);
      countRow(file, info.blocks, info, profileText(info.profile), option, blockSize, check);
    }
    if (info.framed && options.verbosity > 1) {
      BlockLines lines;
      const zarvo_status blockStatus = zarvo_block_list_file(operand.c_str(), offset, printBlock, &lines);
      if (blockStatus != ZARVO_OK) {
        return reportError(operand, "block %" PRIu64 ": %s", lines.next, zarvo_status_string(blockStatus));
      }
    }
    // Each frame must end past its start, or the loop would read the same one forever.
    if (info.next_frame_offset <= offset) return reportError(operand, "%s", zarvo_status_string(ZARVO_DAMAGED));
    offset = info.next_frame_offset;
  } while (offset < fileBytes);

  ++totals.files;
  totals.blocks += file.blocks;
  totals.compressedBytes += file.compressedBytes;
  totals.uncompressedBytes += file.uncompressedBytes;
  for (auto column : {&ListingTotals::profile, &ListingTotals::option, &ListingTotals::blockSize, &ListingTotals::check}) {
    // An empty column must be skipped, since merging it into a set total would turn that into "-".
    if (!(file.*column).empty()) mergeColumn(totals.*column, file.*column);
  }
  return Outcome::success;
}

void printListingTotals(const ListingTotals& totals) {
  // Counts only files listed to their end.
  if (totals.files < 2) return;
  char heading[160];
  // Formats the heading only to measure it: 87 characters and the newline, which is taken off for
  // the rule. The clamp to 0 keeps a negative result from becoming a huge length.
  const int headingBytes = std::snprintf(heading, sizeof heading, rowFormat, "Blocks", "Compressed", "Uncompressed",
                                         "Ratio", "Profile", "Option", "Block", "Check", "Name");
  std::printf("%s\n", std::string(static_cast<size_t>(std::max(headingBytes - 1, 0)), '-').c_str());
  // The ratio comes from the summed bytes, not from a mean of ratios: 10 of 100 and 900 of 900
  // give 0.910.
  printRow(std::to_string(totals.blocks), totals.compressedBytes, totals.uncompressedBytes, totals.profile,
           totals.option, totals.blockSize, totals.check, std::to_string(totals.files) + " files");
}

}  // namespace zarvo::program
