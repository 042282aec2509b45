#include "dos/services/linux_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/services/attributes.h"
#include "dos/services/errors.h"

extern char** environ;

namespace dos {
namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
constexpr std::size_t kTurboBuffer = 64 * 1024;
constexpr std::size_t kTurboBatch = 100000;  // entries sorted and deleted at a time
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// The directories of a configuration path are the user's own choice, links
// included; its file name itself is never followed.
constexpr int kDirOpenFollow = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// Standard output's buffer is process-wide: the break handler writes it out.
struct OutputBuffer {
  char data[128];
  std::size_t length = 0;
  bool buffered = true;
};
OutputBuffer g_out;
volatile sig_atomic_t g_busy = 0;
volatile sig_atomic_t g_break = 0;

// Only async-signal-safe calls: it runs in the SIGINT handler.
void WriteOutBuffer() {
  std::size_t done = 0;
  while (done < g_out.length) {
    ssize_t n = ::write(kStdOut, g_out.data + done, g_out.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  g_out.length = 0;
}

[[noreturn]] void EndOnBreak() {
  WriteOutBuffer();
  _exit(255);
}

void OnInterrupt(int) {
  if (g_busy) {
    g_break = 1;  // the buffer is being changed; the layer ends the run right after
    return;
  }
  EndOnBreak();
}

void CheckBreak() {
  if (g_break) EndOnBreak();
}

struct BufferGuard {
  BufferGuard() {
    g_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~BufferGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_busy = 0;
    CheckBreak();
  }
  BufferGuard(const BufferGuard&) = delete;
  BufferGuard& operator=(const BufferGuard&) = delete;
};

Error FlushBuffer() {
  if (g_out.length == 0) return kOk;
  ssize_t n;
  do {
    n = ::write(kStdOut, g_out.data, g_out.length);
  } while (n < 0 && errno == EINTR);
  Error e = kOk;
  if (n < 0) {
    e = DosErrorFromErrno(errno);
  } else if (static_cast<std::size_t>(n) < g_out.length) {
    e = kDiskWriteError;
  }
  g_out.length = 0;
  return e;
}

// Writes all of `count` bytes to a descriptor: 101 when it takes fewer.
Error WriteAll(int fd, const char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) {
      CheckBreak();
      continue;
    }
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) return kDiskWriteError;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

struct Dirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

long GetDents(int fd, char* buffer, std::size_t size) {
  return syscall(SYS_getdents64, fd, buffer, size);
}

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// A name that the drive's paths cannot carry: never listed, never reached.
bool Unreachable(const char* n) { return std::strpbrk(n, "\\:") != nullptr; }

std::string ProcPath(int dir_fd, const char* leaf) {
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + leaf;
}

std::string HostCwd() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

// Opens a file by its name in a directory, never through a link at that
// name, and keeps the descriptor only when it is a regular file.
Error OpenRegular(int dir_fd, const char* leaf, int flags, int& handle) {
  int fd = ::openat(dir_fd, leaf, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  handle = fd;
  return kOk;
}

}  // namespace

LinuxServices::LinuxServices(const std::vector<std::string>& args) {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting read ends at once
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails with EFBIG, as a full disk does.
  signal(SIGXFSZ, SIG_IGN);

  struct stat st;
  g_out.buffered = !(::fstat(kStdOut, &st) == 0 && S_ISCHR(st.st_mode));
  output_is_tty_ = ::isatty(kStdOut) == 1;

  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) tail_ += ' ';
    tail_ += args[i];
  }
  if (tail_.size() > 127) tail_.resize(127);

  turbo_buffer_ = std::make_unique<char[]>(kTurboBuffer);
  SetUpDrive();
}

LinuxServices::~LinuxServices() {
  for (auto& r : readers_)
    if (r.fd >= 0) ::close(r.fd);
  for (auto& l : chain_)
    if (l.fd >= 0 && l.fd != root_fd_) ::close(l.fd);
  if (root_fd_ >= 0) ::close(root_fd_);
  if (outside_fd_ >= 0) ::close(outside_fd_);
}

