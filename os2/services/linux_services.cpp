#include "os2/services/linux_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2/services/attributes.h"
#include "os2/services/errors.h"

namespace os2 {
namespace {

// One read of a directory.
constexpr std::size_t kSearchBuffer = 32768;
// A directory of more entries than this is listed in the order of its
// inode numbers: removing entries in that order visits the inode table in
// sequence instead of jumping about it (as GNU rm does).
constexpr std::size_t kInodeOrderFrom = 10000;
// The most a search holds of its directory's entries at once; a directory
// with more is listed in the host's order, read piece by piece.
constexpr std::size_t kListingLimit = std::size_t{8} << 20;
constexpr std::size_t kMaxSearches = 80;
// Directories kept open above the current one. The walk stops long before
// (its current-directory query holds 63 characters).
constexpr std::size_t kMaxDepth = 128;

// What the break handler and DosExit need to give the terminal back.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  termios saved{};
};
TerminalRestore g_terminal;
SignalHandler g_break_handler = nullptr;

void RestoreTerminal() {
  if (g_terminal.active) {
    tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
    g_terminal.active = 0;
  }
}

void OnSigint(int) {
  if (g_break_handler) g_break_handler();
  RestoreTerminal();
  _exit(3);
}

std::uint16_t LastErrno() { return ErrorFromErrno(errno); }

// A name of an entry of the current directory: no separator of either
// system and no drive colon, so it cannot reach anything but that entry.
bool IsPlainName(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') return false;
  return true;
}

bool HasWildcard(const char* p) { return std::strpbrk(p, "*?") != nullptr; }

// '*' matches any run of characters, '?' any one; "*.*" and "*" match all.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern != '*' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// What the keyboard shows of a typed character: all but control characters
// (TAB excepted).
bool IsEchoed(unsigned char c) { return !IsControl(c) || c == '\t'; }

}  // namespace

LinuxServices::LinuxServices(int argc, char** argv, const char* root_env) {
  signal(SIGPIPE, SIG_IGN);
  command_line_ = argc > 0 ? argv[0] : "";
  command_line_.push_back('\0');
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line_.push_back(' ');
    command_line_ += argv[i];
  }
  command_line_.push_back('\0');
  command_line_.push_back('\0');
  out_tty_ = isatty(1) == 1;
  err_tty_ = isatty(2) == 1;
  searches_.resize(kMaxSearches);

  if (root_env && *root_env) {
    char* real = realpath(root_env, nullptr);
    if (!real) {
      refusal_ = std::string("purgdir-os2: cannot use PURGDIR_ROOT ") + root_env + ": " +
                 std::strerror(errno);
      return;
    }
    root_ = real;
    std::free(real);
  } else {
    root_ = "/";
  }
  if (root_ == "/") root_.clear();

  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    refusal_ = std::string("purgdir-os2: cannot find the current directory: ") +
               std::strerror(errno);
    return;
  }
  std::string here = cwd;
  std::free(cwd);
  if (here == "/") {
    refusal_ = "purgdir-os2: refusing to purge the host's root directory /";
    return;
  }
  if (here != root_ && here.compare(0, root_.size() + 1, root_ + "/") != 0) {
    refusal_ = "purgdir-os2: the current directory " + here + " lies outside the drive root " +
               (root_.empty() ? "/" : root_);
    return;
  }
  cur_fd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (cur_fd_ < 0 || fstat(cur_fd_, &st) < 0) {
    refusal_ = std::string("purgdir-os2: cannot open the current directory: ") +
               std::strerror(errno);
    return;
  }
  cur_dev_ = st.st_dev;
  cur_ino_ = st.st_ino;
  path_ = here.size() > root_.size() ? here.substr(root_.size() + 1) : "";
  for (char& c : path_)
    if (c == '/') c = '\\';
}

LinuxServices::~LinuxServices() {
  for (Search& s : searches_)
    if (s.fd >= 0) close(s.fd);
  for (const Above& a : above_) close(a.fd);
  if (cur_fd_ >= 0) close(cur_fd_);
}

