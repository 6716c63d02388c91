// An output written under a temporary name in the output's own folder and renamed into place only
// once it is complete, so that a failed or interrupted run leaves no partial output and an
// existing file with the output's name untouched until the very end. The temporary file is
// removed by discard(), by the destructor, or on the main path after a signal.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zarvo::program {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Creates ".NAME.XXXXXX" (mode 0600) beside finalPath, NAME cut short where the folder's name
  // limit needs it; false with errno set on a failure.
  bool create(const std::string& finalPath);
  int descriptor() const { return descriptor_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

  // Gives the file the input's mode and access and modification times (and owner, when run as
  // root), closes it and renames it to the final path. False with errno set on a failure, after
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
