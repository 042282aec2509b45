// What a directory of the walk leaves once its visits are over, as far as
// the run's ending goes.
#pragma once

#include "dos/services/services.h"

namespace dos {

// The first failure that left something in place, and whether something
// stays by a rule (a dot name, a name no search lists, a directory that
// stays for such a reason).
struct Outcome {
  Error failure = 0;
  bool kept = false;
};

// The earlier failure wins.
inline void Merge(Outcome& into, const Outcome& from) {
  if (!into.failure) into.failure = from.failure;
  into.kept = into.kept || from.kept;
}

}  // namespace dos
