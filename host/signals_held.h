// The signals that end a run, and keeping them out of a thread for a scope.
//
// SignalsHeld keeps every ending signal (the break and the fatal ones) out
// of the calling thread while a record of the process and the disk
// disagree: what the ending gives back (end_of_run.h) must never see such a
// record half done. Helper threads hold every signal for their whole life
// (threads.h), so only the first thread ever takes one.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace host {

// The break (SIGINT) and the signals that end a run by themselves.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

inline sigset_t EndingSignalSet() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : kEndingSignals) sigaddset(&s, sig);
  return s;
}

class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t s = EndingSignalSet();
    pthread_sigmask(SIG_BLOCK, &s, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace host
