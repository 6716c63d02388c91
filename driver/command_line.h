// The programs' command line: "zarvo N input output" compresses with memory option N,
// "zarvo d input output" decompresses. Returns the exit status after printing what the user
// sees: the usage text, a failure message or the summary on standard output, reports of
// files that cannot be opened, read or written on standard error.
#pragma once

namespace zarvo {

template <class Profile>
int runCommandLine(int argc, const char* const* argv);

}  // namespace zarvo
