// Entry point of zarvo: the peers' command line over framed files (and the plain files of zarvo-a
// and zarvo-b). Each operand is done in turn; the exit status is the worst of their outcomes.
#include <cstdlib>
#include <string>

#include "programs/zarvo/command_options.h"
#include "programs/zarvo/file_job.h"
#include "programs/zarvo/file_listing.h"
#include "programs/zarvo/messages.h"
#include "programs/zarvo/signal_guard.h"

int main(int argc, char** argv) {
  using namespace zarvo::program;
  ParseOutcome parsed = parseCommandOptions(argc, argv, std::getenv(environmentVariable));
  if (!parsed.run) return parsed.exitStatus;
  CommandOptions& options = parsed.options;
  if (options.verbosity < 0) silenceErrors();
  if (options.operands.empty()) options.operands.emplace_back("-");
  installSignalGuard();
  Outcome outcome = Outcome::success;
  ListingTotals totals;
  if (options.mode == Mode::list) {
    // A listing reads each file from its end: standard input is refused before anything is printed.
    for (const std::string& operand : options.operands) {
      if (isStandardStream(operand)) {
        return exitStatusOf(reportError(displayName(operand), "--list reads a file from its end, not standard input"));
      }
    }
    printListingHeading();
  }
  for (const std::string& operand : options.operands) {
    const Outcome fileOutcome =
        options.mode == Mode::list ? listFile(options, operand, totals) : runFileJob(options, operand);
    outcome = worse(outcome, fileOutcome);
    endByPendingSignal();
  }
  if (options.mode == Mode::list) printListingTotals(totals);
  return exitStatusOf(outcome);
}
