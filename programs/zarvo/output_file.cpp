#include "programs/zarvo/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

constexpr std::string_view temporaryTail = ".zarvo-tmp";

// ".NAME.zarvo-tmp". Where that would pass the folder's name limit, NAME is cut short (at a UTF-8
// character's start) and followed by "~" and 8 hex digits of a hash of the whole name, so that
// two long names that share their start still get temporary names of their own.
std::string temporaryName(const std::string& name, size_t limitBytes) {
  if (1 + name.size() + temporaryTail.size() <= limitBytes) return "." + name + std::string(temporaryTail);
  constexpr size_t tagBytes = 9;
  const size_t room = limitBytes > 1 + tagBytes + temporaryTail.size() ? limitBytes - 1 - tagBytes - temporaryTail.size() : 0;
  size_t kept = std::min(name.size(), room);
  while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  char tag[tagBytes + 1];
  std::snprintf(tag, sizeof tag, "~%08x", static_cast<unsigned>(std::hash<std::string>{}(name) & 0xFFFFFFFFu));
  return "." + name.substr(0, kept) + tag + std::string(temporaryTail);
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

std::string OutputFile::temporaryPathOf(const std::string& finalPath) {
  std::string folder;
  std::string name;
  splitPath(finalPath, folder, name);
  return folder + temporaryName(name, nameLimitBytes(folder));
}

OutputFile::Created OutputFile::create(const std::string& finalPath, bool replaceLeftover) {
  discard();
  const std::string path = temporaryPathOf(finalPath);
  // A second round follows the removal of a leftover, or a file that went away between the two
  // opens (its run ended).
  for (int round = 0; round < 3; ++round) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor >= 0) {
      // Where the file system has no locks, the run goes on without one: a later run then takes
      // a file left by this one for a leftover, which is what it is once this run has ended.
      (void)flock(descriptor, LOCK_EX | LOCK_NB);
      descriptor_ = descriptor;
      temporaryPath_ = path;
      finalPath_ = finalPath;
      return Created::yes;
    }
    if (errno != EEXIST) return Created::failed;
    const int existing = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (existing < 0 && errno == ENOENT) continue;
    if (existing >= 0) {
      const bool locked = flock(existing, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      close(existing);
      if (locked) return Created::busy;
    }
    // No run holds it (or it is no file a run writes, as a link): left over.
    if (!replaceLeftover) return Created::leftover;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return Created::failed;
  }
  errno = EEXIST;
  return Created::failed;
}

bool OutputFile::commit(const struct stat* source) {
  // The lock belongs to the open file, which the second descriptor keeps open (and locked) until
  // the file has its final name: a run that looks at the temporary name meanwhile sees it busy,
  // never left over. The first close is the one whose failure (a write the file system could not
  // finish) keeps the file from its name.
  const int lockKeeper = dup(descriptor_);
  if (lockKeeper < 0 || !copyMetadata(descriptor_, source) || close(descriptor_) != 0) {
    const int errorNumber = errno;
    if (lockKeeper >= 0) close(lockKeeper);
    discard();
    errno = errorNumber;
    return false;
  }
  descriptor_ = lockKeeper;
  if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    const int errorNumber = errno;
    discard();
    errno = errorNumber;
    return false;
  }
  temporaryPath_.clear();
  close(descriptor_);
  descriptor_ = -1;
  return true;
}

void OutputFile::discard() {
  const int savedErrno = errno;
  // Removed before it is closed, while it is still locked: once unlocked, the name may already be
  // another run's.
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  errno = savedErrno;
}

}  // namespace zarvo::program