std::string LinuxServices::StartRefusal() { return refusal_; }
std::string LinuxServices::CommandLine() { return command_line_; }

bool LinuxServices::IsTerminal(std::uint16_t handle) {
  return (handle == kStdOut && out_tty_) || (handle == kStdErr && err_tty_);
}

// The record of an entry of search `s` (or of the current directory when
// `s` is null): relative to the process's directory when that is the one
// searched, else through the search's descriptor.
int LinuxServices::ReadRecord(const Search* s, const char* name) {
  char path[PATH_MAX];
  const char* at = name;
  if (s && (s->dev != cur_dev_ || s->ino != cur_ino_)) {
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", s->fd, name);
    at = path;
  }
  unsigned char data[256];
  ssize_t n = lgetxattr(at, kDosAttribName, data, sizeof data);
  if (n < 0) return -1;
  return DecodeDosAttrib(data, static_cast<std::size_t>(n));
}

// Whether the entry `name` of kind `type` (DT_UNKNOWN: not known yet) can
// be one that search `s` returns, by what the directory listing tells.
bool LinuxServices::Listed(const Search& s, const char* name, unsigned char type) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
  // Such a name cannot be written in the drive's paths: it is not listed.
  if (std::strchr(name, '\\') || std::strchr(name, ':')) return false;
  if (type == DT_DIR && !(s.attribute & kAttrDirectory)) return false;
  if (type != DT_DIR && type != DT_UNKNOWN && (s.must_have & kAttrDirectory)) return false;
  return s.all || Matches(s.pattern.c_str(), name);
}

// Reads the directory of a new search into its buffer, keeping only the
// records it may return, and puts a large one in inode order. A directory
// too large to hold is served as far as it was read, then read on; a read
// that fails is reported once what came before it has been served.
void LinuxServices::ReadListing(Search& s) {
  s.len = s.pos = s.next = 0;
  s.eof = false;
  s.pending = kNoError;
  s.order.clear();
  std::size_t entries = 0;
  for (;;) {
    // Room for a few records at least; a small directory fits in the room
    // of one plain read.
    if (s.buf.size() - s.len < kSearchBuffer / 8) {
      if (s.buf.size() >= kListingLimit) return;
      s.buf.resize(std::min(s.buf.size() * 2, kListingLimit));
    }
    ssize_t n = getdents64(s.fd, s.buf.data() + s.len, s.buf.size() - s.len);
    if (n < 0) {
      s.pending = LastErrno();
      return;
    }
    if (n == 0) break;
    // Keep the records that may be returned, each moved down after the last
    // one kept.
    const std::size_t end = s.len + static_cast<std::size_t>(n);
    for (std::size_t at = s.len; at < end;) {
      const auto* d = reinterpret_cast<const dirent64*>(s.buf.data() + at);
      const std::size_t reclen = d->d_reclen;
      ++entries;
      if (Listed(s, d->d_name, d->d_type)) {
        if (s.len != at) std::memmove(s.buf.data() + s.len, d, reclen);
        s.len += reclen;
      }
      at += reclen;
    }
  }
  s.eof = true;
  if (entries <= kInodeOrderFrom) return;
  for (std::size_t at = 0; at < s.len;) {
    const auto* d = reinterpret_cast<const dirent64*>(s.buf.data() + at);
    s.order.emplace_back(d->d_ino, static_cast<std::uint32_t>(at));
    at += d->d_reclen;
  }
  // Ties (hard links) keep the host's order.
  std::sort(s.order.begin(), s.order.end());
}

// The next record of a search's listing; null at its end or when a read
// fails (`rc` says which).
const dirent64* LinuxServices::NextRecord(Search& s, std::uint16_t& rc) {
  if (!s.order.empty()) {
    if (s.next == s.order.size()) {
      rc = kErrorNoMoreFiles;
      return nullptr;
    }
    return reinterpret_cast<const dirent64*>(s.buf.data() + s.order[s.next++].second);
  }
  if (s.pos >= s.len) {
    if (s.pending != kNoError) {
      rc = s.pending;
      s.pending = kNoError;
      return nullptr;
    }
    if (s.eof) {
      rc = kErrorNoMoreFiles;
      return nullptr;
    }
    ssize_t n = getdents64(s.fd, s.buf.data(), kSearchBuffer);
    if (n <= 0) {
      if (n == 0) s.eof = true;
      rc = n == 0 ? kErrorNoMoreFiles : LastErrno();
      return nullptr;
    }
    s.len = static_cast<std::size_t>(n);
    s.pos = 0;
  }
  const auto* d = reinterpret_cast<const dirent64*>(s.buf.data() + s.pos);
  s.pos += d->d_reclen;
  return d;
}

