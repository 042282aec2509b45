#include "dos/services/directory_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "dos/services/errors.h"
#include "host/closing_behind.h"
#include "host/lent_modes.h"

namespace dos {
namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// A mount point below the start, or a directory that cannot be read as it
// is: a handle of it for its identity and the way back up, which reads
// nothing.
constexpr int kPathOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A readable descriptor of the directory that `fd` holds (an O_PATH one),
// the very same directory whatever its name leads to now.
int ReopenReadable(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

// Whether `fd` is an O_PATH descriptor.
bool IsPathOnly(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_PATH);
}

// The mount of the entry `name` of `dir_fd` (name "": `dir_fd` itself),
// without following a link or setting off an automount; false when the host
// cannot look at it.
bool MountOf(int dir_fd, const char* name, struct statx& sx) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  return ::statx(dir_fd, name, flags, STATX_MNT_ID, &sx) == 0;
}

}  // namespace

DirectoryChain::~DirectoryChain() {
  GiveBack();
  CloseLevels();
  if (root_fd_ >= 0 && owns_root_) ::close(root_fd_);
  if (outside_fd_ >= 0) ::close(outside_fd_);
  HoldLeft(-1);
}

void DirectoryChain::HoldLeft(int fd) {
  if (left_.fd >= 0) ::close(left_.fd);
  left_.fd = -1;
  if (fd < 0) return;
  if (closer_ && closer_->Holds())
    left_.fd = fd;
  else
    ::close(fd);
}

void DirectoryChain::CloseLevels() {
  for (auto& l : chain_) {
    host::GiveModeBack(l.lent);
    l.lent = -1;
    if (l.fd >= 0 && l.fd != root_fd_) ::close(l.fd);
  }
}

bool DirectoryChain::StartAtRoot() {
  struct stat st;
  if (::fstat(root_fd_, &st) != 0) return false;
  Level root;
  root.device = st.st_dev;
  root.inode = st.st_ino;
  root.fd = root_fd_;
  root.path_only = IsPathOnly(root_fd_);
  root.mode = st.st_mode;
  root.owner = st.st_uid;
  chain_.push_back(std::move(root));
  TakeStartMount();
  return true;
}

void DirectoryChain::TakeStartMount() {
  struct statx sx;
  start_has_mount_id_ = false;
  start_device_ = chain_.back().device;
  if (MountOf(chain_.back().fd, "", sx) && (sx.stx_mask & STATX_MNT_ID)) {
    start_has_mount_id_ = true;
    start_mount_id_ = sx.stx_mnt_id;
  }
}

// A directory of another file system, or a bind mount of the same one: only
// the mount id tells the second kind, as the device number is the same.
bool DirectoryChain::IsOtherMount(const struct statx& sx) const {
  if (start_has_mount_id_ && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id != start_mount_id_;
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) != start_device_;
}

bool DirectoryChain::OnOtherMount(int dir_fd, const char* name) const {
  struct statx sx;
  return MountOf(dir_fd, name, sx) && IsOtherMount(sx);
}

bool DirectoryChain::Look(int fd, struct stat& st, bool& other_mount) const {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
    return false;
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  other_mount = IsOtherMount(sx);
  return true;
}

int DirectoryChain::DescendAtStart(const std::string& name) {
  int fd = ::openat(TopFd(), name.c_str(), kDirOpen);
  // A directory on the way that may be searched but not read, or a start
  // that cannot be read before it is lent anything.
  const bool path_only = fd < 0 && errno == EACCES;
  if (path_only) fd = ::openat(TopFd(), name.c_str(), kPathOpen);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return err;
  }
  PushLevel(name, fd, st, false, path_only);
  TakeStartMount();  // the last of these is the start
  return 0;
}