void LinuxServices::SetUpDrive() {
  const char* env_root = std::getenv("PURGDIR_ROOT");
  std::string wanted = env_root && *env_root ? env_root : "/";
  char resolved[PATH_MAX];
  if (!::realpath(wanted.c_str(), resolved)) {
    refusal_ = "purgdir-dos: the drive root " + wanted + " (PURGDIR_ROOT) cannot be resolved: " +
               std::strerror(errno);
  } else {
    root_path_ = resolved;
    root_fd_ = ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0)
      refusal_ = "purgdir-dos: the drive root " + root_path_ + " cannot be opened: " +
                 std::strerror(errno);
  }

  std::string cwd = HostCwd();
  std::vector<std::string> names;
  if (refusal_.empty()) {
    if (cwd.empty()) {
      refusal_ = "purgdir-dos: the current directory cannot be determined";
    } else if (cwd == "/") {
      refusal_ = "purgdir-dos: refusing to purge the host's root directory /";
    } else {
      std::string below;
      if (root_path_ == "/") {
        below = cwd.substr(1);
      } else if (cwd == root_path_) {
        below = "";
      } else if (cwd.compare(0, root_path_.size(), root_path_) == 0 &&
                 cwd[root_path_.size()] == '/') {
        below = cwd.substr(root_path_.size() + 1);
      } else {
        refusal_ = "purgdir-dos: the current directory " + cwd +
                   " is not on drive C: (PURGDIR_ROOT is " + root_path_ + ")";
      }
      std::size_t start = 0;
      while (refusal_.empty() && start < below.size()) {
        std::size_t slash = below.find('/', start);
        if (slash == std::string::npos) slash = below.size();
        names.push_back(below.substr(start, slash - start));
        start = slash + 1;
      }
    }
  }

  struct stat st;
  if (refusal_.empty() && ::fstat(root_fd_, &st) == 0) {
    chain_.push_back({"", st.st_dev, st.st_ino, root_fd_, 0});
    for (const auto& n : names) {
      int fd = ::openat(TopFd(), n.c_str(), kDirOpen);
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        refusal_ = "purgdir-dos: the current directory " + cwd + " cannot be opened: " +
                   std::strerror(errno);
        if (fd >= 0) ::close(fd);
        break;
      }
      PushLevel(n, fd, st.st_dev, st.st_ino);
    }
    struct stat here;
    if (refusal_.empty() &&
        (::stat(".", &here) != 0 || here.st_dev != chain_.back().device ||
         here.st_ino != chain_.back().inode)) {
      refusal_ = "purgdir-dos: the current directory " + cwd + " changed while it was looked up";
    }
    if (refusal_.empty() && root_path_ == "/" && chain_.size() == 1) {
      refusal_ = "purgdir-dos: refusing to purge the host's root directory /";
    }
  }
  if (!refusal_.empty()) {
    // Nothing may be purged; the layer still answers what comes before the
    // refusal (banner, configuration file) relative to the real directory.
    for (auto& l : chain_)
      if (l.fd >= 0 && l.fd != root_fd_) ::close(l.fd);
    chain_.clear();
    path_.clear();
    open_levels_ = 0;
    outside_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat here;
    if (outside_fd_ >= 0 && ::fstat(outside_fd_, &here) == 0) {
      outside_device_ = here.st_dev;
      outside_inode_ = here.st_ino;
    }
  } else {
    ::fchdir(TopFd());
  }
}

bool LinuxServices::IsCurrent(std::uint64_t device, std::uint64_t inode) const {
  if (chain_.empty()) return outside_fd_ >= 0 && device == outside_device_ && inode == outside_inode_;
  return device == chain_.back().device && inode == chain_.back().inode;
}

int LinuxServices::TopFd() const { return chain_.empty() ? outside_fd_ : chain_.back().fd; }

bool LinuxServices::AtRoot() const { return chain_.size() == 1; }

