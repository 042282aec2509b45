// LD_PRELOAD library that injects file-system faults into a program under
// test: wrappers over the glibc entry points (looked up with
// dlsym(RTLD_NEXT)) that either pass a call through or make it fail, or
// change the tree at the worst moment, as the variables in faults.h say.
//
// The wrappers must work before any C++ static constructor of this library
// has run, and must not recurse into themselves: state is plain data, set
// up on first use, and the library's own file operations go straight to
// the real functions.
#include "faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- the real functions --------------------------------------------------

template <typename F>
F Real(F& slot, const char* name) {
  // Looked up at the first use and then kept in the slot. RTLD_NEXT searches after this library,
  // so the result is not the wrapper itself.
  if (slot == nullptr) slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return slot;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using OpendirFn = DIR* (*)(const char*);
using PathFn = int (*)(const char*);
using FdFn = int (*)(int);
using UnlinkatFn = int (*)(int, const char*, int);
using GetdentsFn = ssize_t (*)(int, void*, size_t);
using SyscallFn = long (*)(long, ...);
using ReaddirFn = struct dirent* (*)(DIR*);
using Readdir64Fn = struct dirent64* (*)(DIR*);
using ClosedirFn = int (*)(DIR*);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using StartFn = void* (*)(void*);
using ExitFn = void (*)(int);
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, StartFn, void*);

OpenFn real_open, real_open64;
OpenatFn real_openat, real_openat64;
OpendirFn real_opendir;
PathFn real_chdir, real_unlink, real_rmdir, real_remove;
FdFn real_fchdir, real_close;
UnlinkatFn real_unlinkat;
GetdentsFn real_getdents64;
SyscallFn real_syscall;
ReaddirFn real_readdir;
Readdir64Fn real_readdir64;
ClosedirFn real_closedir;
WriteFn real_write;
WritevFn real_writev;
PthreadCreateFn real_pthread_create;
ExitFn real__exit, real__Exit;
RenameFn real_rename;
RenameatFn real_renameat;
Renameat2Fn real_renameat2;

// ---- configuration -------------------------------------------------------

constexpr int kMaxFd = 4096;

struct Config {
  bool loaded = false;
  const char* log = nullptr;
  const char* swap_name = nullptr;
  const char* swap_link = nullptr;
  const char* swap_park = nullptr;
  const char* move_name = nullptr;
  const char* move_to = nullptr;
  int unlink_errno = 0;
  const char* unlink_name = nullptr;
  int rmdir_errno = 0;
  const char* rmdir_name = nullptr;
  const char* getdents_name = nullptr;
  long getdents_keep = 2;
  int getdents_errno = 0;
  int write_fd = 1;
  long write_after = -1;
  int write_errno = 0;
  long thread_refuse_from = 0;    // the first call refused (0: none)
  bool thread_refuse_on = false;  // and every later one too
  bool count_threads = false;
  int signal = 0;
  long signal_at = 0;
  int signal_on = 0;  // a CallKind, or kAnyCall
  const char* signal_name = nullptr;
  bool count_calls = false;
};

// The calls that the self-sent signal counts.
enum CallKind {
  kRemovalCall = 1,
  kCloseCall = 2,
  kOtherCall = 4,
  kRenameCall = 8,
  kWriteCall = 16,
  kAnyCall = 31
};

struct State {
  bool swapped = false;
  bool moved = false;
  int move_fd = -1;      // descriptor opened by the name to move
  int move_parent = -1;  // its parent, kept open for the rename
  char move_path[4096] = {};
  char fd_name[kMaxFd][256] = {};  // the directory name each descriptor was opened by
  char cwd_name[256] = {};         // the same for the current directory
  bool dir_match[kMaxFd] = {};     // descriptor reads the faulty directory
  long dir_seen[kMaxFd] = {};      // entries it has handed out
  bool dir_failed[kMaxFd] = {};    // the failure has started
  long written = 0;
  bool write_failed = false;
  // Updated by every thread: only through the __atomic builtins.
  long thread_calls = 0;  // pthread_create calls so far
  long live_threads = 1;  // the first thread and those still in their routine
  long peak_threads = 1;  // the most at once
  long signal_calls = 0;  // calls of the kind the signal counts
};