bool DirectoryChain::StartBranch(DirectoryChain& from) {
  if (from.chain_.empty() || from.AtOtherMount()) return false;
  from.Need(S_IRWXU);
  const Level& at = from.chain_.back();
  if (at.path_only) return false;
  const int fd = ::fcntl(at.fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  root_fd_ = from.root_fd_;
  budget_ = from.budget_;
  closer_ = from.closer_;
  owns_root_ = false;
  first_is_root_ = from.AtRoot();
  start_has_mount_id_ = from.start_has_mount_id_;
  start_mount_id_ = from.start_mount_id_;
  start_device_ = from.start_device_;
  Level first = at;
  first.fd = fd;
  first.lent = -1;
  first.borrowed = true;
  first.path_before = 0;
  chain_.push_back(std::move(first));
  path_ = from.path_;
  if (!first_is_root_) {
    open_levels_ = 1;
    lowest_open_ = 0;
  }
  if (!from.returns_) from.returns_ = std::make_shared<BranchReturns>();
  give_back_to_ = from.returns_;
  walked_.level = from.chain_.size() - 1;
  walked_.device = at.device;
  walked_.inode = at.inode;
  walked_.deepest = walked_.level;
  return true;
}

void DirectoryChain::GiveBack() {
  if (!give_back_to_) return;
  TakeReturns();  // what its own branches walked, it walked
  {
    std::lock_guard<std::mutex> hold(give_back_to_->lock);
    give_back_to_->waiting.push_back(walked_);
    give_back_to_->any.store(true, std::memory_order_release);
  }
  give_back_to_.reset();
}

void DirectoryChain::TakeReturns() {
  if (!returns_ || !returns_->any.load(std::memory_order_acquire)) return;
  std::vector<BranchReturn> taken;
  {
    std::lock_guard<std::mutex> hold(returns_->lock);
    taken.swap(returns_->waiting);
    returns_->any.store(false, std::memory_order_relaxed);
  }
  for (const BranchReturn& r : taken) {
    // A branch of a level this chain has left since (the run stopped) says nothing.
    if (r.level >= chain_.size() || chain_[r.level].device != r.device ||
        chain_[r.level].inode != r.inode)
      continue;
    if (give_back_to_) walked_.deepest = std::max(walked_.deepest, walked_.level + r.deepest);
    // Down there the window held the kLevelWindow deepest levels alone.
    for (std::size_t i = first_is_root_ ? 1 : 0; i + kLevelWindow <= r.deepest && i < r.level;
         ++i) {
      if (chain_[i].fd < 0) continue;
      ::close(chain_[i].fd);
      chain_[i].fd = -1;
      --open_levels_;
    }
  }
}

bool DirectoryChain::GiveBackHeld() {
  const bool also = also_ && also_();
  if (!closer_ || !closer_->Holds()) return also;
  if (left_.fd >= 0) ::close(left_.fd);
  left_.fd = -1;
  closer_->Finish();
  return true;
}

bool DirectoryChain::MoveThere() const { return ::fchdir(TopFd()) == 0; }

void DirectoryChain::StayOutside() {
  CloseLevels();
  chain_.clear();
  path_.clear();
  open_levels_ = 0;
  outside_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat here;
  if (outside_fd_ >= 0 && ::fstat(outside_fd_, &here) == 0) {
    outside_device_ = here.st_dev;
    outside_inode_ = here.st_ino;
  }
}

bool DirectoryChain::IsCurrent(std::uint64_t device, std::uint64_t inode) const {
  if (chain_.empty())
    return outside_fd_ >= 0 && device == outside_device_ && inode == outside_inode_;
  return device == chain_.back().device && inode == chain_.back().inode;
}

void DirectoryChain::PushLevel(const std::string& name, int fd, const struct stat& st,
                               bool other_mount, bool path_only, int lent) {
  Level l;
  l.name = name;
  l.device = st.st_dev;
  l.inode = st.st_ino;
  l.fd = fd;
  l.other_mount = other_mount;
  l.path_only = path_only;
  l.mode = lent >= 0 ? st.st_mode | S_IRWXU : st.st_mode;
  l.owner = st.st_uid;
  l.lent = lent;
  l.path_before = path_.size();
  if (!path_.empty()) path_ += '\\';
  path_ += name;
  chain_.push_back(std::move(l));
  ++open_levels_;
  // A branch counts its levels as the chain it came from counts them.
  if (give_back_to_) walked_.deepest = std::max(walked_.deepest, walked_.level + chain_.size() - 1);
  // Close the shallowest open level below the root while the window is
  // over-full; the current level keeps its descriptor whatever the count.
  while (open_levels_ > kLevelWindow && ShedLevel()) {
  }
}

bool DirectoryChain::ShedLevel() {
  while (lowest_open_ < chain_.size() && chain_[lowest_open_].fd < 0) ++lowest_open_;
  if (lowest_open_ + 1 >= chain_.size()) return false;
  ::close(chain_[lowest_open_].fd);
  chain_[lowest_open_].fd = -1;
  --open_levels_;
  ++lowest_open_;
  return true;
}

int DirectoryChain::OpenBelow(const char* name, bool path_only) {
  // The flags stay constants at each call: a fortified openat() with flags
  // it cannot see goes through another entry point of the C library.
  auto open = [&] {
    return path_only ? ::openat(TopFd(), name, kPathOpen) : ::openat(TopFd(), name, kDirOpen);
  };
  // The directory left before is no longer removed right after: the walk
  // goes down elsewhere first.
  HoldLeft(-1);
  int fd = open();
  if (fd < 0 && errno == EMFILE && GiveBackHeld()) fd = open();
  // Under a descriptor limit smaller than the window, the window gives way.
  while (fd < 0 && errno == EMFILE && ShedLevel()) fd = open();
  return fd;
}

Error DirectoryChain::ChangeDirectory(const char* name) {
  if (chain_.empty()) return kPathNotFound;
  TakeReturns();
  if (std::strcmp(name, "..") == 0) return GoUp();
  if (std::strcmp(name, ".") == 0) return kOk;
  if (!*name || std::strpbrk(name, "\\/:")) return kPathNotFound;
  // A mount point lists nothing: no name below it is there to enter.
  if (AtOtherMount()) return kPathNotFound;
  Need(S_IXUSR);  // the name is looked up here
  if (OnOtherMount(TopFd(), name)) return EnterOtherMount(name);
  int fd = OpenBelow(name, false);
  // Not readable as it is: a handle that reads nothing tells whose it is.
  const bool path_only = fd < 0 && errno == EACCES;
  if (path_only) fd = OpenBelow(name, true);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno);
  struct stat st;
  bool other_mount = false;
  // A failed look comes before the move, a failed fchdir does not move:
  // either way the process is still where the chain says.
  if (!Look(fd, st, other_mount)) {
    Error e = ErrorFromErrno(errno);
    ::close(fd);
    return e;
  }
  // Mounted on between the look and the open (or an automount that the
  // open set off): the descriptor is not read.
  if (other_mount) {
    ::close(fd);
    return EnterOtherMount(name);
  }
  // The walk enters to read: a directory of the user's own gets what that
  // needs, and is readable then.
  const int lent = host::WantsLending(st.st_mode, st.st_uid, S_IRUSR | S_IXUSR)
                       ? host::LendMode(fd, st.st_mode)
                       : -1;
  if (path_only) {
    const int readable = lent >= 0 ? ReopenReadable(fd) : -1;
    const Error e = lent >= 0 ? ErrorFromErrno(errno) : kAccessDenied;
    ::close(fd);
    if (readable < 0) {
      host::GiveModeBack(lent);
      return e;
    }
    fd = readable;
  }
  if (::fchdir(fd) != 0) {
    Error e = ErrorFromErrno(errno);
    host::GiveModeBack(lent);
    ::close(fd);
    return e;
  }
  PushLevel(name, fd, st, false, false, lent);
  return kOk;
}