std::uint16_t LinuxServices::NextMatch(Search& s, FindBuf* buf) {
  constexpr unsigned kHiddenSystem = kAttrHidden | kAttrSystem;
  const bool need_record = (s.attribute & kHiddenSystem) != kHiddenSystem;
  for (;;) {
    const char* name;
    bool is_dir;
    bool dot_entry = false;
    unsigned record_bits = 0;
    if (s.dots_left > 0) {
      name = s.dots_left == 2 ? "." : "..";
      --s.dots_left;
      is_dir = true;
      dot_entry = true;
      if (!(s.attribute & kAttrDirectory)) continue;
      if (!s.all && !Matches(s.pattern.c_str(), name)) continue;
    } else {
      std::uint16_t rc = kNoError;
      const dirent64* d = NextRecord(s, rc);
      if (!d) return rc;
      name = d->d_name;
      unsigned char type = d->d_type;
      if (!Listed(s, name, type)) continue;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(s.fd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) continue;  // gone
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        if (!Listed(s, name, type)) continue;
      }
      is_dir = type == DT_DIR;
    }
    if (need_record && !dot_entry) {
      int record = ReadRecord(&s, name);
      if (record > 0) record_bits = static_cast<unsigned>(record) & kHiddenSystem;
      if (record_bits & ~s.attribute) continue;
    }
    buf->attribute = static_cast<std::uint8_t>((is_dir ? kAttrDirectory : 0u) | record_bits);
    buf->date = buf->time = 0;
    buf->size = 0;
    std::size_t len = std::strlen(name);
    if (len >= kNameRoom) len = kNameRoom - 1;
    std::memcpy(buf->name, name, len);
    buf->name[len] = 0;
    return kNoError;
  }
}

std::uint16_t LinuxServices::DosFindFirst(const char* pattern, std::uint16_t* handle,
                                          std::uint8_t attribute, FindBuf* buf) {
  return DosFindFirst2(pattern, handle, attribute, buf);
}

// Of the must-have bits only the directory bit is looked at: a search for
// directories then reads no attribute record of a file.
std::uint16_t LinuxServices::DosFindFirst2(const char* pattern, std::uint16_t* handle,
                                           std::uint16_t request, FindBuf* buf) {
  const auto attribute = static_cast<std::uint8_t>(request & 0xFF);
  if (std::strchr(pattern, '/') || std::strchr(pattern, '\\') || std::strchr(pattern, ':'))
    return kErrorPathNotFound;
  if (!*pattern) return kErrorFileNotFound;
  std::size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].used) ++slot;
  if (slot == searches_.size()) return kErrorNoMoreSearchHandles;
  Search& s = searches_[slot];
  s.fd = openat(cur_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.fd < 0) return LastErrno();
  s.used = true;
  s.dev = cur_dev_;
  s.ino = cur_ino_;
  s.attribute = attribute;
  s.must_have = static_cast<std::uint8_t>(request >> 8);
  s.dots_left = path_.empty() ? 0 : 2;  // the drive root has neither
  s.pattern = pattern;
  s.all = s.pattern == "*" || s.pattern == "*.*";
  s.eof = false;
  s.len = s.pos = s.next = 0;
  s.pending = kNoError;
  s.order.clear();
  if (s.buf.size() < kSearchBuffer) s.buf.resize(kSearchBuffer);
  if (!HasWildcard(pattern)) {
    // One name: look it up instead of reading the whole directory.
    s.dots_left = 0;
    s.eof = true;
    std::uint16_t rc = kErrorNoMoreFiles;
    bool dots = !std::strcmp(pattern, ".") || !std::strcmp(pattern, "..");
    struct stat st;
    if (dots && !path_.empty() && (attribute & kAttrDirectory)) {
      s.dots_left = pattern[1] ? 1 : 2;
      rc = NextMatch(s, buf);
    } else if (!dots && fstatat(s.fd, pattern, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A single-entry listing that the matching loop reads like any other.
      auto* d = reinterpret_cast<dirent64*>(s.buf.data());
      std::size_t n = std::strlen(pattern);
      std::size_t reclen = (offsetof(dirent64, d_name) + n + 1 + 7) & ~std::size_t{7};
      if (reclen <= kSearchBuffer) {
        d->d_reclen = static_cast<unsigned short>(reclen);
        d->d_type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        std::memcpy(d->d_name, pattern, n + 1);
        s.len = reclen;
        rc = NextMatch(s, buf);
      }
    }
    if (rc != kNoError) {
      DosFindClose(static_cast<std::uint16_t>(slot + 1));
      return rc;
    }
    *handle = static_cast<std::uint16_t>(slot + 1);
    return kNoError;
  }
  ReadListing(s);
  std::uint16_t rc = NextMatch(s, buf);
  if (rc != kNoError) {
    DosFindClose(static_cast<std::uint16_t>(slot + 1));
    return rc;
  }
  *handle = static_cast<std::uint16_t>(slot + 1);
  return kNoError;
}

