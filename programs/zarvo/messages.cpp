/*
 * Turns what went wrong with a file into one line on standard error and an Outcome for the caller
 * to combine. Damage and frame-reading failures end in reportError, so silencing errors covers
 * them too. Printing and outcome are separate: a message held back still returns its outcome.
 */
#include "programs/zarvo/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zarvo::program {

namespace {

// Set once by main, before the first file (-qq).
bool errorsSilenced = false;

void report(const std::string& name, const char* format, va_list arguments) {
  std::fflush(stdout);  // a --list row printed before its error stays before it in a shared log
  std::fprintf(stderr, "zarvo: %s: ", name.c_str());
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

}  // namespace

// The numbers do not rise with severity (a warning is 2, a failure 1), so outcomes are combined
// with worse() first, not by taking the larger status.
int exitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::success: return 0;
    case Outcome::warning: return 2;
    case Outcome::failure: return 1;
  }
  return 1;
}

Outcome worse(Outcome a, Outcome b) {
  if (a == Outcome::failure || b == Outcome::failure) return Outcome::failure;
  if (a == Outcome::warning || b == Outcome::warning) return Outcome::warning;
  return Outcome::success;
}

bool isStandardStream(const std::string& operand) { return operand.empty() || operand == "-"; }

std::string displayName(const std::string& operand) { return isStandardStream(operand) ? "(stdin)" : operand; }

void silenceErrors() { errorsSilenced = true; }

Outcome reportError(const std::string& name, const char* format, ...) {
  if (errorsSilenced) return Outcome::failure;
  va_list arguments;
  va_start(arguments, format);
  report(name, format, arguments);
  va_end(arguments);
  return Outcome::failure;
}

Outcome reportDamage(const std::string& name, const zarvo_damage& damage, bool blockWritten) {
  char located[ZARVO_DAMAGE_TEXT_BYTES];
  zarvo_damage_text(&damage, located, sizeof located);
  return reportError(name, "%s%s", located, blockWritten ? " (bytes of the block were already written)" : "");
}

std::optional<Outcome> readFrameInfo(const std::string& path, uint64_t offset, zarvo_frame_info& info) {
  zarvo_damage damage{};
  info = zarvo_frame_info{};
  info.size = sizeof info;
  info.damage = &damage;
  const zarvo_status status = zarvo_frame_info_file(path.c_str(), offset, &info);
  info.damage = nullptr;  // the record is this call's
  if (status == ZARVO_OK) return std::nullopt;
  // errno is turned into text before report() flushes standard output, which could change it.
  if (status == ZARVO_READ_ERROR) return reportError(path, "%s", std::strerror(errno));
  // damage started zeroed, so a reason here was set by the call; without one, only the status's
  // general text is left to print.
  if (damage.reason != nullptr) return reportDamage(path, damage);
  return reportError(path, "%s", zarvo_status_string(status));
}

Outcome reportWarning(int verbosity, const std::string& name, const char* format, ...) {
  // errorsSilenced is not asked here: main sets it only for a verbosity below 0, which fails this
  // test as well.
  if (verbosity > 0) {
    va_list arguments;
    va_start(arguments, format);
    report(name, format, arguments);
    va_end(arguments);
  }
  return Outcome::warning;
}

}  // namespace zarvo::program
