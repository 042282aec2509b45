#include "host/closing_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {
namespace {

constexpr std::size_t kMostWaiting = 256;

}  // namespace

DescriptorCloser::~DescriptorCloser() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_.notify_all();
  helpers_.clear();  // each is joined and gives its place back
}

void DescriptorCloser::Configure(ThreadBudget& budget, unsigned helpers, std::size_t room) {
  std::lock_guard<std::mutex> hold(lock_);
  if (configured_ || started_) return;
  configured_ = true;
  budget_ = &budget;
  wanted_ = room > 0 ? helpers : 0;
  room_ = wanted_ > 0 ? room : 0;
}

void DescriptorCloser::Start(ThreadBudget& budget) {
  const unsigned threads = budget.Threads();
  struct rlimit limit;
  const std::size_t room =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? ClosingRoom(threads, limit.rlim_cur) : 0;
  Configure(budget, ClosingHelpers(threads), room);
}

bool DescriptorCloser::Holds() const { return Room() > 0; }

std::size_t DescriptorCloser::Room() const {
  return Forked() ? 0 : room_.load(std::memory_order_relaxed);
}

unsigned DescriptorCloser::Unstarted() const {
  if (Forked()) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  return !started_ && room_ > 0 ? wanted_ : 0;
}

unsigned DescriptorCloser::PlacesBeside(const ThreadBudget& budget) const {
  const unsigned free = budget.Free(), share = Unstarted();
  return free > share ? free - share : 0;
}

void DescriptorCloser::Close(int fd) {
  if (fd < 0) return;
  if (!Forked()) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ && room_ > 0) StartHelpers();
    if (waiting_.size() < room_) {
      waiting_.push_back(fd);
      work_.notify_one();
      return;
    }
  }
  ::close(fd);
}

void DescriptorCloser::Finish() {
  if (Forked()) return;
  std::unique_lock<std::mutex> hold(lock_);
  empty_.wait(hold, [&] { return waiting_.empty() && closing_ == 0; });
}

// Under the lock. The helpers take their places when the first descriptor
// comes, not before: a run that hands over none (a tree of empty files)
// leaves them to the lookups, the walk and the shared deletes.
void DescriptorCloser::StartHelpers() {
  started_ = true;
  // As many as there are free places for now; a place the budget does not
  // have or a thread the host refuses is a helper fewer.
  for (; wanted_ > 0; --wanted_) {
    Thread t = host::Start(*budget_, [this] { Helper(); });
    if (!t.Running()) break;
    helpers_.push_back(std::move(t));
  }
  wanted_ = 0;
  // Fewer helpers than wanted; with none, every descriptor is closed at once.
  if (helpers_.empty()) room_ = 0;
}

void DescriptorCloser::Helper() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    const int fd = waiting_.front();
    waiting_.pop_front();
    ++closing_;
    hold.unlock();
    ::close(fd);
    hold.lock();
    if (--closing_ == 0 && waiting_.empty()) empty_.notify_all();
  }
}

unsigned ClosingHelpers(unsigned threads) {
  if (threads < 2) return 0;
  return std::max(1u, threads / 2);
}

std::size_t ClosingRoom(unsigned threads, rlim_t descriptor_limit) {
  if (threads < 2) return 0;
  if (descriptor_limit == RLIM_INFINITY) return kMostWaiting;
  return std::min<std::size_t>(kMostWaiting, static_cast<std::size_t>(descriptor_limit) / 8);
}

bool FreesBlocks(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks > 0;
}

int UnlinkClosingBehind(DescriptorCloser* closer, int dir_fd, const char* name, bool frees) {
  const bool hold = frees && closer && closer->Holds();
  const int held = hold ? ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (::unlinkat(dir_fd, name, 0) == 0) {
    if (held >= 0) closer->Close(held);
    return 0;
  }
  const int e = errno;
  if (held >= 0) ::close(held);
  errno = e;
  return -1;
}

}  // namespace host