void LinuxServices::PushLevel(const std::string& name, int fd, dev_t device, ino_t inode) {
  Level l;
  l.name = name;
  l.device = device;
  l.inode = inode;
  l.fd = fd;
  l.path_before = path_.size();
  if (!path_.empty()) path_ += '\\';
  path_ += name;
  chain_.push_back(std::move(l));
  ++open_levels_;
  // Keep descriptors for the deepest levels only; a level above the window
  // is found again from its child through ".." with an identity check.
  while (open_levels_ > kLevelWindow) {
    while (lowest_open_ < chain_.size() && chain_[lowest_open_].fd < 0) ++lowest_open_;
    if (lowest_open_ + 1 >= chain_.size()) break;
    ::close(chain_[lowest_open_].fd);
    chain_[lowest_open_].fd = -1;
    --open_levels_;
    ++lowest_open_;
  }
}

Error LinuxServices::GoUp() {
  if (chain_.size() <= 1) return kPathNotFound;
  const std::size_t child = chain_.size() - 1;
  const std::size_t parent = child - 1;
  Level& p = chain_[parent];
  if (p.fd < 0) {
    int fd = ::openat(chain_[child].fd, "..", kDirOpen);
    if (fd < 0) return kPathNotFound;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != p.device || st.st_ino != p.inode) {
      ::close(fd);  // not where the walk came from
      return kPathNotFound;
    }
    p.fd = fd;
    ++open_levels_;
    lowest_open_ = parent;
  }
  if (::fchdir(p.fd) != 0) return DosErrorFromErrno(errno);
  Level& c = chain_[child];
  left_.valid = true;
  left_.parent_depth = parent;
  left_.name = c.name;
  left_.device = c.device;
  left_.inode = c.inode;
  ::close(c.fd);
  --open_levels_;
  path_.resize(c.path_before);
  chain_.pop_back();
  if (lowest_open_ > chain_.size() - 1) lowest_open_ = chain_.size() - 1;
  if (lowest_open_ == 0) lowest_open_ = 1;
  return kOk;
}

Error LinuxServices::GetDeviceInfo(int handle, std::uint16_t& word) {
  CheckBreak();
  struct stat st;
  if (::fstat(handle, &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISCHR(st.st_mode)) {
    word = kDeviceCharacter;
    struct stat null_st;
    if (::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
        null_st.st_rdev == st.st_rdev)
      word |= kDeviceNul;
    if (::isatty(handle) == 1) word |= kDeviceConsoleIn | kDeviceConsoleOut;
  } else {
    word = 2;  // a disk file on drive C:
  }
  return kOk;
}

Error LinuxServices::Write(int handle, const char* data, std::size_t count) {
  CheckBreak();
  if (handle != kStdOut) return WriteAll(handle, data, count);
  if (!g_out.buffered) return WriteAll(kStdOut, data, count);
  Error first = kOk;
  BufferGuard guard;
  for (std::size_t i = 0; i < count; ++i) {
    g_out.data[g_out.length++] = data[i];
    if (g_out.length == sizeof g_out.data) {
      Error e = FlushBuffer();
      if (e && !first) first = e;
    }
  }
  return first;
}

Error LinuxServices::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  got = 0;
  for (;;) {
    CheckBreak();
    ssize_t n = ::read(handle, data, count);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno != EINTR) return DosErrorFromErrno(errno);
  }
}

void LinuxServices::DirectConsoleOutput(char c) {
  CheckBreak();
  ssize_t n;
  do {
    n = ::write(kStdOut, &c, 1);
  } while (n < 0 && errno == EINTR);
}

void LinuxServices::CloseConsoleStreams() {
  {
    BufferGuard guard;
    FlushBuffer();
  }
}

void LinuxServices::Exit(std::uint8_t code) {
  {
    BufferGuard guard;
    FlushBuffer();
  }
  ::close(kStdIn);
  ::close(kStdOut);
  _exit(code);
}

std::uint8_t LinuxServices::CurrentDrive() { return 2; }

Error LinuxServices::CurrentDirectory(std::uint8_t drive, std::string& path) {
  CheckBreak();
  if (drive != 0 && drive != 3) return kInvalidDrive;
  if (chain_.empty()) return kPathNotFound;
  path.assign(path_);
  return kOk;
}

