// The pre-process statistics: what a run is about to remove, counted
// before the second question.
#pragma once

#include <cstdint>

#include "dos/state.h"

namespace dos {

void ShowStatistics(Program& p, std::int16_t& FilesToDelete, std::int32_t& BytesToRecover,
                    std::int32_t& DirectoriesToRemove);

// Counts the current directory and everything below it; returns in the
// directory it started in.
void CountTree(Program& p, std::int16_t& FilesToDelete, std::int32_t& BytesToRecover,
               std::int32_t& DirectoriesToRemove);

}  // namespace dos
