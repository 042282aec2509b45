// How many branches (branch_services.h) may live at once, so that the
// descriptors of every walk of a run stay within the process's limit
// whatever the number of threads.
//
// Rules:
// - Read from the descriptor limit when the run's first services are made,
//   with room kept for what the first thread's walk holds (the standard
//   handles, the drive root, its window of levels, its searches, the lent
//   modes and a margin), for what waits to be closed behind, and for the
//   lookups ahead (their watch and their own descriptor of the directory
//   read). Each branch counts for its window, its searches and a few
//   descriptors that an operation opens for a moment.
// - One per run: the first services own it, and every branch made from
//   them or from their branches holds a place in it while it lives. A
//   branch that finds no place is not made; the walk then takes the
//   directory itself.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <cstddef>

namespace dos {

class BranchBudget {
 public:
  explicit BranchBudget(std::size_t places) : places_(places) {}
  BranchBudget(const BranchBudget&) = delete;
  BranchBudget& operator=(const BranchBudget&) = delete;

  // The places under `descriptor_limit` when `closing_room` descriptors
  // may wait to be closed behind.
  static std::size_t PlacesUnder(rlim_t descriptor_limit, std::size_t closing_room);
  // The places under the process's descriptor limit now.
  static std::size_t PlacesNow(std::size_t closing_room);

  // A place for a branch; false when all are taken.
  bool Take();
  void GiveBack();
  std::size_t Places() const { return places_; }

 private:
  const std::size_t places_;
  std::atomic<std::size_t> taken_{0};
};

}  // namespace dos
