// The run's threads: one budget for all of them, and the one place that
// starts a thread.
//
// Rules:
// - The budget is how many threads the run may have at once, the first
//   thread included (PURGDIR_THREADS, thread_count.h). A thread takes a
//   place before it starts and gives it back once it has been joined and
//   the kernel no longer lists it among the process's threads, so the
//   process never holds more threads than the budget, whatever asks
//   for them at the same time (walkers, lookups ahead, closers, shared
//   deletes).
// - A place may be taken ahead (Take) for a thread started later in it
//   (StartIn): a helper that starts only when it is first needed keeps its
//   share meanwhile.
// - Every thread started here blocks every signal for its whole life: the
//   first thread alone takes them (end_of_run.h).
// - A thread that cannot be had (no place left, or the host refuses one:
//   EAGAIN under RLIMIT_NPROC or a pids limit) is no failure: Start returns
//   a Thread that is not running, and the caller does the work itself or
//   with fewer helpers. Nothing here throws or aborts.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

namespace host {

class ThreadBudget {
 public:
  // `threads` at once, the first included; at least 1.
  explicit ThreadBudget(unsigned threads) : threads_(threads > 0 ? threads : 1) {}
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

  unsigned Threads() const { return threads_; }
  // Places taken now, the first thread's included.
  unsigned Taken() const { return taken_.load(std::memory_order_relaxed); }
  // The places not taken now.
  unsigned Free() const {
    const unsigned taken = Taken();
    return taken < threads_ ? threads_ - taken : 0;
  }
  // Takes one place; false when all are taken.
  bool Take();
  // Takes up to `count` places; how many it got.
  unsigned Take(unsigned count);
  void Give(unsigned count = 1);

 private:
  const unsigned threads_;
  std::atomic<unsigned> taken_{1};  // the first thread's
};

// A thread of the budget; joined when it goes (or by Join), and its place
// given back then.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Running() const { return budget_ != nullptr; }
  void Join();

 private:
  friend Thread StartIn(ThreadBudget& budget, std::function<void()> body);
  pthread_t id_{};
  ThreadBudget* budget_ = nullptr;
};

// Runs `body` on a new thread in a place of its own; a Thread that is not
// running when there is no place or the host refuses.
Thread Start(ThreadBudget& budget, std::function<void()> body);
// The same in a place already taken (ThreadBudget::Take); when the thread
// cannot be had, the place is given back.
Thread StartIn(ThreadBudget& budget, std::function<void()> body);

}  // namespace host
