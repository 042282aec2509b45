// A small program that makes the calls the fault library wraps, one per
// command-line word pair, and reports on standard error how each ended, so
// the library's own tests can see each fault fire (standard output is kept
// free for the write fault).
//
//   enter NAME    openat(O_DIRECTORY|O_NOFOLLOW) + fchdir
//   chdir NAME    chdir
//   list NAME     open + getdents64 to the end: entries read, how it ended
//   listdot NAME  enter NAME, then list "." (the directory keeps its name)
//   rawlist NAME  the same through syscall(SYS_getdents64)
//   readdir NAME  opendir + readdir
//   unlink NAME   unlinkat(AT_FDCWD, NAME, 0)
//   rmdir NAME    unlinkat(AT_FDCWD, NAME, AT_REMOVEDIR)
//   sync NAME     open NAME for writing, fsync, fdatasync
//   write N       N bytes to standard output, 10 at a time
//   writev N      the same with writev, 10 at a time in two pieces
//   rename NAME   renameat NAME to NAME.new
//   create NAME   open NAME (created), write 10 bytes to it, close it
//   threads N     N threads started one after another, each joined before
//                 the next: how each start ended ("ok" or its error)
//   together N    N threads started to run at once, then joined: how many
//                 started and how the last start ended
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string How(long r) { return r >= 0 ? "ok" : strerrorname_np(errno); }

long ListFd(int fd, bool raw, long* count) {
  char buf[65536];
  *count = 0;
  for (;;) {
    long n = raw ? syscall(SYS_getdents64, fd, buf, sizeof buf)
                 : static_cast<long>(getdents64(fd, buf, sizeof buf));
    if (n <= 0) return n;
    for (long off = 0; off < n;) {
      struct dirent64 d;
      std::memcpy(&d, buf + off, offsetof(struct dirent64, d_name));
      off += d.d_reclen;
      ++*count;
    }
  }
}

void* Idle(void*) { return nullptr; }

// Holds each thread until all have started (or a start failed).
pthread_barrier_t all_started;
void* WaitForAll(void*) {
  pthread_barrier_wait(&all_started);
  return nullptr;
}

std::string StartOneByOne(long n) {
  std::string how;
  for (long i = 0; i < n; ++i) {
    pthread_t t;
    int r = pthread_create(&t, nullptr, Idle, nullptr);
    if (r == 0) pthread_join(t, nullptr);
    how += std::string(i ? " " : "") + (r == 0 ? "ok" : strerrorname_np(r));
  }
  return how;
}

std::string StartTogether(long n) {
  pthread_barrier_init(&all_started, nullptr, static_cast<unsigned>(n + 1));
  pthread_t threads[64];
  long started = 0;
  int r = 0;
  while (started < n && started < 64 &&
         (r = pthread_create(&threads[started], nullptr, WaitForAll, nullptr)) == 0)
    ++started;
  if (started == n) pthread_barrier_wait(&all_started);
  // A start that failed leaves the others waiting: they are not joined.
  if (started == n)
    for (long i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  return std::to_string(started) + " " + (r == 0 ? "ok" : strerrorname_np(r));
}

void Report(const char* cmd, const std::string& result) {
  std::fprintf(stderr, "%s %s\n", cmd, result.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string cmd = argv[i];
    const char* arg = argv[i + 1];
    if (cmd == "enter") {
      int fd = openat(AT_FDCWD, arg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      Report("enter", fd < 0 ? How(fd) : How(fchdir(fd)));
    } else if (cmd == "chdir") {
      Report("chdir", How(chdir(arg)));
    } else if (cmd == "list" || cmd == "rawlist" || cmd == "listdot") {
      int fd = open(arg, O_RDONLY | O_DIRECTORY);
      if (cmd == "listdot" && fd >= 0) {
        int dir = fd;
        fd = fchdir(dir) == 0 ? openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY) : -1;
        close(dir);
      }
      long count = 0;
      long r = fd < 0 ? fd : ListFd(fd, cmd == "rawlist", &count);
      if (cmd == "listdot") cmd = "list";
      Report(cmd.c_str(), std::to_string(count) + " " + How(r));
      if (fd >= 0) close(fd);
    } else if (cmd == "readdir") {
      DIR* d = opendir(arg);
      long count = 0;
      errno = 0;
      while (d != nullptr && readdir(d) != nullptr) ++count;
      Report("readdir", std::to_string(count) + " " + (errno == 0 ? "ok" : strerrorname_np(errno)));
      if (d != nullptr) closedir(d);
    } else if (cmd == "unlink" || cmd == "rmdir") {
      Report(cmd.c_str(), How(unlinkat(AT_FDCWD, arg, cmd == "rmdir" ? AT_REMOVEDIR : 0)));
    } else if (cmd == "sync") {
      int fd = open(arg, O_WRONLY);
      Report("fsync", How(fd < 0 ? fd : fsync(fd)));
      Report("fdatasync", How(fd < 0 ? fd : fdatasync(fd)));
      if (fd >= 0) close(fd);
    } else if (cmd == "write" || cmd == "writev") {
      long want = std::atol(arg), total = 0, r = 0;
      static const char kTen[] = "0123456789";
      while (total < want) {
        if (cmd == "write") {
          r = write(1, kTen, 10);
        } else {
          struct iovec iov[2] = {{const_cast<char*>(kTen), 4}, {const_cast<char*>(kTen + 4), 6}};
          r = writev(1, iov, 2);
        }
        if (r <= 0) break;
        total += r;
      }
      Report(cmd.c_str(), std::to_string(total) + " " + How(r));
    } else if (cmd == "rename") {
      const std::string to = std::string(arg) + ".new";
      Report("rename", How(renameat(AT_FDCWD, arg, AT_FDCWD, to.c_str())));
    } else if (cmd == "create") {
      int fd = open(arg, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      long r = fd < 0 ? fd : write(fd, "0123456789", 10);
      if (fd >= 0) close(fd);
      Report("create", How(r));
    } else if (cmd == "threads") {
      Report("threads", StartOneByOne(std::atol(arg)));
    } else if (cmd == "together") {
      Report("together", StartTogether(std::atol(arg)));
    }
  }
  return 0;
}
