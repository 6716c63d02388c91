// An output written under a temporary name in the output's own folder and renamed into place only
// once it is complete, so that a failed or interrupted run leaves no partial output and an
// existing file with the output's name untouched until the very end. The temporary file is
// removed by discard(), by the destructor, or on the main path after a signal.
//
// The temporary name is fixed, ".NAME.zarvo-tmp", and the run holds an exclusive lock on the file
// while it writes, so that a later run on the same output tells a file left by a run that was
// killed (no lock: the kernel dropped it with the process) from one being written now (locked).
#pragma once

#include <sys/stat.h>

#include <string>

namespace zarvo::program {

class OutputFile {
 public:
  enum class Created {
    yes,       // the temporary file is open and locked
    failed,    // errno says why
    leftover,  // a file of an earlier run that did not end has the temporary name
    busy,      // another run is writing the same output now
  };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // The temporary name beside finalPath: ".NAME.zarvo-tmp", where NAME is cut short (and tagged
  // with a hash of the whole name) when the whole would pass the folder's limit on a name.
  static std::string temporaryPathOf(const std::string& finalPath);

  // Creates the temporary file (mode 0600) and locks it. A leftover is replaced only with
  // replaceLeftover, never a file being written.
  Created create(const std::string& finalPath, bool replaceLeftover);
  int descriptor() const { return descriptor_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

  // Gives the file the input's mode and access and modification times (and owner, when run as
  // root), renames it to the final path and closes it. False with errno set on a failure, after
  // which the temporary file is gone. source may be null (standard input): the mode is then
  // 0666 less the umask, as for a new file.
  bool commit(const struct stat* source);
  // Closes and removes the temporary file, if any.
  void discard();

 private:
  int descriptor_ = -1;
  std::string temporaryPath_;
  std::string finalPath_;
};

}  // namespace zarvo::program
