#include "host/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/end_of_run.h"
#include "host/signals_held.h"

namespace host {
namespace {

// Process-wide, so that a signal's ending can find the temporary file.
struct Unfinished {
  int dir_fd = -1;
  int fd = -1;
  char temp[64] = {};  // the temporary name in dir_fd
  std::string name;    // the name it is to take
  int failure = 0;
};
Unfinished g_file;
volatile sig_atomic_t g_pending = 0;  // g_file holds a temporary file on the disk

void Forget() {
  if (g_file.fd >= 0) ::close(g_file.fd);
  if (g_file.dir_fd >= 0) ::close(g_file.dir_fd);
  g_file = Unfinished{};
}

// Removes the temporary file and forgets it; `e` is passed back.
int Discard(int e) {
  SignalsHeld held;
  if (g_pending) ::unlinkat(g_file.dir_fd, g_file.temp, 0);
  g_pending = 0;
  Forget();
  return e;
}

}  // namespace

int BeginWholeFile(int dir_fd, const char* name, int& fd) {
  if (g_file.dir_fd >= 0) return EMFILE;
  AtEnd(DiscardUnfinishedWrite);
  g_file.dir_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
  if (g_file.dir_fd < 0) {
    const int e = errno;
    Forget();
    return e;
  }
  g_file.name = name;
  for (unsigned attempt = 0;; ++attempt) {
    std::snprintf(g_file.temp, sizeof g_file.temp, ".purgdir-%ld-%u.tmp",
                  static_cast<long>(::getpid()), attempt);
    SignalsHeld held;
    const int made = ::openat(g_file.dir_fd, g_file.temp,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made >= 0) {
      g_file.fd = made;
      g_pending = 1;
      break;
    }
    if (errno != EEXIST || attempt >= 100) {
      const int e = errno;
      Forget();
      return e;
    }
  }
  fd = g_file.fd;
  return 0;
}

bool IsWholeFile(int fd) { return fd > 2 && fd == g_file.fd; }

int WriteWholeFile(const char* data, std::size_t count) {
  if (g_file.failure) return g_file.failure;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(g_file.fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      g_file.failure = errno;
      break;
    }
    if (n == 0) {
      g_file.failure = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return g_file.failure;
}

int FinishWholeFile() {
  if (g_file.failure) return Discard(g_file.failure);
  if (::fsync(g_file.fd) != 0) return Discard(errno);
  const int fd = g_file.fd;
  g_file.fd = -1;
  if (::close(fd) != 0) return Discard(errno);
  // The name is checked again right before it is replaced: what took its
  // place since the file was begun (a directory, a file with other names)
  // stays. The rename itself never follows a link at the name.
  struct stat st;
  if (::fstatat(g_file.dir_fd, g_file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink != 1))
    return Discard(EACCES);
  {
    SignalsHeld held;
    if (::renameat(g_file.dir_fd, g_file.temp, g_file.dir_fd, g_file.name.c_str()) != 0)
      return Discard(errno);
    g_pending = 0;
  }
  // The new name on the disk too; the file is in place either way.
  ::fsync(g_file.dir_fd);
  Forget();
  return 0;
}

void DropWholeFile() { Discard(0); }

int WriteFileWhole(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ENOTDIR;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return ENOTDIR;
  int fd = -1;
  int e = BeginWholeFile(dir_fd, path.c_str() + slash + 1, fd);
  ::close(dir_fd);
  if (e) return e;
  e = WriteWholeFile(text.data(), text.size());
  const int finished = FinishWholeFile();
  return e ? e : finished;
}

void DiscardUnfinishedWrite() {
  if (!g_pending) return;
  g_pending = 0;
  ::unlinkat(g_file.dir_fd, g_file.temp, 0);
}

}  // namespace host