Error LinuxServices::ChangeDirectory(const char* name) {
  CheckBreak();
  last_listed_.valid = false;
  if (chain_.empty()) return kPathNotFound;
  if (std::strcmp(name, "..") == 0) return GoUp();
  if (std::strcmp(name, ".") == 0) return kOk;
  if (!*name || std::strpbrk(name, "\\/:")) return kPathNotFound;
  int fd = ::openat(TopFd(), name, kDirOpen);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::fchdir(fd) != 0) {
    Error e = DosErrorFromErrno(errno);
    ::close(fd);
    ::fchdir(TopFd());
    return e;
  }
  PushLevel(name, fd, st.st_dev, st.st_ino);
  return kOk;
}

Error LinuxServices::ResolveParent(const char* path, int& dir_fd, bool& owned,
                                   std::string& leaf, bool follow_directory_links) {
  owned = false;
  dir_fd = -1;
  std::string_view s(path);
  if (s.size() >= 2 && s[1] == ':') {
    if (s[0] != 'C' && s[0] != 'c') return kInvalidDrive;
    s.remove_prefix(2);
  }
  const bool absolute = !s.empty() && (s[0] == '\\' || s[0] == '/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t sep = s.find_first_of("\\/", start);
    if (sep == std::string_view::npos) sep = s.size();
    if (sep > start) parts.push_back(s.substr(start, sep - start));
    start = sep + 1;
  }
  if (parts.empty()) return kPathNotFound;
  int cur = absolute ? root_fd_ : TopFd();
  if (cur < 0) return kPathNotFound;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == ".." || parts[i].find(':') != std::string_view::npos) {
      if (owned) ::close(cur);
      owned = false;
      return kPathNotFound;
    }
    std::string part(parts[i]);
    int next = ::openat(cur, part.c_str(), follow_directory_links ? kDirOpenFollow : kDirOpen);
    if (next < 0) {
      int err = errno;
      if (owned) ::close(cur);
      owned = false;
      return err == ENOENT || err == ENOTDIR ? kPathNotFound : DosErrorFromErrno(err);
    }
    if (owned) ::close(cur);
    cur = next;
    owned = true;
  }
  leaf.assign(parts.back());
  if (leaf == "." || leaf == ".." || leaf.find(':') != std::string::npos) {
    if (owned) ::close(cur);
    owned = false;
    return kPathNotFound;
  }
  dir_fd = cur;
  return kOk;
}

bool LinuxServices::ReadRecord(int dir_fd, const char* leaf, std::uint8_t& record) {
  char buf[64];
  ssize_t n;
  if (dir_fd == TopFd()) {
    n = ::lgetxattr(leaf, kAttributeRecordName, buf, sizeof buf);
  } else {
    n = ::lgetxattr(ProcPath(dir_fd, leaf).c_str(), kAttributeRecordName, buf, sizeof buf);
  }
  if (n <= 0) return false;
  auto r = DecodeAttributeRecord(buf, static_cast<std::size_t>(n));
  if (!r) return false;
  record = *r;
  return true;
}

bool LinuxServices::ReadOnly(int dir_fd, const char* leaf, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  std::uint8_t record = 0;
  return ReadRecord(dir_fd, leaf, record) && (record & kReadOnly);
}

