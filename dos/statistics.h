// The pre-process statistics: what a run is about to remove, counted
// before the second question.
#pragma once

#include "dos/state.h"

namespace dos {

// Counts the tree below the starting directory into the counters of `p` and
// writes the report.
void ShowStatistics(Program& p);

}  // namespace dos
