// The programs' command line: "zarvo N input output" compresses with memory option N,
// "zarvo d input output" decompresses; "--help" alone prints the usage text and "--version" alone
// the program's name and version, both with status 0. Returns the exit status after printing what
// the user sees: the usage text, a failure message or the summary on standard output (on standard
// error when the output is standard output itself), reports of files that cannot be opened, read
// or written on standard error. SIGINT and SIGTERM erase a progress line before they end the run.
#pragma once

namespace zarvo {

template <class Profile>
int runCommandLine(int argc, const char* const* argv);

}  // namespace zarvo
