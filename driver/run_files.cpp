/*
 * Opens, checks and closes the input and output of one run. openInput records the file's status,
 * which inputBytesLeft and the same-file check in openOutput rely on, so it must come first. The
 * destructor closes whatever is still open and ignores errors, so a successful run has to end with
 * closeOutput.
 */
#include "driver/run_files.h"

#include <cerrno>

#include "base/failure.h"
#include "driver/descriptor_path.h"

namespace zarvo {

RunFiles::~RunFiles() {
  if (input != nullptr) std::fclose(input);
  if (output != nullptr) std::fclose(output);
}

void RunFiles::openInput() {
  const int descriptor = usableNamedDescriptor(inputPath, Direction::read);
  input = descriptor >= 0 ? openDuplicate(descriptor, Direction::read) : std::fopen(inputPath, "rb");
  if (input == nullptr) throw StreamError{StreamRole::input, errno};
  std::setvbuf(input, nullptr, _IONBF, 0);
  inputStatusKnown = fstat(fileno(input), &inputStatus) == 0;
  if (inputStatusKnown && S_ISDIR(inputStatus.st_mode)) throw StreamError{StreamRole::input, EISDIR};
}

int64_t RunFiles::inputBytesLeft() const {
  if (!inputRegular()) return -1;
  const off_t position = ftello(input);
  // A failed ftello gives -1 and counts as 0. For a 1000-byte file, position 400 leaves 600 bytes.
  const int64_t start = position > 0 ? static_cast<int64_t>(position) : 0;
  return inputStatus.st_size > start ? static_cast<int64_t>(inputStatus.st_size) - start : 0;
}

// Opening the input as output would truncate it, and writing to it would change it while it is
// read.
void RunFiles::openOutput() {
  const int descriptor = usableNamedDescriptor(outputPath, Direction::write);
  struct stat outputStatus {};
  const bool outputStatusKnown =
      (descriptor >= 0 ? fstat(descriptor, &outputStatus) : stat(outputPath, &outputStatus)) == 0;
  // Device and inode together identify a file, so links to the input are caught too; an output
  // that does not exist yet cannot match.
  if (inputStatusKnown && outputStatusKnown && inputStatus.st_dev == outputStatus.st_dev &&
      inputStatus.st_ino == outputStatus.st_ino) {
    fatal(Failure::sameFile);
  }
  output = descriptor >= 0 ? openDuplicate(descriptor, Direction::write) : std::fopen(outputPath, "wb");
  if (output == nullptr) throw StreamError{StreamRole::output, errno};
  std::setvbuf(output, nullptr, _IONBF, 0);
}

void RunFiles::closeOutput() {
  std::FILE* file = output;
  // Cleared before the close, so that the destructor does not close the stream again when this
  // throws.
  output = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
}

}  // namespace zarvo
