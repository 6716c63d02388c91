// --list: one row per file from what its frames say about themselves (their records, read at
// random without decoding), and with -v one row per block. A frame whose records do not hold is
// said as -t says it. A plain file of zarvo-a or zarvo-b has
// one row with "plain (profile not recorded)". The table goes to standard output, problems to
// standard error.
#pragma once

#include <string>

#include "programs/zarvo/command_options.h"
#include "programs/zarvo/messages.h"

namespace zarvo::program {

void printListingHeading();
Outcome listFile(const CommandOptions& options, const std::string& operand);

}  // namespace zarvo::program