// The process stays where it is: the level is the mount point's name and
// identity, with no way into what is mounted there.
Error DirectoryChain::EnterOtherMount(const char* name) {
  int fd = OpenBelow(name, true);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error e = ErrorFromErrno(errno);
    ::close(fd);
    return e;
  }
  PushLevel(name, fd, st, /*other_mount=*/true);
  return kOk;
}

Error DirectoryChain::GoUp() {
  if (chain_.size() <= 1) return kPathNotFound;
  const std::size_t child = chain_.size() - 1;
  const std::size_t parent = child - 1;
  Level& p = chain_[parent];
  if (p.fd < 0) {
    int fd = ::openat(chain_[child].fd, "..", kDirOpen);
    if (fd < 0 && errno == EMFILE && GiveBackHeld())
      fd = ::openat(chain_[child].fd, "..", kDirOpen);
    const bool path_only = fd < 0 && errno == EACCES;
    if (path_only) fd = ::openat(chain_[child].fd, "..", kPathOpen);
    if (fd < 0) return kPathNotFound;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != p.device || st.st_ino != p.inode) {
      ::close(fd);  // not where the walk came from
      return kPathNotFound;
    }
    p.fd = fd;
    p.path_only = path_only;
    ++open_levels_;
    lowest_open_ = parent;
  }
  if (::fchdir(p.fd) != 0) return ErrorFromErrno(errno);
  Level& c = chain_[child];
  left_.valid = true;
  left_.parent_depth = parent;
  left_.name = c.name;
  left_.device = c.device;
  left_.inode = c.inode;
  // The walk is done with it; should it stay, it keeps the mode it had.
  host::GiveModeBack(c.lent);
  HoldLeft(c.fd);
  --open_levels_;
  path_.resize(c.path_before);
  chain_.pop_back();
  if (lowest_open_ > chain_.size() - 1) lowest_open_ = chain_.size() - 1;
  if (lowest_open_ == 0 && first_is_root_) lowest_open_ = 1;
  return kOk;
}

