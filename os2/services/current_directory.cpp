#include "os2/services/current_directory.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/closing_behind.h"
#include "host/lent_modes.h"
#include "os2/services/errors.h"

namespace os2::linux_layer {
namespace {

DirectoryIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A readable descriptor of the directory that `fd` holds (an O_PATH one),
// the very same directory whatever its name leads to now.
int ReopenReadable(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

// The mount of the entry `name` of `dir` (name "": `dir` itself), without
// following a link or setting off an automount; false when the host cannot
// look at it.
bool MountOf(int dir, const char* name, struct statx& sx) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  return statx(dir, name, flags, STATX_TYPE | STATX_MNT_ID, &sx) == 0;
}

}  // namespace

CurrentDirectory::~CurrentDirectory() {
  for (const Above& a : above_) {
    host::GiveModeBack(a.permission.lent);
    close(a.fd);
  }
  host::GiveModeBack(permission_.lent);
  if (fd_ >= 0) close(fd_);
  HoldLeft(-1);
}

void CurrentDirectory::HoldLeft(int fd) {
  if (left_fd_ >= 0) close(left_fd_);
  left_fd_ = -1;
  if (fd < 0) return;
  if (closer_ && closer_->Holds())
    left_fd_ = fd;
  else
    close(fd);
}

bool CurrentDirectory::GiveBackHeld() {
  if (!closer_ || !closer_->Holds()) return false;
  HoldLeft(-1);
  closer_->Finish();
  return true;
}

int CurrentDirectory::Start(std::string path) {
  fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A start that cannot be read before it is lent anything.
  permission_.path_only = fd_ < 0 && errno == EACCES;
  if (permission_.path_only) fd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) < 0) return errno;
  permission_.mode = st.st_mode;
  permission_.owner = st.st_uid;
  identity_ = IdentityOf(st);
  path_ = std::move(path);
  start_device_ = st.st_dev;
  struct statx sx;
  if (MountOf(fd_, "", sx) && (sx.stx_mask & STATX_MNT_ID)) {
    start_has_mount_id_ = true;
    start_mount_id_ = sx.stx_mnt_id;
  }
  return 0;
}

bool CurrentDirectory::IsOtherMount(const struct statx& sx) const {
  if (start_has_mount_id_ && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id != start_mount_id_;
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) != start_device_;
}

bool CurrentDirectory::OnOtherMount(int dir, const char* name) const {
  struct statx sx;
  return MountOf(dir, name, sx) && S_ISDIR(sx.stx_mode) && IsOtherMount(sx);
}

bool CurrentDirectory::Look(int fd, struct stat& st, bool& other_mount) const {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) != 0)
    return false;
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_uid = sx.stx_uid;  // whose it is: whether it may be lent anything
  other_mount = S_ISDIR(sx.stx_mode) && IsOtherMount(sx);
  return true;
}

Error CurrentDirectory::Change(const char* path) {
  if (!std::strcmp(path, "..")) return Leave();
  if (!std::strcmp(path, ".")) return kNoError;
  return Enter(path);
}

Error CurrentDirectory::Enter(const char* name) {
  ResolvedEntry entry(fd_, name);
  if (entry.error()) return entry.error();
  // A mount point lists nothing: no name below it is there to enter.
  if (other_mount_) return ErrorFromErrno(ENOENT);
  Need(S_IXUSR);  // the name is looked up here
  if (OnOtherMount(fd_, name)) return EnterOtherMount(entry.name());
  // Only a real directory is entered: a symbolic link put in its place is
  // refused (O_NOFOLLOW), and nothing else is opened (O_DIRECTORY,
  // O_NONBLOCK for a FIFO that might have been swapped in).
  Error rc = entry.Open(O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  // Not readable as it is: a handle that reads nothing tells whose it is.
  Permission permission;
  permission.path_only = rc == kErrorAccessDenied;
  if (permission.path_only) rc = entry.Open(O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (rc) return rc;
  struct stat st;
  bool other_mount = false;
  if (!Look(entry.descriptor(), st, other_mount)) return ErrorFromErrno(errno);
  // Mounted on between the look and the open (or an automount that the
  // open set off): the descriptor is not read.
  if (other_mount) return EnterOtherMount(entry.name());
  // The walk enters to read: a directory of the user's own gets what that
  // needs, and is readable then.
  permission.mode = st.st_mode;
  permission.owner = st.st_uid;
  if (host::WantsLending(st.st_mode, st.st_uid, S_IRUSR | S_IXUSR)) {
    permission.lent = host::LendMode(entry.descriptor(), st.st_mode);
    if (permission.lent >= 0) permission.mode |= S_IRWXU;
  }
  int fd = entry.Take();
  if (permission.path_only) {
    const int readable = permission.lent >= 0 ? ReopenReadable(fd) : -1;
    const Error e = permission.lent >= 0 ? ErrorFromErrno(errno) : kErrorAccessDenied;
    close(fd);
    if (readable < 0) {
      host::GiveModeBack(permission.lent);
      return e;
    }
    fd = readable;
    permission.path_only = false;
  }
  if (fchdir(fd) < 0) {
    const Error e = ErrorFromErrno(errno);
    host::GiveModeBack(permission.lent);
    close(fd);
    return e;
  }
  Push(fd, st, entry.name(), false, permission);
  return kNoError;
}

// The process stays where it is: the current directory is the mount
// point's name and identity, with no way into what is mounted there.
Error CurrentDirectory::EnterOtherMount(const std::string& name) {
  ResolvedEntry entry(fd_, name);
  if (Error rc = entry.Open(O_PATH | O_DIRECTORY | O_NOFOLLOW)) return rc;
  struct stat st;
  if (fstat(entry.descriptor(), &st) < 0) return ErrorFromErrno(errno);
  Push(entry.Take(), st, name, true, Permission{});
  return kNoError;
}

void CurrentDirectory::Push(int fd, const struct stat& st, const std::string& name,
                            bool other_mount, Permission permission) {
  // The directory left before is no longer removed right after: the walk
  // goes down elsewhere first.
  HoldLeft(-1);
  above_.push_back({fd_, identity_, path_.size(), permission_});
  fd_ = fd;
  other_mount_ = other_mount;
  permission_ = permission;
  identity_ = IdentityOf(st);
  if (!path_.empty()) path_.push_back('\\');
  path_ += name;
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
  // The walk is done with it; should it stay, it keeps the mode it had.
  host::GiveModeBack(permission_.lent);
  HoldLeft(fd_);
  fd_ = up.fd;
  permission_ = up.permission;
  other_mount_ = false;  // nothing is entered from a mount point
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
  if (name != left_name_) return;
  left_valid_ = false;
  if (left_fd_ >= 0) closer_->Close(left_fd_);  // held only with a closer
  left_fd_ = -1;
}

void CurrentDirectory::Need(mode_t needed) {
  Permission& p = permission_;
  if (other_mount_ || fd_ < 0 || p.lent >= 0 || !host::WantsLending(p.mode, p.owner, needed))
    return;
  p.lent = host::LendMode(fd_, p.mode);
  if (p.lent < 0) return;
  p.mode |= S_IRWXU;
  if (!p.path_only) return;
  const int readable = ReopenReadable(fd_);
  if (readable < 0) return;
  close(fd_);
  fd_ = readable;
  p.path_only = false;
}

}  // namespace os2::linux_layer
