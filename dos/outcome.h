// What a directory of the walk leaves once its visits are over, as far as
// the run's ending goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/services/services.h"

namespace dos {

// How many of the entries that stay through a failure the run names.
inline constexpr std::size_t kEntriesNamed = 10;

// The entries that stay because an operation on them failed, in the
// walk's order: the layer's names of the first kEntriesNamed failures, and
// how many there are in all.
struct FailedEntries {
  std::vector<std::uint32_t> first;
  std::size_t count = 0;
};

// The first failure that left something in place, and whether something
// stays by a rule (a dot name, a name no search lists, a directory that
// stays for such a reason).
struct Outcome {
  Error failure = 0;
  bool kept = false;
  FailedEntries entries;
};

// One entry that stays because `failure` (the layer's `id`) failed.
inline Outcome FailedEntry(Error failure, std::uint32_t id) {
  Outcome o{failure, false, {}};
  o.entries.count = 1;
  o.entries.first.push_back(id);
  return o;
}

// What came first stays first.
inline void Merge(FailedEntries& into, const FailedEntries& from) {
  for (std::size_t i = 0; i < from.first.size() && into.first.size() < kEntriesNamed; ++i)
    into.first.push_back(from.first[i]);
  into.count += from.count;
}

// The earlier failure wins.
inline void Merge(Outcome& into, const Outcome& from) {
  if (!into.failure) into.failure = from.failure;
  into.kept = into.kept || from.kept;
  Merge(into.entries, from.entries);
}

}  // namespace dos