Error LinuxServices::RemoveDirectory(const char* path) {
  CheckBreak();
  if (chain_.empty()) return kPathNotFound;
  // The directory just left by "..": removed relative to the current
  // directory, and only while that name still is the same directory.
  const std::size_t here = chain_.size() - 1;
  if (left_.valid && left_.parent_depth == here) {
    std::string_view p(path);
    std::string_view cur(path_);
    const bool match = p.size() == 3 + cur.size() + (cur.empty() ? 0 : 1) + left_.name.size() &&
                       (p.substr(0, 3) == "C:\\" || p.substr(0, 3) == "c:\\") &&
                       p.substr(3, cur.size()) == cur &&
                       (cur.empty() || p[3 + cur.size()] == '\\') &&
                       p.substr(p.size() - left_.name.size()) == left_.name;
    if (match) {
      struct stat st;
      if (::fstatat(TopFd(), left_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno);
      if (!S_ISDIR(st.st_mode) || st.st_dev != left_.device || st.st_ino != left_.inode)
        return kAccessDenied;
      if (::unlinkat(TopFd(), left_.name.c_str(), AT_REMOVEDIR) != 0)
        return DosErrorFromErrno(errno);
      left_.valid = false;
      return kOk;
    }
  }
  int dir_fd;
  bool owned;
  std::string leaf;
  Error e = ResolveParent(path, dir_fd, owned, leaf);
  if (e) return e;
  struct stat st;
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    e = kPathNotFound;
  } else {
    for (const auto& l : chain_) {
      if (l.device == st.st_dev && l.inode == st.st_ino) {
        // The current directory, or one of the levels above it.
        e = &l == &chain_.back() ? kCurrentDirectory : kAccessDenied;
        break;
      }
    }
    if (!e && ::unlinkat(dir_fd, leaf.c_str(), AT_REMOVEDIR) != 0) e = DosErrorFromErrno(errno);
  }
  if (owned) ::close(dir_fd);
  return e;
}

Error LinuxServices::DeleteFile(const char* name) {
  CheckBreak();
  int dir_fd;
  bool owned;
  std::string leaf;
  Error e = ResolveParent(name, dir_fd, owned, leaf);
  if (e) return e;
  struct stat st;
  if (!owned && dir_fd == TopFd() && last_listed_.valid &&
      std::strcmp(last_listed_.name, leaf.c_str()) == 0) {
    // The entry the search just listed: its attributes are known.
    if (last_listed_.attribute & (kDirectory | kReadOnly)) e = kAccessDenied;
  } else if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = DosErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode) || ReadOnly(dir_fd, leaf.c_str(), st)) {
    e = kAccessDenied;
  }
  last_listed_.valid = false;
  if (e) {
  } else if (::unlinkat(dir_fd, leaf.c_str(), 0) != 0) {
    e = DosErrorFromErrno(errno);
  }
  if (owned) ::close(dir_fd);
  return e;
}

Error LinuxServices::SetAttributes(const char* name, std::uint8_t attribute) {
  CheckBreak();
  last_listed_.valid = false;
  int dir_fd;
  bool owned;
  std::string leaf;
  Error e = ResolveParent(name, dir_fd, owned, leaf);
  if (e) return e;
  // The entry itself, never what a link points to: an O_PATH descriptor of
  // the very entry, changed through its /proc name.
  int fd = ::openat(dir_fd, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (owned) ::close(dir_fd);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    e = DosErrorFromErrno(errno);
  } else if (S_ISLNK(st.st_mode)) {
    e = kAccessDenied;  // a link carries no attributes of its own
  } else {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char text[5];
    static const char kHex[] = "0123456789ABCDEF";
    const std::uint8_t kept = attribute & (kReadOnly | kHidden | kSystem | kArchive);
    text[0] = '0';
    text[1] = 'x';
    text[2] = kHex[kept >> 4];
    text[3] = kHex[kept & 0xF];
    const mode_t mode = st.st_mode & 07777;
    if (!(kept & kReadOnly) && (mode & 0222) == 0 && ::chmod(self.c_str(), mode | 0200) != 0)
      e = DosErrorFromErrno(errno);
    if (!e && ::setxattr(self.c_str(), kAttributeRecordName, text, 4, 0) != 0)
      e = DosErrorFromErrno(errno);
    if (!e && (kept & kReadOnly) && (mode & 0222) != 0 &&
        ::chmod(self.c_str(), mode & ~static_cast<mode_t>(0222)) != 0)
      e = DosErrorFromErrno(errno);
  }
  ::close(fd);
  return e;
}

