// How many threads a run may have at once, from PURGDIR_THREADS.
#pragma once

#include <string>
#include <vector>

namespace host {

// The most threads a run has, the first thread included.
inline constexpr unsigned kMostThreads = 16;

// PURGDIR_THREADS of `environment` ("NAME=value" strings): a whole number
// from 1 (the walking thread alone, no helpers) up to kMostThreads, a
// larger one counting as kMostThreads. Absent, empty or not a positive
// number: twice the processors online, at most kMostThreads.
unsigned ThreadCount(const std::vector<std::string>& environment);

}  // namespace host