// The path must be "C:\" + the current path + "\" + the left name, exactly
// (drive letter in either case).
bool DirectoryChain::NamesLeftDirectory(const char* path) const {
  if (chain_.empty() || !left_.valid || left_.parent_depth != chain_.size() - 1) return false;
  std::string_view p(path);
  std::string_view cur(path_);
  return p.size() == 3 + cur.size() + (cur.empty() ? 0 : 1) + left_.name.size() &&
         (p.substr(0, 3) == "C:\\" || p.substr(0, 3) == "c:\\") && p.substr(3, cur.size()) == cur &&
         (cur.empty() || p[3 + cur.size()] == '\\') &&
         p.substr(p.size() - left_.name.size()) == left_.name;
}

Error DirectoryChain::RemoveLeftDirectory() {
  struct stat st;
  if (::fstatat(TopFd(), left_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_dev != left_.device || st.st_ino != left_.inode)
    return kAccessDenied;
  Need(S_IWUSR | S_IXUSR);
  if (::unlinkat(TopFd(), left_.name.c_str(), AT_REMOVEDIR) != 0) return ErrorFromErrno(errno);
  left_.valid = false;
  if (left_.fd >= 0) closer_->Close(left_.fd);  // held only with a closer
  left_.fd = -1;
  return kOk;
}

void DirectoryChain::Need(mode_t needed) {
  if (chain_.empty()) return;
  Level& l = chain_.back();
  if (l.other_mount || l.borrowed || l.lent >= 0 || !host::WantsLending(l.mode, l.owner, needed))
    return;
  l.lent = host::LendMode(l.fd, l.mode);
  if (l.lent < 0) return;
  l.mode |= S_IRWXU;
  if (!l.path_only) return;
  const int readable = ReopenReadable(l.fd);
  if (readable < 0) return;
  if (l.fd != root_fd_) ::close(l.fd);
  l.fd = readable;
  l.path_only = false;
}

Error DirectoryChain::CheckNotInChain(std::uint64_t device, std::uint64_t inode) const {
  for (const auto& l : chain_) {
    if (l.device == device && l.inode == inode)
      return &l == &chain_.back() ? kCurrentDirectory : kAccessDenied;
  }
  return kOk;
}

}  // namespace dos
