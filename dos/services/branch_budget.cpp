#include "dos/services/branch_budget.h"

#include <algorithm>

#include "dos/services/directory_chain.h"
#include "dos/services/search_reader.h"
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
// The lookups ahead: the watch, and the search's own descriptor of its
// directory.
constexpr std::size_t kLookingAhead = 2;
constexpr std::size_t kMostBranches = 64;

}  // namespace

std::size_t BranchBudget::PlacesUnder(rlim_t descriptor_limit, std::size_t closing_room) {
  if (descriptor_limit == RLIM_INFINITY) return kMostBranches;
  const auto open = static_cast<std::size_t>(descriptor_limit);
  const std::size_t kept = kFirstThread + closing_room + kLookingAhead;
  if (open <= kept) return 0;
  return std::min(kMostBranches, (open - kept) / kPerBranch);
}

std::size_t BranchBudget::PlacesNow(std::size_t closing_room) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return PlacesUnder(limit.rlim_cur, closing_room);
}

bool BranchBudget::Take() {
  std::size_t taken = taken_.load(std::memory_order_relaxed);
  do {
    if (taken >= places_) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
  return true;
}

void BranchBudget::GiveBack() { taken_.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace dos