Config cfg;
State st;

// ---- a mount over a directory, and flushes that fail -----------------------

using MountFn = int (*)(const char*, const char*, const char*, unsigned long, const void*);
MountFn real_mount;
FdFn real_fsync, real_fdatasync;

struct MountAndFlush {
  bool loaded = false;
  const char* mount_name = nullptr;
  const char* mount_source = nullptr;
  bool mounted = false;  // the mount was tried: it happens once
  int fsync_errno = 0;
  bool fsync_logged = false;
};
MountAndFlush mf;

const MountAndFlush& MountAndFlushConfig();

// A variable set to the empty string counts as not set.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Accepts a name from the table or a plain number: "EIO" and "5" are both usable. A name outside
// the table has no digits, so atoi gives 0, which the callers read as no errno chosen.
int ErrnoOf(const char* name) {
  if (name == nullptr) return 0;
  static const struct {
    const char* name;
    int value;
  } kTable[] = {
      {"EIO", EIO},         {"EROFS", EROFS}, {"ENOSPC", ENOSPC},
      {"EPIPE", EPIPE},     {"EPERM", EPERM}, {"EACCES", EACCES},
      {"ENOENT", ENOENT},   {"EBUSY", EBUSY}, {"ENOTEMPTY", ENOTEMPTY},
      {"EDQUOT", EDQUOT},   {"EFBIG", EFBIG}, {"ENOMEDIUM", ENOMEDIUM},
      {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP}, {"EINVAL", EINVAL},
  };
  for (const auto& e : kTable)
    if (std::strcmp(e.name, name) == 0) return e.value;
  return std::atoi(name);
}

long NumberOf(const char* text, long fallback) {
  return text == nullptr ? fallback : std::atol(text);
}

int SignalOf(const char* name) {
  if (name == nullptr) return 0;
  static const struct {
    const char* name;
    int value;
  } kTable[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"INT", SIGINT}};
  for (const auto& e : kTable)
    if (std::strcmp(e.name, name) == 0) return e.value;
  return std::atoi(name);
}

int CallKindOf(const char* name) {
  if (name == nullptr || std::strcmp(name, "removal") == 0) return kRemovalCall;
  if (std::strcmp(name, "close") == 0) return kCloseCall;
  if (std::strcmp(name, "rename") == 0) return kRenameCall;
  if (std::strcmp(name, "write") == 0) return kWriteCall;
  return kAnyCall;
}

// "N" refuses the Nth call, "N+" that one and every later, "all" every one.
void ReadThreadRefusal(const char* text, Config& c) {
  if (text == nullptr) return;
  if (std::strcmp(text, "all") == 0) {
    c.thread_refuse_from = 1;
    c.thread_refuse_on = true;
    return;
  }
  c.thread_refuse_from = std::atol(text);
  c.thread_refuse_on = text[std::strlen(text) - 1] == '+';
}

const Config& Cfg() {
  if (!cfg.loaded) {
    cfg.loaded = true;
    cfg.log = Env(faults::kLog);
    cfg.swap_name = Env(faults::kSwapName);
    cfg.swap_link = Env(faults::kSwapLink);
    cfg.swap_park = Env(faults::kSwapPark);
    cfg.move_name = Env(faults::kMoveName);
    cfg.move_to = Env(faults::kMoveTo);
    cfg.unlink_errno = ErrnoOf(Env(faults::kUnlinkErrno));
    cfg.unlink_name = Env(faults::kUnlinkName);
    cfg.rmdir_errno = ErrnoOf(Env(faults::kRmdirErrno));
    cfg.rmdir_name = Env(faults::kRmdirName);
    cfg.getdents_name = Env(faults::kGetdentsName);
    cfg.getdents_keep = NumberOf(Env(faults::kGetdentsKeep), 2);
    cfg.getdents_errno = ErrnoOf(Env(faults::kGetdentsErrno));
    cfg.write_fd = static_cast<int>(NumberOf(Env(faults::kWriteFd), 1));
    cfg.write_after = NumberOf(Env(faults::kWriteAfter), -1);
    cfg.write_errno = ErrnoOf(Env(faults::kWriteErrno));
    ReadThreadRefusal(Env(faults::kThreadRefuse), cfg);
    cfg.count_threads = Env(faults::kCountThreads) != nullptr;
    cfg.signal = SignalOf(Env(faults::kSignal));
    cfg.signal_at = NumberOf(Env(faults::kSignalAt), 0);
    cfg.signal_on = CallKindOf(Env(faults::kSignalOn));
    cfg.signal_name = Env(faults::kSignalName);
    cfg.count_calls = Env(faults::kCountCalls) != nullptr;
  }
  return cfg;
}

