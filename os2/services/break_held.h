// Keeps the break (SIGINT) out of the calling thread for a scope, while a
// record of the layer and the disk disagree: the break's handler, which
// puts such records right on its way out, must never see one half done.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace os2::linux_layer {

class BreakHeld {
 public:
  BreakHeld() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s, &before_);
  }
  ~BreakHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  BreakHeld(const BreakHeld&) = delete;
  BreakHeld& operator=(const BreakHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace os2::linux_layer
