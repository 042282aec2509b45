#include "dos/services/worker_thread.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "dos/services/directory_chain.h"
#include "dos/services/search_reader.h"
#include "host/closing_behind.h"
#include "host/lent_modes.h"

namespace dos {
namespace {

// What a branch holds at most: a window of levels, its search readers, and
// a few descriptors an operation opens for a moment.
constexpr std::size_t kPerBranch = DirectoryChain::kLevelWindow + SearchReaders::kReaders + 4;
// What the first thread holds beside: the standard handles, the drive root,
// its window, its searches, the lent modes and a margin.
constexpr std::size_t kFirstThread =
    3 + 1 + DirectoryChain::kLevelWindow + SearchReaders::kReaders + host::kLentSlots + 16;
constexpr std::size_t kMostBranches = 64;

}  // namespace

bool MakeWorkerThread() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &s, nullptr) != 0) return false;
  return ::unshare(CLONE_FS) == 0;
}

std::size_t BranchBudget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostBranches;
  const auto open = static_cast<std::size_t>(limit.rlim_cur);
  // The most that the closer may hold, whatever its helpers.
  const std::size_t closing = host::ClosingRoom(2, limit.rlim_cur);
  if (open <= kFirstThread + closing) return 0;
  return std::min(kMostBranches, (open - kFirstThread - closing) / kPerBranch);
}

}  // namespace dos