const MountAndFlush& MountAndFlushConfig() {
  if (!mf.loaded) {
    mf.loaded = true;
    mf.mount_name = Env(faults::kMountName);
    mf.mount_source = Env(faults::kMountSource);
    mf.fsync_errno = ErrnoOf(Env(faults::kFsyncErrno));
  }
  return mf;
}

// ---- helpers -------------------------------------------------------------

// The last component of a path ("A" for "x/A", "A/" and "A").
const char* BaseName(const char* path, char (&buf)[256]) {
  // For "x/A/" the length drops from 4 to 3 and the start moves back to 2, giving "A". The length
  // never goes below 1 for the sake of "/", which yields an empty name.
  std::size_t len = std::strlen(path);
  while (len > 1 && path[len - 1] == '/') --len;
  std::size_t start = len;
  while (start > 0 && path[start - 1] != '/') --start;
  std::size_t n = len - start;
  // Longer names are cut to 255 bytes, the longest file name Linux allows.
  if (n >= sizeof buf) n = sizeof buf - 1;
  std::memcpy(buf, path + start, n);
  buf[n] = '\0';
  return buf;
}

bool NameIs(const char* path, const char* name) {
  // Only the last component counts, so a fault set for "A" applies to any A in the tree. A null on
  // either side matches nothing.
  if (path == nullptr || name == nullptr) return false;
  char buf[256];
  return std::strcmp(BaseName(path, buf), name) == 0;
}

