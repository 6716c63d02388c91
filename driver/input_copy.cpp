#include "driver/input_copy.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/failure.h"

namespace zarvo {

namespace {

constexpr size_t chunkBytes = size_t{64} << 10;

// mkstemp creates the file with mode 0600 and O_EXCL, so no other user can open it or plant one in
// its place; it is unlinked at once, so nothing is left behind however the run ends.
std::FILE* createTemporaryFile() {
  std::string pattern = std::string(temporaryDirectory()) + "/zarvo-XXXXXX";
  errno = 0;
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throwStreamError(StreamRole::temporary);
  if (unlink(pattern.c_str()) != 0) {
    const int errorNumber = errno;
    close(fd);
    throw StreamError{StreamRole::temporary, errorNumber};
  }
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int errorNumber = errno;
    close(fd);
    throw StreamError{StreamRole::temporary, errorNumber};
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // written in whole chunks; ByteInput buffers the reading
  return file;
}

void writeAll(std::FILE* file, const uint8_t* source, size_t byteCount) {
  if (byteCount == 0) return;  // an empty vector's data() may be null, which fwrite must not get
  errno = 0;
  if (std::fwrite(source, 1, byteCount, file) != byteCount) throwStreamError(StreamRole::temporary);
}

}  // namespace

const char* temporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

InputCopy InputCopy::readToEnd(std::FILE* input, int64_t maxBytes, size_t memoryBytes) {
  InputCopy copy;
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkBytes]);
  for (;;) {
    // Never asks for more than one byte past maxBytes: an endless device stops right there.
    const auto wanted = static_cast<size_t>(std::min<int64_t>(chunkBytes, maxBytes + 1 - copy.sizeBytes_));
    errno = 0;
    const size_t got = std::fread(chunk.get(), 1, wanted, input);
    if (got < wanted && std::ferror(input)) throwStreamError(StreamRole::input);
    copy.sizeBytes_ += static_cast<int64_t>(got);
    if (copy.sizeBytes_ > maxBytes) fatal(Failure::inputTooBig);
    if (!copy.inFile() && copy.bytes_.size() + got > memoryBytes) {
      copy.file_.reset(createTemporaryFile());
      writeAll(copy.file_.get(), copy.bytes_.data(), copy.bytes_.size());
      std::vector<uint8_t>().swap(copy.bytes_);
    }
    if (copy.inFile()) {
      writeAll(copy.file_.get(), chunk.get(), got);
    } else {
      copy.bytes_.insert(copy.bytes_.end(), chunk.get(), chunk.get() + got);
    }
    // fread gives fewer bytes than asked only at the end of the input.
    if (got < wanted) break;
  }
  if (copy.inFile()) {
    errno = 0;
    if (std::fseek(copy.file_.get(), 0, SEEK_SET) != 0) throwStreamError(StreamRole::temporary);
  }
  return copy;
}

ByteInput InputCopy::stream() const {
  if (inFile()) {
    // A file stream starts where its file stands, which an earlier stream may have moved.
    errno = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) throwStreamError(StreamRole::temporary);
    return ByteInput(file_.get());
  }
  return ByteInput(bytes_.data(), bytes_.size());
}

}  // namespace zarvo