LinuxServices::Reader* LinuxServices::ReaderFor(SearchRecord& record) {
  ++clock_;
  if (record.ticket) {
    for (auto& r : readers_) {
      if (r.ticket == record.ticket) {
        r.last_used = clock_;
        return &r;
      }
    }
  }
  // The search lost its reader (or never had one): it goes on from its
  // recorded position, which needs its directory to be the current one.
  if (chain_.empty() && outside_fd_ < 0) return nullptr;
  if (!IsCurrent(record.dir_device, record.dir_inode)) return nullptr;
  Reader* pick = &readers_[0];
  for (auto& r : readers_) {
    if (r.ticket == 0) {
      pick = &r;
      break;
    }
    if (r.last_used < pick->last_used) pick = &r;
  }
  if (pick->fd >= 0) ::close(pick->fd);
  pick->fd = ::openat(TopFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  pick->ticket = 0;
  if (pick->fd < 0) return nullptr;
  if (record.position != 0 &&
      ::lseek(pick->fd, static_cast<off_t>(record.position), SEEK_SET) < 0) {
    ::close(pick->fd);
    pick->fd = -1;
    return nullptr;
  }
  if (!pick->buffer) pick->buffer = std::make_unique<char[]>(kReadBuffer);
  pick->length = pick->at = 0;
  pick->at_end = false;
  pick->ticket = next_ticket_++;
  if (next_ticket_ == 0) next_ticket_ = 1;
  pick->last_used = clock_;
  record.ticket = pick->ticket;
  return pick;
}

void LinuxServices::Release(SearchRecord& record) {
  for (auto& r : readers_) {
    if (record.ticket && r.ticket == record.ticket) {
      ::close(r.fd);
      r.fd = -1;
      r.ticket = 0;
    }
  }
  record.ticket = 0;
  record.finished = true;
}

Error LinuxServices::FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                               SearchRecord& record) {
  CheckBreak();
  Release(record);
  record = SearchRecord{};
  if (std::strcmp(pattern, "*.*") != 0) return kFileNotFound;
  if (TopFd() < 0) return kPathNotFound;
  last_listed_.valid = false;
  record.dir_device = chain_.empty() ? outside_device_ : chain_.back().device;
  record.dir_inode = chain_.empty() ? outside_inode_ : chain_.back().inode;
  record.mask = mask;
  record.detail = detail;
  // The drive root has no "." and "..", as on a disk.
  record.phase = AtRoot() ? 2 : 0;
  Error e = FindNext(record);
  return e == kNoMoreFiles ? kFileNotFound : e;
}

bool LinuxServices::Classify(int dir_fd, bool dir_is_cwd, const char* name, unsigned char type,
                             SearchRecord& record) {
  struct stat st;
  bool have_stat = false;
  bool is_dir = type == DT_DIR;
  bool is_link = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
    is_dir = S_ISDIR(st.st_mode);
    is_link = S_ISLNK(st.st_mode);
  }
  const std::uint8_t mask = record.mask;
  if (is_dir && !(mask & kDirectory)) return false;
  if (record.detail == SearchDetail::DirectoriesOnly && !is_dir) return false;
  const bool need_hidden_system = (mask & (kHidden | kSystem)) != (kHidden | kSystem);
  const bool need_attributes = record.detail != SearchDetail::Sizes;
  const bool need_size = !is_dir && (record.detail == SearchDetail::Full ||
                                     record.detail == SearchDetail::Sizes);
  std::uint8_t rec = 0;
  bool have_rec = false;
  if (!is_link && (need_hidden_system || need_attributes)) {
    // Relative names reach the search's directory only while it is current.
    have_rec = dir_is_cwd ? ReadRecord(TopFd(), name, rec) : ReadRecord(dir_fd, name, rec);
  }
  if (!have_stat && ((need_attributes && !is_link) || need_size)) {
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
  }
  std::uint8_t attr;
  if (is_link) {
    attr = kArchive;
  } else if (need_attributes) {
    attr = EntryAttributes(is_dir, st.st_mode, have_rec ? std::optional(rec) : std::nullopt);
  } else {
    attr = static_cast<std::uint8_t>((is_dir ? kDirectory : 0) |
                                     (have_rec ? rec & (kHidden | kSystem) : 0));
  }
  if ((attr & (kHidden | kSystem)) & ~mask) return false;
  record.attribute = attr;
  record.size = need_size ? static_cast<std::uint32_t>(st.st_size) : 0;
  return true;
}

