#include "host/end_of_run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/signals_held.h"

namespace host {
namespace {

struct Entry {
  std::atomic<GiveBack> what{nullptr};
  At when = At::kEveryEnding;
  std::atomic<bool> ran{false};
};
Entry g_entries[kMostEntries];
std::atomic<std::size_t> g_count{0};
volatile sig_atomic_t g_by_signal = 0;

static_assert(std::atomic<GiveBack>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the registry");

void Run(bool at_signal) {
  // An ordinary ending gives back with the endings by signal held off: a
  // signal that came in the middle would find the entry under way marked
  // as run and end the process before it is done (a lent mode half given
  // back). The process exits right after, so the signal changes nothing.
  SignalsHeld held;
  const std::size_t n = g_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    Entry& e = g_entries[i];
    const GiveBack what = e.what.load(std::memory_order_acquire);
    if (!what || (at_signal && e.when != At::kEveryEnding)) continue;
    if (e.ran.exchange(true, std::memory_order_acq_rel)) continue;
    what();
  }
}

void OnFatalSignal(int sig) { DieBy(sig); }

}  // namespace

bool AtEnd(GiveBack what, At when) {
  // At start, before any ending can come; SignalsHeld keeps a signal from
  // reading a half-made entry all the same.
  SignalsHeld held;
  const std::size_t n = g_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i)
    if (g_entries[i].what.load(std::memory_order_relaxed) == what) return true;
  if (n == kMostEntries) return false;
  g_entries[n].when = when;
  g_entries[n].what.store(what, std::memory_order_release);
  g_count.store(n + 1, std::memory_order_release);
  return true;
}

void GiveBackAtEnd() { Run(false); }

void GiveBackAtSignal() { Run(true); }

void MarkEndingBySignal() { g_by_signal = 1; }

bool EndingBySignal() { return g_by_signal != 0; }

void GiveBackAsEnding() { Run(EndingBySignal()); }

void EndOnFatalSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigfillset(&sa.sa_mask);  // no other ending breaks into this one
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before {};
    // A signal the run was started with ignored (nohup) stays ignored.
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void DieBy(int sig) {
  MarkEndingBySignal();
  GiveBackAtSignal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);  // pending while the handler blocks it
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);  // not reached: the signal's default action ends the process
}

}  // namespace host