std::uint16_t LinuxServices::DosFindNext(std::uint16_t handle, FindBuf* buf) {
  if (handle == 0 || handle > searches_.size() || !searches_[handle - 1u].used)
    return kErrorInvalidHandle;
  return NextMatch(searches_[handle - 1u], buf);
}

std::uint16_t LinuxServices::DosFindClose(std::uint16_t handle) {
  if (handle == 0 || handle > searches_.size() || !searches_[handle - 1u].used)
    return kErrorInvalidHandle;
  Search& s = searches_[handle - 1u];
  close(s.fd);
  s.fd = -1;
  s.used = false;
  // What a large directory took is given back; a plain read's room is kept.
  if (s.buf.size() > kSearchBuffer) std::vector<char>().swap(s.buf);
  std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(s.order);
  return kNoError;
}

std::uint16_t LinuxServices::DosDelete(const char* name) {
  if (!IsPlainName(name)) return kErrorPathNotFound;
  struct stat st;
  if (fstatat(cur_fd_, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return LastErrno();
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  // The host's permission checks do not bind root: the attributes are
  // enforced here. A symbolic link has all write bits; it goes as a link.
  std::uint8_t attr = EntryAttribute(false, st.st_mode, ReadRecord(nullptr, name));
  if (attr & (kAttrReadOnly | kAttrHidden | kAttrSystem)) return kErrorAccessDenied;
  if (unlinkat(cur_fd_, name, 0) < 0) return LastErrno();
  return kNoError;
}

std::uint16_t LinuxServices::DosChDir(const char* path) {
  if (!std::strcmp(path, "..")) {
    if (above_.empty()) {
      if (path_.empty()) return kErrorPathNotFound;  // the drive root has no parent
      int fd = openat(cur_fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (fd < 0) return LastErrno();
      if (fstat(fd, &st) < 0 || fchdir(fd) < 0) {
        std::uint16_t rc = LastErrno();
        close(fd);
        return rc;
      }
      std::size_t cut = path_.rfind('\\');
      left_name_ = path_.substr(cut == std::string::npos ? 0 : cut + 1);
      path_.resize(cut == std::string::npos ? 0 : cut);
      left_valid_ = true;
      left_dev_ = cur_dev_;
      left_ino_ = cur_ino_;
      close(cur_fd_);
      cur_fd_ = fd;
      cur_dev_ = st.st_dev;
      cur_ino_ = st.st_ino;
      return kNoError;
    }
    // Back to the very directory the walk came down from.
    const Above up = above_.back();
    if (fchdir(up.fd) < 0) return LastErrno();
    left_name_ = path_.substr(up.path_length == 0 ? 0 : up.path_length + 1);
    left_valid_ = true;
    left_dev_ = cur_dev_;
    left_ino_ = cur_ino_;
    close(cur_fd_);
    cur_fd_ = up.fd;
    cur_dev_ = up.dev;
    cur_ino_ = up.ino;
    path_.resize(up.path_length);
    above_.pop_back();
    return kNoError;
  }
  if (!std::strcmp(path, ".")) return kNoError;
  if (!IsPlainName(path)) return kErrorPathNotFound;
  if (above_.size() >= kMaxDepth) return kErrorTooManyOpenFiles;
  // Only a real directory is entered: a symbolic link put in its place is
  // refused (O_NOFOLLOW), and nothing else is opened (O_DIRECTORY,
  // O_NONBLOCK for a FIFO that might have been swapped in).
  int fd = openat(cur_fd_, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  struct stat st;
  if (fstat(fd, &st) < 0 || fchdir(fd) < 0) {
    std::uint16_t rc = LastErrno();
    close(fd);
    return rc;
  }
  above_.push_back({cur_fd_, cur_dev_, cur_ino_, path_.size()});
  cur_fd_ = fd;
  cur_dev_ = st.st_dev;
  cur_ino_ = st.st_ino;
  if (!path_.empty()) path_.push_back('\\');
  path_ += path;
  return kNoError;
}

std::uint16_t LinuxServices::DosRmDir(const char* path) {
  std::string name = path;
  // "C:" names the drive; any other letter before a colon names none.
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') return kErrorInvalidDrive;
    name.erase(0, 2);
  }
  if (name.find(':') != std::string::npos) return kErrorPathNotFound;
  for (char& c : name)
    if (c == '/') c = '\\';
  if (name.find('\\') != std::string::npos) {
    // A full path: only a subdirectory of the current directory is removed.
    if (name[0] != '\\') return kErrorPathNotFound;
    if (name.size() > 1 && name.back() == '\\') name.pop_back();
    std::string below = name.substr(1);
    if (below == path_) return kErrorCurrentDirectory;
    std::size_t cut = below.rfind('\\');
    std::string parent = cut == std::string::npos ? "" : below.substr(0, cut);
    if (parent != path_) return kErrorPathNotFound;
    name = cut == std::string::npos ? below : below.substr(cut + 1);
  }
  if (name == ".") return kErrorCurrentDirectory;
  if (!IsPlainName(name.c_str()) || name == "..") return kErrorPathNotFound;
  if (left_valid_ && name == left_name_) {
    struct stat st;
    if (fstatat(cur_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) return LastErrno();
    if (st.st_dev != left_dev_ || st.st_ino != left_ino_) return kErrorAccessDenied;
  }
  if (unlinkat(cur_fd_, name.c_str(), AT_REMOVEDIR) < 0) return LastErrno();
  if (name == left_name_) left_valid_ = false;
  return kNoError;
}

std::uint16_t LinuxServices::DosQCurDir(std::uint16_t drive, char* buf, std::size_t room) {
  if (drive != 0 && drive != 3) return kErrorInvalidDrive;  // 0 the current drive, 3 C:
  if (path_.size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, path_.c_str(), path_.size() + 1);
  return kNoError;
}

std::uint16_t LinuxServices::DosWrite(std::uint16_t handle, const char* text, std::size_t length) {
  return WriteAll(handle, text, length) ? kNoError : LastErrno();
}

std::uint16_t LinuxServices::KbdOpen() {
  kbd_fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (kbd_fd_ < 0) return kNoError;  // no terminal: standard input is the keyboard
  termios t;
  if (tcgetattr(kbd_fd_, &t) < 0) {
    close(kbd_fd_);
    kbd_fd_ = -1;
    return kNoError;
  }
  // A terminal that goes away while the question waits ends the line read
  // (no answer: refused), rather than the program.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &hangup_before_);
  g_terminal.fd = kbd_fd_;
  g_terminal.saved = t;
  // Read key by key and echo ourselves; Ctrl+C still raises SIGINT. Ctrl+Z
  // is a character of the line (the question skips it like a blank), not
  // the key that suspends the program.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_terminal.active = 1;
  if (tcsetattr(kbd_fd_, TCSANOW, &t) < 0) g_terminal.active = 0;
  return kNoError;
}

std::uint16_t LinuxServices::KbdStringIn(char* buf, std::size_t room, std::size_t* length) {
  std::size_t n = 0;
  *length = 0;
  if (kbd_fd_ < 0) {
    // Standard input, not echoed; a line ends at LF. A last line without
    // one still counts; nothing at all is the end of input.
    for (;;) {
      char c;
      ssize_t r = read(0, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (n == 0) return kErrorGenFailure;
        break;
      }
      if (c == '\n') break;
      if (n < room) buf[n++] = c;
    }
    *length = n;
    return kNoError;
  }
  const unsigned char eof = g_terminal.saved.c_cc[VEOF];
  for (;;) {
    unsigned char c;
    ssize_t r = read(kbd_fd_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kErrorGenFailure;  // the terminal went away
    if (c == '\r' || c == '\n') break;
    if (c == 0x7F || c == 0x08) {
      if (n == 0) continue;
      // One character back, with the continuation bytes of a UTF-8 one;
      // the screen goes back only over what was shown.
      do --n;
      while (n > 0 && (static_cast<unsigned char>(buf[n]) & 0xC0) == 0x80);
      if (IsEchoed(static_cast<unsigned char>(buf[n]))) WriteAll(kbd_fd_, "\b \b", 3);
      continue;
    }
    if (c == eof && n == 0) return kErrorGenFailure;
    if (n >= room) continue;
    buf[n++] = static_cast<char>(c);
    if (IsEchoed(c)) WriteAll(kbd_fd_, reinterpret_cast<const char*>(&c), 1);
  }
  *length = n;
  return kNoError;
}

std::uint16_t LinuxServices::KbdClose() {
  if (kbd_fd_ >= 0) {
    RestoreTerminal();
    sigaction(SIGHUP, &hangup_before_, nullptr);
    close(kbd_fd_);
    kbd_fd_ = -1;
    g_terminal.fd = -1;
  }
  return kNoError;
}

std::uint16_t LinuxServices::DosSetSigHandler(SignalHandler handler) {
  g_break_handler = handler;
  struct sigaction sa{};
  sa.sa_handler = OnSigint;
  sigfillset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) < 0) return LastErrno();
  return kNoError;
}

std::uint16_t LinuxServices::DosOpen(const char* name, std::uint16_t* handle) {
  if (!IsPlainName(name)) return kErrorPathNotFound;
  // Made where the run stands, and only as a plain file of its own: never
  // through a symbolic link, never into a file that is also linked from
  // elsewhere, a pipe or a device (O_NONBLOCK: opening one does not wait).
  int fd = openat(cur_fd_, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return LastErrno();
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) < 0) {
    close(fd);
    return kErrorAccessDenied;
  }
  if (fd > 0xFFFF) {
    close(fd);
    return kErrorTooManyOpenFiles;
  }
  *handle = static_cast<std::uint16_t>(fd);
  return kNoError;
}

std::uint16_t LinuxServices::DosClose(std::uint16_t handle) {
  return close(handle) == 0 ? kNoError : LastErrno();
}

std::uint16_t LinuxServices::DosGetModName(char* buf, std::size_t room) {
  buf[0] = 0;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return LastErrno();
  std::string host(exe, static_cast<std::size_t>(n));
  if (host.compare(0, root_.size() + 1, root_ + "/") != 0) return kErrorFileNotFound;
  std::string dos = "C:\\" + host.substr(root_.size() + 1);
  for (char& c : dos)
    if (c == '/') c = '\\';
  std::size_t last = dos.rfind('\\');
  if (dos.find('.', last) == std::string::npos) dos += ".EXE";
  if (dos.size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, dos.c_str(), dos.size() + 1);
  return kNoError;
}

void LinuxServices::DosExit(std::uint8_t code) {
  RestoreTerminal();
  _exit(code);
}

}  // namespace os2
