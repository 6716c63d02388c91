// What zarvo says on standard error, in the peers' shape "zarvo: FILE: reason". Errors are
// printed unless -qq; warnings not with -q. Standard output carries only data and the --list
// table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zarvo.h"

namespace zarvo::program {

// How a file ended, as the exit status counts it: 0 success, 2 warning, 1 error (an error
// outweighs a warning).
enum class Outcome { success, warning, failure };

int exitStatusOf(Outcome outcome);
Outcome worse(Outcome a, Outcome b);

// The name of an operand in messages: "(stdin)" for standard input.
std::string displayName(const std::string& operand);
bool isStandardStream(const std::string& operand);

// -qq: from now on errors are not printed either (the exit status still counts them).
void silenceErrors();

[[gnu::format(printf, 2, 3)]] Outcome reportError(const std::string& name, const char* format, ...);
// Damage located in framed data, as "zarvo: FILE: block 17 at offset 4521984: checksum mismatch";
// blockWritten: with " (bytes of the block were already written)" after it, for a damaged block
// whose bytes went out before its check and stay where the user sees them.
Outcome reportDamage(const std::string& name, const zarvo_damage& damage, bool blockWritten = false);
// The information of the frame at offset of the file at path, into info; where it fails, the
// failure said as -t and -d say it (the system's reason for a read error, the located damage where
// the records tell, or the status's text) and its outcome returned.
std::optional<Outcome> readFrameInfo(const std::string& path, uint64_t offset, zarvo_frame_info& info);

[[gnu::format(printf, 3, 4)]] Outcome reportWarning(int verbosity, const std::string& name, const char* format, ...);

}  // namespace zarvo::program
