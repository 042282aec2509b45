#include "os2/services/lent_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "os2/services/break_held.h"

namespace os2::linux_layer {
namespace {

struct LentMode {
  volatile sig_atomic_t used = 0;
  int fd = -1;  // the directory, held by the slot itself
  mode_t mode = 0;
};
LentMode g_lent[kLentSlots];

// "/proc/self/fd/N" without the C library's formatting, which a signal
// handler may not call.
void ProcPath(int fd, char (&out)[32]) {
  static const char kPrefix[] = "/proc/self/fd/";
  std::size_t n = 0;
  for (; kPrefix[n]; ++n) out[n] = kPrefix[n];
  char digits[12];
  std::size_t d = 0;
  unsigned v = static_cast<unsigned>(fd);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (d) out[n++] = digits[--d];
  out[n] = '\0';
}

void Release(LentMode& slot) {
  ChangeModeOf(slot.fd, slot.mode);
  ::close(slot.fd);
  slot.fd = -1;
  slot.used = 0;
}

}  // namespace

int ChangeModeOf(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return -1;
  // An O_PATH descriptor: the host changes the mode through its /proc name.
  char path[32];
  ProcPath(fd, path);
  return ::chmod(path, mode);
}

bool WantsLending(mode_t mode, uid_t owner, mode_t needed) {
  if (!S_ISDIR(mode) || (mode & needed) == needed) return false;
  // Asked each time, not kept: only a directory that lacks a bit gets here.
  const uid_t me = ::geteuid();
  return me != 0 && owner == me;
}

int LendMode(int fd, mode_t mode) {
  BreakHeld held;
  std::size_t i = 0;
  while (i < kLentSlots && g_lent[i].used) ++i;
  if (i == kLentSlots) return -1;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return -1;
  const mode_t old = mode & 07777;
  if (ChangeModeOf(own, old | S_IRWXU) != 0) {
    ::close(own);
    return -1;
  }
  g_lent[i].fd = own;
  g_lent[i].mode = old;
  g_lent[i].used = 1;
  return static_cast<int>(i);
}

void GiveModeBack(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kLentSlots) return;
  BreakHeld held;
  if (g_lent[slot].used) Release(g_lent[slot]);
}

void GiveAllModesBack() {
  BreakHeld held;
  for (LentMode& slot : g_lent)
    if (slot.used) Release(slot);
}

}  // namespace os2::linux_layer
