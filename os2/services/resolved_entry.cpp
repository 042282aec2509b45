#include "os2/services/resolved_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/attribute_record.h"
#include "host/closing_behind.h"
#include "os2/services/errors.h"
#include "os2/services/host_paths.h"

namespace os2::linux_layer {

ResolvedEntry::ResolvedEntry(int directory, std::string name)
    : directory_(directory), name_(std::move(name)) {
  if (!IsPlainName(name_.c_str())) error_ = kErrorPathNotFound;
}

ResolvedEntry::~ResolvedEntry() {
  if (fd_ >= 0) close(fd_);
}

Error ResolvedEntry::Stat(struct stat* st) const {
  if (fstatat(directory_, name_.c_str(), st, AT_SYMLINK_NOFOLLOW) < 0) return ErrorFromErrno(errno);
  return kNoError;
}

std::optional<std::uint8_t> ResolvedEntry::Record() const {
  // The directory is the current one, where the process stands.
  return host::ReadAttributeRecord(directory_, name_.c_str(), true);
}

Error ResolvedEntry::Remove(int flags) const {
  if (unlinkat(directory_, name_.c_str(), flags) < 0) return ErrorFromErrno(errno);
  return kNoError;
}

Error ResolvedEntry::RemoveFile(host::DescriptorCloser* closer, bool frees) const {
  if (host::UnlinkClosingBehind(closer, directory_, name_.c_str(), frees) < 0)
    return ErrorFromErrno(errno);
  return kNoError;
}

Error ResolvedEntry::Open(int flags, mode_t mode) {
  // `mode` counts only when `flags` can create a file.
  fd_ = openat(directory_, name_.c_str(), flags | O_CLOEXEC, mode);
  if (fd_ < 0) return ErrorFromErrno(errno);
  return kNoError;
}

int ResolvedEntry::Take() {
  int fd = fd_;
  // With fd_ at -1 the destructor closes nothing and the caller owns the descriptor; a second Take
  // returns -1.
  fd_ = -1;
  return fd;
}

}  // namespace os2::linux_layer
