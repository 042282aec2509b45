#include "host/lent_modes.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "host/end_of_run.h"
#include "host/signals_held.h"

namespace host {
namespace {

enum SlotState : int { kFree, kFilling, kLent, kGivingBack };

struct LentMode {
  std::atomic<int> state{kFree};
  int fd = -1;  // the directory, held by the slot itself
  mode_t mode = 0;
};
LentMode g_lent[kLentSlots];
// Lends under way, and whether the ending has begun: from then on nothing
// more is lent, and the ending waits for the lends under way before it
// gives every mode back.
std::atomic<int> g_lending{0};
std::atomic<bool> g_ending{false};

static_assert(std::atomic<int>::is_always_lock_free, "the ending reads the slots");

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

// Gives a slot that this caller holds (kGivingBack) its mode back and frees it.
void Release(LentMode& slot) {
  ChangeModeOf(slot.fd, slot.mode);
  ::close(slot.fd);
  slot.fd = -1;
  slot.state.store(kFree, std::memory_order_release);
}

int Lend(int fd, mode_t mode);

// How long the ending waits for a lend or a slot that another thread is
// changing: that thread is inside a few system calls on one directory, but
// may not be running on a loaded host. The clock and the yield are
// async-signal-safe.
constexpr long kMostWaitNs = 2'000'000'000;

struct Wait {
  timespec start{};
  Wait() { clock_gettime(CLOCK_MONOTONIC, &start); }
  // Yields once; false when the wait is over.
  bool Again() const {
    sched_yield();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long ns = (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
    return ns < kMostWaitNs;
  }
};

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
  AtEnd(GiveAllModesBack);
  SignalsHeld held;
  g_lending.fetch_add(1);
  const int slot = g_ending.load() ? -1 : Lend(fd, mode);
  g_lending.fetch_sub(1);
  return slot;
}

namespace {

int Lend(int fd, mode_t mode) {
  std::size_t i = 0;
  for (; i < kLentSlots; ++i) {
    int expected = kFree;
    if (g_lent[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel))
      break;
  }
  if (i == kLentSlots) return -1;
  LentMode& slot = g_lent[i];
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const mode_t old = mode & 07777;
  if (own < 0) {
    slot.state.store(kFree, std::memory_order_release);
    return -1;
  }
  // The slot knows the old mode before the directory is changed: an ending
  // that comes meanwhile waits for kLent, then gives it back.
  slot.fd = own;
  slot.mode = old;
  if (ChangeModeOf(own, old | S_IRWXU) != 0) {
    ::close(own);
    slot.fd = -1;
    slot.state.store(kFree, std::memory_order_release);
    return -1;
  }
  slot.state.store(kLent, std::memory_order_release);
  return static_cast<int>(i);
}

}  // namespace

void GiveModeBack(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kLentSlots) return;
  SignalsHeld held;
  int expected = kLent;
  if (g_lent[slot].state.compare_exchange_strong(expected, kGivingBack, std::memory_order_acq_rel))
    Release(g_lent[slot]);
}

void GiveAllModesBack() {
  g_ending.store(true);
  const Wait wait;
  while (g_lending.load() > 0 && wait.Again()) {
  }
  for (LentMode& slot : g_lent) {
    for (;;) {
      int expected = kLent;
      if (slot.state.compare_exchange_strong(expected, kGivingBack, std::memory_order_acq_rel)) {
        Release(slot);
        break;
      }
      // Another thread is lending or giving back this slot.
      if (expected == kFree || !wait.Again()) break;
    }
  }
}

}  // namespace host
