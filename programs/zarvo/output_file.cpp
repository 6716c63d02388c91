#include "programs/zarvo/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zarvo::program {

namespace {

// The folder part of a path with its slash ("" for a bare name) and the name after it.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name the folder takes, in bytes (255 where the system does not say).
size_t nameLimitBytes(const std::string& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// ".NAME.XXXXXX", with NAME cut short where the whole would pass the folder's name limit (at a
// UTF-8 character's start), so that every name the folder takes has a temporary name there.
std::string temporaryPattern(const std::string& name, size_t limitBytes) {
  constexpr std::string_view tail = ".XXXXXX";
  const size_t room = limitBytes > tail.size() + 1 ? limitBytes - tail.size() - 1 : 0;
  size_t kept = std::min(name.size(), room);
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  return "." + name.substr(0, kept) + std::string(tail);
}

mode_t umaskValue() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool copyMetadata(int descriptor, const struct stat* source) {
  if (source == nullptr) return fchmod(descriptor, 0666 & ~umaskValue()) == 0;
  mode_t mode = source->st_mode & 07777;
  if (geteuid() == 0 && fchown(descriptor, source->st_uid, source->st_gid) != 0) {
    // An owner that cannot be given: the set-ID bits would then belong to the wrong one.
    mode &= 0777;
  } else if (geteuid() != 0) {
    // The file belongs to whoever runs this; a set-group-ID bit for another group is not kept.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (fchmod(descriptor, mode) != 0) return false;
  const timespec times[2] = {source->st_atim, source->st_mtim};
  return futimens(descriptor, times) == 0;
}

}  // namespace

bool OutputFile::create(const std::string& finalPath) {
  discard();
  std::string folder;
  std::string name;
  splitPath(finalPath, folder, name);
  const std::string pattern = folder + temporaryPattern(name, nameLimitBytes(folder));
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int descriptor = mkostemp(buffer.data(), O_CLOEXEC);
  if (descriptor < 0) return false;
  descriptor_ = descriptor;
  temporaryPath_.assign(buffer.data());
  finalPath_ = finalPath;
  return true;
}

bool OutputFile::commit(const struct stat* source) {
  if (!copyMetadata(descriptor_, source) || close(descriptor_) != 0) {
    const int errorNumber = errno;
    descriptor_ = -1;
    discard();
    errno = errorNumber;
    return false;
  }
  descriptor_ = -1;
  if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    const int errorNumber = errno;
    discard();
    errno = errorNumber;
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputFile::discard() {
  const int savedErrno = errno;
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  errno = savedErrno;
}

}  // namespace zarvo::program
