#include "dos/services/closing_behind.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace dos {
namespace {

constexpr std::size_t kMostWaiting = 256;

struct Closers {
  std::mutex lock;
  std::condition_variable work;   // something waits, or the helpers are to end
  std::condition_variable empty;  // nothing waits and no helper is closing
  std::deque<int> waiting;
  std::vector<std::thread> helpers;
  unsigned wanted = 0;
  std::atomic<std::size_t> room{0};
  unsigned closing = 0;
  bool ending = false;
};

Closers& TheClosers() {
  // Never destroyed: the process ends through _exit, and a helper may still
  // wait on it then.
  static Closers* closers = new Closers;
  return *closers;
}

std::size_t RoomFromLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostWaiting;
  return std::min<std::size_t>(kMostWaiting, static_cast<std::size_t>(limit.rlim_cur) / 8);
}

void Helper(Closers& c) {
  std::unique_lock<std::mutex> hold(c.lock);
  for (;;) {
    c.work.wait(hold, [&] { return c.ending || !c.waiting.empty(); });
    if (c.waiting.empty()) return;
    const int fd = c.waiting.front();
    c.waiting.pop_front();
    ++c.closing;
    hold.unlock();
    ::close(fd);
    hold.lock();
    if (--c.closing == 0 && c.waiting.empty()) c.empty.notify_all();
  }
}

// Under the lock.
void StartHelpers(Closers& c) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    while (c.helpers.size() < c.wanted) c.helpers.emplace_back(Helper, std::ref(c));
  } catch (const std::system_error&) {
    // Fewer helpers than wanted; none at all closes at once.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (c.helpers.empty()) c.room = 0;
}

}  // namespace

void StartClosingBehind(unsigned threads) {
  Closers& c = TheClosers();
  std::lock_guard<std::mutex> hold(c.lock);
  if (threads < 2 || !c.helpers.empty()) return;
  c.wanted = threads;
  c.room = RoomFromLimit();
}

bool ClosingBehind() { return TheClosers().room.load(std::memory_order_relaxed) > 0; }

std::size_t ClosingBehindRoom() { return TheClosers().room.load(); }

void CloseBehind(int fd) {
  if (fd < 0) return;
  Closers& c = TheClosers();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.helpers.empty() && c.room > 0) StartHelpers(c);
    if (c.waiting.size() < c.room) {
      c.waiting.push_back(fd);
      c.work.notify_one();
      return;
    }
  }
  ::close(fd);
}

void FinishClosingBehind() {
  Closers& c = TheClosers();
  std::unique_lock<std::mutex> hold(c.lock);
  c.empty.wait(hold, [&] { return c.waiting.empty() && c.closing == 0; });
}

bool FreesBlocks(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks > 0;
}

int UnlinkClosingBehind(int dir_fd, const char* name, bool frees) {
  const int held = frees && ClosingBehind() ? ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (::unlinkat(dir_fd, name, 0) == 0) {
    CloseBehind(held);
    return 0;
  }
  const int e = errno;
  if (held >= 0) ::close(held);
  errno = e;
  return -1;
}

}  // namespace dos
