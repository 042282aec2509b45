#include "os2/services/current_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "os2/services/errors.h"

namespace os2::linux_layer {
namespace {

DirectoryIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace

CurrentDirectory::~CurrentDirectory() {
  for (const Above& a : above_) close(a.fd);
  if (fd_ >= 0) close(fd_);
}

int CurrentDirectory::Start(std::string path) {
  fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) < 0) return errno;
  identity_ = IdentityOf(st);
  path_ = std::move(path);
  return 0;
}

Error CurrentDirectory::Change(const char* path) {
  if (!std::strcmp(path, "..")) return Leave();
  if (!std::strcmp(path, ".")) return kNoError;
  return Enter(path);
}

Error CurrentDirectory::Enter(const char* name) {
  ResolvedEntry entry(fd_, name);
  if (entry.error()) return entry.error();
  // Only a real directory is entered: a symbolic link put in its place is
  // refused (O_NOFOLLOW), and nothing else is opened (O_DIRECTORY,
  // O_NONBLOCK for a FIFO that might have been swapped in).
  if (Error rc = entry.Open(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK)) return rc;
  struct stat st;
  if (fstat(entry.descriptor(), &st) < 0 || fchdir(entry.descriptor()) < 0)
    return ErrorFromErrno(errno);
  above_.push_back({fd_, identity_, path_.size()});
  fd_ = entry.Take();
  identity_ = IdentityOf(st);
  if (!path_.empty()) path_.push_back('\\');
  path_ += name;
  return kNoError;
}

Error CurrentDirectory::Leave() {
  // The run never goes above its starting directory (or the drive root).
  if (above_.empty()) return kErrorPathNotFound;
  // Back to the very directory the walk came down from.
  const Above up = above_.back();
  if (fchdir(up.fd) < 0) return ErrorFromErrno(errno);
  left_name_ = path_.substr(up.path_length == 0 ? 0 : up.path_length + 1);
  left_valid_ = true;
  left_ = identity_;
  close(fd_);
  fd_ = up.fd;
  identity_ = up.identity;
  path_.resize(up.path_length);
  above_.pop_back();
  return kNoError;
}

Error CurrentDirectory::Query(std::uint16_t drive, char* buf, std::size_t room) const {
  if (drive != 0 && drive != 3) return kErrorInvalidDrive;  // 0 the current drive, 3 C:
  if (path_.size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, path_.c_str(), path_.size() + 1);
  return kNoError;
}

Error CurrentDirectory::CheckJustLeft(const ResolvedEntry& entry) const {
  if (!left_valid_ || entry.name() != left_name_) return kNoError;
  struct stat st;
  if (Error rc = entry.Stat(&st)) return rc;
  if (!(IdentityOf(st) == left_)) return kErrorAccessDenied;
  return kNoError;
}

void CurrentDirectory::Removed(const std::string& name) {
  if (name == left_name_) left_valid_ = false;
}

}  // namespace os2::linux_layer