void Log(const char* what, const char* detail) {
  if (Cfg().log == nullptr) return;
  // Uses the real functions throughout, so logging neither meets a fault nor is recorded in the
  // tables. Opening the file anew for each line leaves nothing buffered if the program ends
  // abruptly. This may change errno, so wrappers that report a failure set it after logging.
  int fd = Real(real_open, "open")(Cfg().log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[600];
  int n = std::snprintf(line, sizeof line, "%s %s\n", what, detail != nullptr ? detail : "");
  if (n > 0) {
    // snprintf returns the length it wanted, not what fitted: a line of 700 is written as the 599
    // characters that are in the buffer.
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    ssize_t ignored = Real(real_write, "write")(fd, line, len);
    (void)ignored;
  }
  Real(real_close, "close")(fd);
}

// One call of `kind` on `name` (a path, or the name a descriptor was
// opened by; may be null): at the chosen one, the process signals itself.
void Tick(int kind, const char* name) {
  const Config& c = Cfg();
  if ((c.signal == 0 && !c.count_calls) || (c.signal_on & kind) == 0) return;
  if (c.signal_name != nullptr && !NameIs(name, c.signal_name)) return;
  if (__atomic_add_fetch(&st.signal_calls, 1, __ATOMIC_SEQ_CST) != c.signal_at || c.signal == 0)
    return;
  const char* what = kind == kRemovalCall  ? "removal"
                     : kind == kCloseCall  ? "close"
                     : kind == kRenameCall ? "rename"
                     : kind == kWriteCall  ? "write"
                                           : "call";
  char detail[80];
  std::snprintf(detail, sizeof detail, "%s at %s %ld", sigabbrev_np(c.signal), what, c.signal_at);
  Log("signal", detail);
  kill(getpid(), c.signal);
}

// At the process's end (exit, _exit or _Exit): how many calls Tick counted.
bool calls_logged = false;
__attribute__((destructor)) void LogCalls() {
  if (!Cfg().count_calls || calls_logged) return;
  calls_logged = true;
  char detail[24];
  std::snprintf(detail, sizeof detail, "%ld", __atomic_load_n(&st.signal_calls, __ATOMIC_SEQ_CST));
  Log("calls", detail);
}

// The name descriptor `fd` was opened by, for Tick.
const char* FdName(int fd) { return fd >= 0 && fd < kMaxFd ? st.fd_name[fd] : nullptr; }

const char* ErrnoName(int e) {
  switch (e) {
    case EIO: return "EIO";
    case EROFS: return "EROFS";
    case ENOSPC: return "ENOSPC";
    case EPIPE: return "EPIPE";
    // Affects just the log text: an injected ENOENT, for example, fails with its proper number but
    // is logged as "errno".
    default: return "errno";
  }
}

// Before a call opens or enters `path` relative to `dirfd`: the swap.
void BeforeOpen(int dirfd, const char* path) {
  const Config& c = Cfg();
  if (st.swapped || c.swap_name == nullptr || !NameIs(path, c.swap_name)) return;
  // Set before the attempt, so a swap that fails is not tried again at the next open.
  st.swapped = true;
  // The entry is moved aside first to free its name for the link. The real call that follows then
  // meets the link, as if the tree had changed between the program's check and its open.
  if (c.swap_park != nullptr && renameat(dirfd, path, AT_FDCWD, c.swap_park) != 0) {
    Log("swap-failed", path);
    return;
  }
  if (symlinkat(c.swap_link != nullptr ? c.swap_link : "/", dirfd, path) != 0) {
    Log("swap-failed", path);
    return;
  }
  Log("swap", path);
}

// Before a call opens `path` relative to `dirfd` with `flags`: the mount
// over it, when it is the directory to mount on and is opened to be read.
void BeforeDirectoryOpen(int dirfd, const char* path, int flags) {
  const MountAndFlush& m = MountAndFlushConfig();
  if (mf.mounted || m.mount_name == nullptr || (flags & O_DIRECTORY) == 0 ||
      (flags & O_PATH) != 0 || !NameIs(path, m.mount_name))
    return;
  mf.mounted = true;
  char target[4200];
  if (dirfd == AT_FDCWD || path[0] == '/')
    std::snprintf(target, sizeof target, "%s", path);
  else
    std::snprintf(target, sizeof target, "/proc/self/fd/%d/%s", dirfd, path);
  auto do_mount = Real(real_mount, "mount");
  const int rc = m.mount_source != nullptr
                     ? do_mount(m.mount_source, target, nullptr, MS_BIND, nullptr)
                     : do_mount("tmpfs", target, "tmpfs", 0, "size=64k,mode=0755");
  if (rc == 0) {
    Log("mount", path);
  } else {
    char detail[400];
    std::snprintf(detail, sizeof detail, "%s %s", path, std::strerror(errno));
    Log("mount-failed", detail);
  }
}

// A flush of a file to its disk: 0 to let it go on, else the errno it fails with.
int FailedFlush() {
  const MountAndFlush& m = MountAndFlushConfig();
  if (m.fsync_errno == 0) return 0;
  if (!mf.fsync_logged) Log("fsync", ErrnoName(m.fsync_errno));
  mf.fsync_logged = true;
  return m.fsync_errno;
}

// The name of the directory that `path` relative to `dirfd` opens: its
// last component, or for "." the name that `dirfd` (or the current
// directory) was reached by, so that a directory read through a fresh
// descriptor of "." is still known by its name.
void NameOf(int dirfd, const char* path, char (&name)[256]) {
  // AT_FDCWD is negative, so it misses the descriptor table and goes on to the directory name kept
  // by chdir and fchdir. While that is still empty, getcwd supplies the name.
  if (std::strcmp(path, ".") != 0 && std::strcmp(path, "") != 0) {
    BaseName(path, name);
  } else if (dirfd >= 0 && dirfd < kMaxFd) {
    std::memcpy(name, st.fd_name[dirfd], sizeof name);
  } else if (st.cwd_name[0] != '\0') {
    std::memcpy(name, st.cwd_name, sizeof name);
  } else {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
      BaseName(cwd, name);
    else
      name[0] = '\0';
  }
}

// After a call opened `path` relative to `dirfd` and got `fd`.
void AfterOpen(int dirfd, const char* path, int fd) {
  // A failed open leaves here at once, which also keeps its errno for the caller.
  if (fd < 0 || fd >= kMaxFd) return;
  const Config& c = Cfg();
  NameOf(dirfd, path, st.fd_name[fd]);
  st.dir_match[fd] =
      c.getdents_name != nullptr && std::strcmp(st.fd_name[fd], c.getdents_name) == 0;
  // Descriptor numbers are reused, so the counts of an earlier directory must not carry over.
  st.dir_seen[fd] = 0;
  st.dir_failed[fd] = false;
  if (!st.moved && st.move_fd < 0 && c.move_name != nullptr && NameIs(path, c.move_name)) {
    st.move_fd = fd;
    // The program may close its own parent descriptor before it enters the directory, so a
    // separate one is kept. Asking for a number from 2048 up keeps the duplicate away from the low
    // numbers the program is given.
    st.move_parent = dirfd == AT_FDCWD
                         ? Real(real_open, "open")(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                         : fcntl(dirfd, F_DUPFD_CLOEXEC, kMaxFd / 2);
    std::snprintf(st.move_path, sizeof st.move_path, "%s", path);
  }
}

void ForgetFd(int fd) {
  if (fd < 0 || fd >= kMaxFd) return;
  st.dir_match[fd] = false;
  st.fd_name[fd][0] = '\0';
  // Without this, a later file given the same number would be taken for the directory to move.
  if (fd == st.move_fd) st.move_fd = -1;
}

// The process now stands in the directory to move: move it away.
void MoveAway() {
  if (st.moved) return;
  st.moved = true;
  // The old path is resolved against the kept parent, because the current directory is now the one
  // being moved. For the same reason move_to has to be absolute.
  if (renameat(st.move_parent, st.move_path, AT_FDCWD, Cfg().move_to) == 0)
    Log("move", st.move_path);
  else
    Log("move-failed", st.move_path);
}

int FailedRemoval(bool dir, const char* path) {
  Tick(kRemovalCall, path);
  const Config& c = Cfg();
  int e = dir ? c.rmdir_errno : c.unlink_errno;
  const char* only = dir ? c.rmdir_name : c.unlink_name;
  if (e == 0 || (only != nullptr && !NameIs(path, only))) return 0;
  char detail[400];
  std::snprintf(detail, sizeof detail, "%s %s", ErrnoName(e), path);
  Log(dir ? "rmdir" : "unlink", detail);
  return e;
}

// getdents64 on a watched descriptor: hand out at most the entries left
// before the failure, then fail.
ssize_t Getdents(int fd, void* buf, size_t len, ssize_t (*read_entries)(int, void*, size_t)) {
  Tick(kOtherCall, FdName(fd));
  if (fd < 0 || fd >= kMaxFd || !st.dir_match[fd]) return read_entries(fd, buf, len);
  const Config& c = Cfg();
  long left = c.getdents_keep - st.dir_seen[fd];
  if (st.dir_failed[fd] || left <= 0) {
    if (!st.dir_failed[fd]) Log("getdents", ErrnoName(c.getdents_errno));
    st.dir_failed[fd] = true;
    errno = c.getdents_errno != 0 ? c.getdents_errno : EIO;
    return -1;
  }
  ssize_t n = read_entries(fd, buf, len);
  if (n <= 0) return n;
  char* base = static_cast<char*>(buf);
  ssize_t off = 0;
  while (off < n && left > 0) {
    struct dirent64 d;
    std::memcpy(&d, base + off, offsetof(struct dirent64, d_name));
    off += d.d_reclen;
    --left;
    ++st.dir_seen[fd];
  }
  return off;
}

ssize_t RealGetdents(int fd, void* buf, size_t len) {
  return Real(real_getdents64, "getdents64")(fd, buf, len);
}

ssize_t RawGetdents(int fd, void* buf, size_t len) {
  // Keeps to the route the program chose, through the real syscall and not the wrapper below,
  // which would come back here.
  return Real(real_syscall, "syscall")(SYS_getdents64, fd, buf, len);
}

// A write to the watched descriptor may pass `n` bytes at most; -1 when it
// must fail at once.
long WriteRoom(int fd, size_t n) {
  const Config& c = Cfg();
  if (fd != c.write_fd || c.write_after < 0) return static_cast<long>(n);
  if (st.write_failed) return -1;
  // With write_after 10 and 8 bytes written, a write of 5 gets room for 2 and later ones get -1,
  // like a disk that fills up midway. A write that ends exactly at 10 still passes whole. The
  // wrappers add to written after the real call.
  long room = c.write_after - st.written;
  if (room >= static_cast<long>(n)) return static_cast<long>(n);
  st.write_failed = true;
  char detail[64];
  std::snprintf(detail, sizeof detail, "%s after %ld", ErrnoName(c.write_errno), c.write_after);
  Log("write", detail);
  return room > 0 ? room : -1;
}

int WriteErrno() { return Cfg().write_errno != 0 ? Cfg().write_errno : EIO; }

bool RefusesThread(long call) {
  const Config& c = Cfg();
  if (c.thread_refuse_from <= 0) return false;
  return call == c.thread_refuse_from || (c.thread_refuse_on && call > c.thread_refuse_from);
}

// A thread counted from just before it is started until its start routine
// returns (or it unwinds through pthread_exit).
struct CountedStart {
  StartFn fn;
  void* arg;
};

struct LiveThread {
  ~LiveThread() { __atomic_sub_fetch(&st.live_threads, 1, __ATOMIC_SEQ_CST); }
};

void* RunCounted(void* p) {
  CountedStart start = *static_cast<CountedStart*>(p);
  std::free(p);
  LiveThread live;
  return start.fn(start.arg);
}

// One more thread: logs the count when it is a new peak.
void CountThreadIn() {
  long now = __atomic_add_fetch(&st.live_threads, 1, __ATOMIC_SEQ_CST);
  long peak = __atomic_load_n(&st.peak_threads, __ATOMIC_SEQ_CST);
  while (now > peak) {
    if (__atomic_compare_exchange_n(&st.peak_threads, &peak, now, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      char detail[24];
      std::snprintf(detail, sizeof detail, "%ld", now);
      Log("threads", detail);
      return;
    }
  }
}

int ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
}

}  // namespace

// ---- the wrappers --------------------------------------------------------

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  Tick(kOtherCall, path);
  BeforeOpen(AT_FDCWD, path);
  BeforeDirectoryOpen(AT_FDCWD, path, flags);
  int fd = Real(real_open, "open")(path, flags, mode);
  AfterOpen(AT_FDCWD, path, fd);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  Tick(kOtherCall, path);
  BeforeOpen(AT_FDCWD, path);
  BeforeDirectoryOpen(AT_FDCWD, path, flags);
  int fd = Real(real_open64, "open64")(path, flags, mode);
  AfterOpen(AT_FDCWD, path, fd);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  Tick(kOtherCall, path);
  BeforeOpen(dirfd, path);
  BeforeDirectoryOpen(dirfd, path, flags);
  int fd = Real(real_openat, "openat")(dirfd, path, flags, mode);
  AfterOpen(dirfd, path, fd);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  Tick(kOtherCall, path);
  BeforeOpen(dirfd, path);
  BeforeDirectoryOpen(dirfd, path, flags);
  int fd = Real(real_openat64, "openat64")(dirfd, path, flags, mode);
  AfterOpen(dirfd, path, fd);
  return fd;
}

