// LD_PRELOAD library that logs which threads remove entries (removers.h):
// wrappers over unlinkat, unlink, rmdir and remove that note the calling
// thread, then pass the call on (dlsym(RTLD_NEXT): to the faults library
// when that is preloaded after this one, else to the C library).
//
// Plain data and system calls only: the wrappers may run before any static
// constructor, on any thread, at once.
#include "removers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMostThreads = 256;
std::atomic<long> g_seen[kMostThreads];  // thread ids, 0 for a free slot
std::atomic<int> g_used{0};

// Notes the calling thread; writes its line the first time.
void Note() {
  const long tid = syscall(SYS_gettid);
  const int used = g_used.load();
  for (int i = 0; i < used && i < kMostThreads; ++i)
    if (g_seen[i].load() == tid) return;
  const int slot = g_used.fetch_add(1);
  if (slot >= kMostThreads) return;
  g_seen[slot].store(tid);
  const char* log = std::getenv(removers::kRemoversLog);
  if (log == nullptr || *log == '\0') return;
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0) return;
  const char* line = tid == getpid() ? "first\n" : "other\n";
  (void)!syscall(SYS_write, fd, line, std::strlen(line));
  syscall(SYS_close, fd);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  Note();
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  return next(dirfd, path, flags);
}

int unlink(const char* path) noexcept {
  Note();
  static const auto next = Next<int (*)(const char*)>("unlink");
  return next(path);
}

int rmdir(const char* path) noexcept {
  Note();
  static const auto next = Next<int (*)(const char*)>("rmdir");
  return next(path);
}

int remove(const char* path) noexcept {
  Note();
  static const auto next = Next<int (*)(const char*)>("remove");
  return next(path);
}

}  // extern "C"
