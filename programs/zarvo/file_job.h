// One operand of a compression, decompression (of all of it, or with --range of part) or test: the
// checks of the input and the output before anything is written, the run through the library's
// stream functions (or its range function) with progress, the temporary output renamed into place
// after a success, the input's metadata copied, and every failure reported as "zarvo: FILE:
// reason". A signal during the run removes the temporary file and ends the process by that signal.
#pragma once

#include <string>

#include "programs/zarvo/command_options.h"
#include "programs/zarvo/messages.h"

namespace zarvo::program {

Outcome runFileJob(const CommandOptions& options, const std::string& operand);

}  // namespace zarvo::program