DIR* opendir(const char* path) {
  Tick(kOtherCall, path);
  BeforeOpen(AT_FDCWD, path);
  DIR* d = Real(real_opendir, "opendir")(path);
  if (d != nullptr) AfterOpen(AT_FDCWD, path, dirfd(d));
  return d;
}

int close(int fd) {
  Tick(kCloseCall, FdName(fd));
  ForgetFd(fd);
  return Real(real_close, "close")(fd);
}

int closedir(DIR* d) {
  Tick(kCloseCall, FdName(dirfd(d)));
  ForgetFd(dirfd(d));
  return Real(real_closedir, "closedir")(d);
}

int chdir(const char* path) noexcept {
  Tick(kOtherCall, path);
  BeforeOpen(AT_FDCWD, path);
  const Config& c = Cfg();
  bool watch = !st.moved && c.move_name != nullptr && NameIs(path, c.move_name);
  if (watch) {
    st.move_parent = Real(real_open, "open")(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::snprintf(st.move_path, sizeof st.move_path, "%s", path);
  }
  int r = Real(real_chdir, "chdir")(path);
  if (r == 0) NameOf(AT_FDCWD, path, st.cwd_name);
  if (r == 0 && watch) MoveAway();
  return r;
}

int fchdir(int fd) noexcept {
  Tick(kOtherCall, FdName(fd));
  int r = Real(real_fchdir, "fchdir")(fd);
  if (r == 0 && fd >= 0 && fd < kMaxFd)
    std::memcpy(st.cwd_name, st.fd_name[fd], sizeof st.cwd_name);
  if (r == 0 && fd >= 0 && fd == st.move_fd) MoveAway();
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  // With AT_REMOVEDIR the call removes a directory, so the rmdir settings decide and not the
  // unlink ones.
  if (int e = FailedRemoval((flags & AT_REMOVEDIR) != 0, path); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_unlinkat, "unlinkat")(dirfd, path, flags);
}

int unlink(const char* path) noexcept {
  if (int e = FailedRemoval(false, path); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_unlink, "unlink")(path);
}

int rmdir(const char* path) noexcept {
  if (int e = FailedRemoval(true, path); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_rmdir, "rmdir")(path);
}

int remove(const char* path) noexcept {
  struct stat sb;
  // The kind is found out here to choose the settings. lstat does not follow links, so a link to a
  // directory counts as a file, as it does for the real remove.
  bool dir = lstat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
  if (int e = FailedRemoval(dir, path); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_remove, "remove")(path);
}

ssize_t getdents64(int fd, void* buf, size_t len) noexcept {
  return Getdents(fd, buf, len, RealGetdents);
}

long syscall(long number, ...) noexcept {
  va_list ap;
  va_start(ap, number);
  long a[6];
  // Linux system calls take six arguments at most, so six slots serve any number.
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_getdents64)
    return Getdents(static_cast<int>(a[0]), reinterpret_cast<void*>(a[1]),
                    static_cast<size_t>(a[2]), RawGetdents);
  // This and getdents64 are the numbers looked at here; an openat made through syscall goes
  // through without being recorded.
  if (number == SYS_unlinkat) {
    if (int e = FailedRemoval((a[2] & AT_REMOVEDIR) != 0, reinterpret_cast<const char*>(a[1]));
        e != 0) {
      errno = e;
      return -1;
    }
  }
  return Real(real_syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

struct dirent* readdir(DIR* d) {
  Tick(kOtherCall, FdName(dirfd(d)));
  int fd = dirfd(d);
  if (fd >= 0 && fd < kMaxFd && st.dir_match[fd]) {
    if (st.dir_failed[fd] || st.dir_seen[fd] >= Cfg().getdents_keep) {
      if (!st.dir_failed[fd]) Log("readdir", ErrnoName(Cfg().getdents_errno));
      st.dir_failed[fd] = true;
      errno = Cfg().getdents_errno != 0 ? Cfg().getdents_errno : EIO;
      return nullptr;
    }
    ++st.dir_seen[fd];
  }
  return Real(real_readdir, "readdir")(d);
}

struct dirent64* readdir64(DIR* d) {
  Tick(kOtherCall, FdName(dirfd(d)));
  int fd = dirfd(d);
  if (fd >= 0 && fd < kMaxFd && st.dir_match[fd]) {
    if (st.dir_failed[fd] || st.dir_seen[fd] >= Cfg().getdents_keep) {
      if (!st.dir_failed[fd]) Log("readdir", ErrnoName(Cfg().getdents_errno));
      st.dir_failed[fd] = true;
      errno = Cfg().getdents_errno != 0 ? Cfg().getdents_errno : EIO;
      return nullptr;
    }
    ++st.dir_seen[fd];
  }
  return Real(real_readdir64, "readdir64")(d);
}

ssize_t write(int fd, const void* buf, size_t n) {
  Tick(kWriteCall, FdName(fd));
  long room = WriteRoom(fd, n);
  if (room < 0) {
    errno = WriteErrno();
    return -1;
  }
  ssize_t r = Real(real_write, "write")(fd, buf, static_cast<size_t>(room));
  if (r > 0 && fd == Cfg().write_fd) st.written += r;
  return r;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  Tick(kWriteCall, FdName(fd));
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  long room = WriteRoom(fd, total);
  if (room < 0) {
    errno = WriteErrno();
    return -1;
  }
  ssize_t r;
  if (static_cast<size_t>(room) == total) {
    r = Real(real_writev, "writev")(fd, iov, count);
  } else {
    // Only the first `room` bytes go out: gather them into one write.
    char part[4096];
    size_t want = static_cast<size_t>(room) < sizeof part ? static_cast<size_t>(room) : sizeof part;
    size_t got = 0;
    for (int i = 0; i < count && got < want; ++i) {
      size_t take = iov[i].iov_len < want - got ? iov[i].iov_len : want - got;
      std::memcpy(part + got, iov[i].iov_base, take);
      got += take;
    }
    r = Real(real_write, "write")(fd, part, got);
  }
  if (r > 0 && fd == Cfg().write_fd) st.written += r;
  return r;
}

void _exit(int code) {
  LogCalls();
  Real(real__exit, "_exit")(code);
  __builtin_unreachable();
}

void _Exit(int code) noexcept {
  LogCalls();
  Real(real__Exit, "_Exit")(code);
  __builtin_unreachable();
}

int rename(const char* from, const char* to) noexcept {
  Tick(kRenameCall, to);
  return Real(real_rename, "rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  Tick(kRenameCall, to);
  return Real(real_renameat, "renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  Tick(kRenameCall, to);
  return Real(real_renameat2, "renameat2")(from_dir, from, to_dir, to, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, StartFn fn, void* arg) {
  long call = __atomic_add_fetch(&st.thread_calls, 1, __ATOMIC_SEQ_CST);
  if (RefusesThread(call)) {
    char detail[24];
    std::snprintf(detail, sizeof detail, "EAGAIN %ld", call);
    Log("pthread_create", detail);
    return EAGAIN;
  }
  if (!Cfg().count_threads)
    return Real(real_pthread_create, "pthread_create")(thread, attr, fn, arg);
  auto* start = static_cast<CountedStart*>(std::malloc(sizeof(CountedStart)));
  if (start == nullptr) return EAGAIN;
  *start = {fn, arg};
  CountThreadIn();
  int r = Real(real_pthread_create, "pthread_create")(thread, attr, RunCounted, start);
  if (r != 0) {
    __atomic_sub_fetch(&st.live_threads, 1, __ATOMIC_SEQ_CST);
    std::free(start);
  }
  return r;
}

int fsync(int fd) {
  if (int e = FailedFlush(); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_fsync, "fsync")(fd);
}

int fdatasync(int fd) {
  if (int e = FailedFlush(); e != 0) {
    errno = e;
    return -1;
  }
  return Real(real_fdatasync, "fdatasync")(fd);
}

}  // extern "C"
