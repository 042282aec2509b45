/*
 * Takes the slow part of a removal off the walking thread: UnlinkClosingBehind holds a file open,
 * removes its name and queues the descriptor for a helper to close. One lock guards the queue and
 * the count of closes in progress, while room_ and forked_ are atomic so they can be read without
 * it.
 */
#include "dos/services/closing_behind.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace dos {
namespace {

constexpr std::size_t kMostWaiting = 256;

DescriptorCloser& TheCloser() {
  // Never destroyed: the process ends through _exit, and a helper may still
  // wait on it then.
  static DescriptorCloser* closer = new DescriptorCloser;
  return *closer;
}

}  // namespace

DescriptorCloser::~DescriptorCloser() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void DescriptorCloser::Configure(unsigned helpers, std::size_t room) {
  std::lock_guard<std::mutex> hold(lock_);
  if (started_) return;
  wanted_ = helpers;
  room_ = helpers > 0 ? room : 0;
}

bool DescriptorCloser::Holds() const { return Room() > 0; }

std::size_t DescriptorCloser::Room() const { return room_.load(std::memory_order_relaxed); }

void DescriptorCloser::Close(int fd) {
  if (fd < 0) return;
  if (!forked_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_ && room_ > 0) StartHelpers();
    // StartHelpers sets room_ to 0 when no thread could be made, so this test must come after it.
    if (waiting_.size() < room_) {
      waiting_.push_back(fd);
      work_.notify_one();
      return;
    }
  }
  ::close(fd);
}

void DescriptorCloser::Finish() {
  if (forked_.load()) return;
  std::unique_lock<std::mutex> hold(lock_);
  // A descriptor being closed has already left the queue, so an empty queue alone would let Finish
  // return too early.
  empty_.wait(hold, [&] { return waiting_.empty() && closing_ == 0; });
}

void DescriptorCloser::ForkedAway() {
  forked_.store(true);
  room_.store(0);
}

// Under the lock.
void DescriptorCloser::StartHelpers() {
  started_ = true;
  sigset_t all, before;
  sigfillset(&all);
  // New threads inherit this mask, so there is no moment in which a helper could take a signal.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    while (helpers_.size() < wanted_) helpers_.emplace_back([this] { Helper(); });
  } catch (const std::system_error&) {
    // Fewer helpers than wanted; with none, every descriptor is closed at once.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (helpers_.empty()) room_ = 0;
}

void DescriptorCloser::Helper() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [&] { return ending_ || !waiting_.empty(); });
    // ending_ alone does not stop a helper: what still waits is closed first, so the destructor's
    // join also drains the queue.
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

std::size_t ClosingRoom(unsigned threads, rlim_t descriptor_limit) {
  if (threads < 2) return 0;
  if (descriptor_limit == RLIM_INFINITY) return kMostWaiting;
  // A limit of 1024 gives room for 128; from 2048 on the cap holds.
  return std::min<std::size_t>(kMostWaiting, static_cast<std::size_t>(descriptor_limit) / 8);
}

void StartClosingBehind(unsigned threads) {
  // Static, so the fork handler is registered once however often this is called.
  static const bool watched =
      pthread_atfork(nullptr, nullptr, [] { TheCloser().ForkedAway(); }) == 0;
  if (!watched) return;  // a child could not tell: nothing is held
  struct rlimit limit;
  const std::size_t room =
      ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? ClosingRoom(threads, limit.rlim_cur) : 0;
  TheCloser().Configure(threads, room);
}

bool ClosingBehind() { return TheCloser().Holds(); }

void CloseBehind(int fd) { TheCloser().Close(fd); }

void FinishClosingBehind() { TheCloser().Finish(); }

std::size_t ClosingBehindRoom() { return TheCloser().Room(); }

bool FreesBlocks(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_blocks > 0;
}

int UnlinkClosingBehind(int dir_fd, const char* name, bool frees) {
  // When this is -1, the removal goes on as usual and CloseBehind ignores the negative descriptor.
  const int held =
      frees && ClosingBehind() ? ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (::unlinkat(dir_fd, name, 0) == 0) {
    CloseBehind(held);
    return 0;
  }
  // close may change errno, and the caller needs the one unlinkat left.
  const int e = errno;
  if (held >= 0) ::close(held);
  errno = e;
  return -1;
}

}  // namespace dos
