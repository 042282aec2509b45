#include "dos/services/worker_thread.h"

#include <sched.h>
#include <signal.h>

namespace dos {

bool MakeWorkerThread() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &s, nullptr) != 0) return false;
  return ::unshare(CLONE_FS) == 0;
}

}  // namespace dos