Error LinuxServices::FindNext(SearchRecord& record) {
  CheckBreak();
  if (record.finished) return kNoMoreFiles;
  while (record.phase < 2) {
    const bool dot = record.phase == 0;
    ++record.phase;
    if (!(record.mask & kDirectory)) continue;
    record.attribute = kDirectory;
    record.size = 0;
    std::strcpy(record.name, dot ? "." : "..");
    last_listed_.valid = false;
    return kOk;
  }
  Reader* r = ReaderFor(record);
  if (!r) {
    Release(record);
    return kNoMoreFiles;
  }
  const bool dir_is_cwd = IsCurrent(record.dir_device, record.dir_inode);
  for (;;) {
    if (r->at >= r->length) {
      if (r->at_end) break;
      long n = GetDents(r->fd, r->buffer.get(), kReadBuffer);
      if (n <= 0) {
        r->at_end = true;
        break;
      }
      r->length = static_cast<std::size_t>(n);
      r->at = 0;
    }
    Dirent64 d;
    std::memcpy(&d, r->buffer.get() + r->at, offsetof(Dirent64, d_name));
    const char* name = r->buffer.get() + r->at + offsetof(Dirent64, d_name);
    r->at += d.d_reclen;
    record.position = static_cast<std::uint64_t>(d.d_off);
    if (IsDotOrDotDot(name) || Unreachable(name)) continue;
    if (std::strlen(name) >= sizeof record.name) continue;
    if (!Classify(r->fd, dir_is_cwd, name, d.d_type, record)) continue;
    std::strcpy(record.name, name);
    // What a delete of this very entry, right after, needs to know.
    last_listed_.valid = dir_is_cwd && record.detail != SearchDetail::Sizes;
    if (last_listed_.valid) {
      std::strcpy(last_listed_.name, name);
      last_listed_.attribute = record.attribute;
    }
    return kOk;
  }
  Release(record);
  return kNoMoreFiles;
}

bool LinuxServices::DeleteIfOrdinary(int dir_fd, const char* name, unsigned char type) {
  if (type != DT_LNK) {
    // Ordinary: a write bit in the mode and no read-only, hidden or system
    // bit in the record. Links have neither.
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    if (!S_ISLNK(st.st_mode)) {
      if ((st.st_mode & 0222) == 0) return false;
      std::uint8_t rec = 0;
      if (ReadRecord(dir_fd, name, rec) && (rec & (kReadOnly | kHidden | kSystem))) return false;
    }
  }
  return ::unlinkat(dir_fd, name, 0) == 0;
}

// The wildcard delete shows nothing per file, so it takes the files in the
// order of their inode numbers rather than the directory's: in a large
// directory that spares the disk a jump to another part of its inode table
// at every file. The entries are read in batches of kTurboBatch, so the
// memory stays bounded whatever the directory's size.
std::uint8_t LinuxServices::WildcardDelete(const Fcb& fcb) {
  CheckBreak();
  last_listed_.valid = false;
  if (fcb.bytes[0] != 0) return 0xFF;
  for (int i = 1; i <= 11; ++i)
    if (fcb.bytes[i] != '?') return 0xFF;
  const int fd = TopFd();
  if (chain_.empty() || fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return 0xFF;
  char* buf = turbo_buffer_.get();
  unsigned long deleted = 0;
  bool at_end = false;
  while (!at_end) {
    turbo_entries_.clear();
    turbo_names_.clear();
    while (turbo_entries_.size() < kTurboBatch) {
      long n = GetDents(fd, buf, kTurboBuffer);
      if (n <= 0) {
        at_end = true;
        break;
      }
      for (long at = 0; at < n;) {
        Dirent64 d;
        std::memcpy(&d, buf + at, offsetof(Dirent64, d_name));
        const char* name = buf + at + offsetof(Dirent64, d_name);
        at += d.d_reclen;
        if (name[0] == '.' || Unreachable(name) || d.d_type == DT_DIR) continue;
        turbo_entries_.push_back({d.d_ino, static_cast<std::uint32_t>(turbo_names_.size()), d.d_type});
        turbo_names_.insert(turbo_names_.end(), name, name + std::strlen(name) + 1);
      }
    }
    std::sort(turbo_entries_.begin(), turbo_entries_.end(),
              [](const TurboEntry& a, const TurboEntry& b) { return a.inode < b.inode; });
    for (const TurboEntry& e : turbo_entries_)
      if (DeleteIfOrdinary(fd, turbo_names_.data() + e.name_at, e.type)) ++deleted;
  }
  // A very large directory leaves no large buffers behind for the rest of the walk.
  if (turbo_entries_.capacity() > kTurboBatch / 8) {
    std::vector<TurboEntry>().swap(turbo_entries_);
    std::vector<char>().swap(turbo_names_);
  }
  return deleted ? 0x00 : 0xFF;
}

Error LinuxServices::Open(const char* path, int& handle) {
  CheckBreak();
  int dir_fd;
  bool owned;
  std::string leaf;
  Error e = ResolveParent(path, dir_fd, owned, leaf, true);
  if (e) return e;
  struct stat st;
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = DosErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || ReadOnly(dir_fd, leaf.c_str(), st)) {
    e = kAccessDenied;
  } else {
    e = OpenRegular(dir_fd, leaf.c_str(), O_RDWR, handle);
  }
  if (owned) ::close(dir_fd);
  return e;
}

