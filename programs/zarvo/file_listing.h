// --list: one row per frame from what it says about itself (its records, read at random from the
// end of the file, without decoding), with -v one row per block, and below several files a line of
// their totals. A plain file of zarvo-a or zarvo-b has one row with "plain (profile not recorded)".
// A frame whose records do not hold has no row and is said as --test says it. The table goes to
// standard output, problems to
// standard error.
#pragma once

#include <cstdint>
#include <string>

#include "programs/zarvo/command_options.h"
#include "programs/zarvo/messages.h"

namespace zarvo::program {

// What the files listed so far add up to. A column is the value all rows share, "-" where they
// differ, "" before the first row.
struct ListingTotals {
  uint64_t files = 0;
  uint64_t blocks = 0;
  uint64_t compressedBytes = 0;
  uint64_t uncompressedBytes = 0;
  std::string profile;
  std::string option;
  std::string blockSize;
  std::string check;
};

void printListingHeading();
// A file's rows; a file listed in full counts into totals.
Outcome listFile(const CommandOptions& options, const std::string& operand, ListingTotals& totals);
// The totals line, below a rule, when more than one file was listed.
void printListingTotals(const ListingTotals& totals);

}  // namespace zarvo::program
