#include "driver/descriptor_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

namespace zarvo {

namespace {

// Linux's limit on the links one lookup follows.
constexpr int maxLinkHops = 40;

// A descriptor number: decimal digits alone, without a sign or leading zeros, up to INT_MAX.
int descriptorNumber(const std::string& name) {
  if (name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return -1;
  long long number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= INT_MAX ? static_cast<int>(number) : -1;
}

std::string canonicalFolder(const std::string& folder) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

int namedDescriptor(const char* path) {
  // /proc/self and /dev/fd are links themselves; their folders resolve to this one.
  const std::string descriptorFolder = "/proc/" + std::to_string(getpid()) + "/fd";
  std::string current = path;
  for (int hop = 0; hop <= maxLinkHops; ++hop) {
    const size_t slash = current.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    // The entries of the folder are the descriptors themselves, so the last link is never read:
    // it leads to the file behind the descriptor.
    const int number = descriptorNumber(name);
    if (number >= 0 && canonicalFolder(folder) == descriptorFolder) return number;
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return -1;
    std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return -1;
    target.resize(static_cast<size_t>(length));
    current = target[0] == '/' ? target : folder + "/" + target;
  }
  return -1;
}

int usableNamedDescriptor(const char* path, Direction direction) {
  const int descriptor = namedDescriptor(path);
  if (descriptor < 0) return -1;
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0) return -1;
  const int access = flags & O_ACCMODE;
  const bool allowed = direction == Direction::read ? access == O_RDONLY || access == O_RDWR
                                                     : access == O_WRONLY || access == O_RDWR;
  return allowed ? descriptor : -1;
}

std::FILE* openDuplicate(int descriptor, Direction direction) {
  const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return nullptr;
  // "w" neither truncates nor moves the position; an append flag stays in force for every write.
  std::FILE* stream = fdopen(duplicate, direction == Direction::read ? "rb" : "wb");
  if (stream == nullptr) {
    const int errorNumber = errno;
    close(duplicate);
    errno = errorNumber;
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace zarvo
