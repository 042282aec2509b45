#include "host/threads.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

namespace host {
namespace {

// The body, then the thread's own id for whoever joins it.
void* RunBody(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  delete body;
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(::gettid()));
}

// A joined thread has left its code, but the kernel may still list it
// among the process's threads for a moment: its place goes back once it
// is gone from there too, so that a thread started in it is never seen
// beside it. The wait is bounded.
void AwaitGone(pid_t tid) {
  const pid_t pid = ::getpid();
  for (int i = 0; i < 100000; ++i) {
    if (::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH) return;
    ::sched_yield();
  }
}

}  // namespace

bool ThreadBudget::Take() { return Take(1) == 1; }

unsigned ThreadBudget::Take(unsigned count) {
  unsigned now = taken_.load(std::memory_order_relaxed);
  for (;;) {
    const unsigned free = now < threads_ ? threads_ - now : 0;
    const unsigned got = count < free ? count : free;
    if (got == 0) return 0;
    if (taken_.compare_exchange_weak(now, now + got, std::memory_order_acq_rel)) return got;
  }
}

void ThreadBudget::Give(unsigned count) { taken_.fetch_sub(count, std::memory_order_acq_rel); }

Thread::Thread(Thread&& other) noexcept
    : id_(other.id_), budget_(std::exchange(other.budget_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    id_ = other.id_;
    budget_ = std::exchange(other.budget_, nullptr);
  }
  return *this;
}

void Thread::Join() {
  if (!budget_) return;
  void* result = nullptr;
  if (pthread_join(id_, &result) == 0 && result)
    AwaitGone(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(result)));
  std::exchange(budget_, nullptr)->Give();
}

Thread Start(ThreadBudget& budget, std::function<void()> body) {
  if (!budget.Take()) return Thread{};
  return StartIn(budget, std::move(body));
}

Thread StartIn(ThreadBudget& budget, std::function<void()> body) {
  Thread t;
  auto* held = new (std::nothrow) std::function<void()>(std::move(body));
  if (!held) {
    budget.Give();
    return t;
  }
  // The new thread inherits the mask: it is born with every signal blocked.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int rc = pthread_create(&t.id_, nullptr, RunBody, held);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (rc != 0) {
    delete held;
    budget.Give();
    return t;
  }
  t.budget_ = &budget;
  return t;
}

}  // namespace host
