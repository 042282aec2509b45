#include "os2/services/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os2/services/break_held.h"
#include "os2/services/errors.h"

namespace os2::linux_layer {
namespace {

// Process-wide, so that the break handler can find the temporary file.
struct Unfinished {
  int directory = -1;
  int fd = -1;
  char temp[64] = {};  // the temporary name in `directory`
  std::string name;    // the name it is to take
  Error failure = kNoError;
};
Unfinished g_file;
volatile sig_atomic_t g_pending = 0;  // g_file holds a temporary file on the disk

void Forget() {
  if (g_file.fd >= 0) close(g_file.fd);
  if (g_file.directory >= 0) close(g_file.directory);
  g_file = Unfinished{};
}

// Removes the temporary file and forgets it; `rc` is passed back.
Error Discard(Error rc) {
  BreakHeld held;
  if (g_pending) unlinkat(g_file.directory, g_file.temp, 0);
  g_pending = 0;
  Forget();
  return rc;
}

}  // namespace

Error BeginWholeFile(int directory, const char* name, std::uint16_t* handle) {
  if (g_file.directory >= 0) return kErrorTooManyOpenFiles;
  g_file.directory = fcntl(directory, F_DUPFD_CLOEXEC, 3);
  if (g_file.directory < 0) {
    const Error rc = ErrorFromErrno(errno);
    Forget();
    return rc;
  }
  g_file.name = name;
  for (unsigned attempt = 0;; ++attempt) {
    std::snprintf(g_file.temp, sizeof g_file.temp, ".purgdir-%ld-%u.tmp",
                  static_cast<long>(getpid()), attempt);
    BreakHeld held;
    const int fd = openat(g_file.directory, g_file.temp,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      g_file.fd = fd;
      g_pending = 1;
      break;
    }
    if (errno != EEXIST || attempt >= 100) {
      const Error rc = ErrorFromErrno(errno);
      Forget();
      return rc;
    }
  }
  if (g_file.fd > 0xFFFF) return Discard(kErrorTooManyOpenFiles);  // no 16-bit handle for it
  *handle = static_cast<std::uint16_t>(g_file.fd);
  return kNoError;
}

bool IsWholeFile(std::uint16_t handle) { return handle > 2 && handle == g_file.fd; }

Error WriteWholeFile(const char* text, std::size_t length) {
  if (g_file.failure) return g_file.failure;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(g_file.fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      g_file.failure = ErrorFromErrno(errno);
      break;
    }
    if (n == 0) {
      g_file.failure = kErrorDiskFull;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return g_file.failure;
}

Error FinishWholeFile() {
  if (g_file.failure) return Discard(g_file.failure);
  if (fsync(g_file.fd) != 0) return Discard(ErrorFromErrno(errno));
  const int fd = g_file.fd;
  g_file.fd = -1;
  if (close(fd) != 0) return Discard(ErrorFromErrno(errno));
  // The name is checked again right before it is replaced: what took its
  // place since DosOpen looked (a directory, a file with other names)
  // stays. The rename itself never follows a link at the name.
  struct stat st;
  if (fstatat(g_file.directory, g_file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink != 1))
    return Discard(kErrorAccessDenied);
  {
    BreakHeld held;
    if (renameat(g_file.directory, g_file.temp, g_file.directory, g_file.name.c_str()) != 0) {
      const Error rc = ErrorFromErrno(errno);
      return Discard(rc);
    }
    g_pending = 0;
  }
  // The new name on the disk too; the file is in place either way.
  fsync(g_file.directory);
  Forget();
  return kNoError;
}

void DiscardUnfinishedWrite() {
  if (!g_pending) return;
  g_pending = 0;
  unlinkat(g_file.directory, g_file.temp, 0);
}

}  // namespace os2::linux_layer