Error LinuxServices::Create(const char* path, int& handle) {
  CheckBreak();
  int dir_fd;
  bool owned;
  std::string leaf;
  Error e = ResolveParent(path, dir_fd, owned, leaf, true);
  if (e) return e;
  struct stat st;
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || ReadOnly(dir_fd, leaf.c_str(), st))) {
    e = kAccessDenied;
  } else {
    // Cut to zero length only once the descriptor is known to be a regular
    // file of this name alone: whatever took the name's place since the look
    // above, and a file also linked from elsewhere, are left alone.
    e = OpenRegular(dir_fd, leaf.c_str(), O_RDWR | O_CREAT, handle);
    if (!e) {
      struct stat opened;
      if (::fstat(handle, &opened) != 0 || opened.st_nlink != 1) {
        e = kAccessDenied;
      } else if (::ftruncate(handle, 0) != 0) {
        e = DosErrorFromErrno(errno);
      }
      if (e) {
        ::close(handle);
        handle = -1;
      }
    }
  }
  if (owned) ::close(dir_fd);
  return e;
}

Error LinuxServices::Close(int handle) {
  CheckBreak();
  if (handle <= 2) return kInvalidHandle;
  return ::close(handle) == 0 ? kOk : DosErrorFromErrno(errno);
}

std::string LinuxServices::Environment(const char* name) {
  std::string wanted(name);
  for (auto& c : wanted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    if (static_cast<std::size_t>(eq - *e) == wanted.size() &&
        std::strncmp(*e, wanted.c_str(), wanted.size()) == 0)
      return eq + 1;
  }
  return "";
}

std::string LinuxServices::ProgramPath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0 || root_path_.empty()) return "";
  std::string host(buf.data(), static_cast<std::size_t>(n));
  std::string below;
  if (root_path_ == "/") {
    below = host.substr(1);
  } else if (host.compare(0, root_path_.size(), root_path_) == 0 &&
             host.size() > root_path_.size() && host[root_path_.size()] == '/') {
    below = host.substr(root_path_.size() + 1);
  } else {
    return "";
  }
  for (auto& c : below)
    if (c == '/') c = '\\';
  std::string dos = "C:\\" + below;
  std::size_t base = dos.rfind('\\');
  if (dos.find('.', base) == std::string::npos) dos += ".EXE";
  return dos;
}

std::string LinuxServices::CommandTail() { return tail_; }

bool LinuxServices::OutputIsTerminal() { return output_is_tty_; }

bool LinuxServices::TerminalIsUtf8() {
  if (!output_is_tty_) return false;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

std::string LinuxServices::StartRefusal() { return refusal_; }

void LinuxServices::WriteErrorLine(const std::string& line) {
  // The line may carry host paths: a terminal shows their control characters as '?'.
  std::string l = line;
  if (::isatty(2) == 1) {
    for (auto& c : l)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  l += '\n';
  WriteAll(2, l.data(), l.size());
}

}  // namespace dos
