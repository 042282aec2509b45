#include "dos/services/lent_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "dos/services/break_held.h"

namespace dos {
namespace {

struct LentMode {
  volatile sig_atomic_t used = 0;
  int fd = -1;  // the directory, held by the slot itself
  mode_t mode = 0;
};
LentMode g_lent[kLentSlots];

// Threads of a walk share the table: one changes it at a time. A lock
// that only spins, so that the break handler may take it too: the thread
// that holds it keeps the break out meanwhile, so the handler never waits
// for its own thread.
std::atomic_flag g_table_lock = ATOMIC_FLAG_INIT;

// Keeps the break out of this thread and other threads out of the table
// while the table and the disk disagree.
class TableHeld {
 public:
  TableHeld() {
    while (g_table_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TableHeld() { g_table_lock.clear(std::memory_order_release); }
  TableHeld(const TableHeld&) = delete;
  TableHeld& operator=(const TableHeld&) = delete;

 private:
  BreakHeld break_;  // held before the table is taken, given back after
};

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
  TableHeld held;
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
  TableHeld held;
  if (g_lent[slot].used) Release(g_lent[slot]);
}

void GiveAllModesBack() {
  TableHeld held;
  for (LentMode& slot : g_lent)
    if (slot.used) Release(slot);
}

}  // namespace dos
