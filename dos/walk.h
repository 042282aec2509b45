// The tree walk: removes every subdirectory below the starting directory
// with all its files, deepest first, and on request the starting
// directory's own files. A walk that shows nothing of its progress may
// walk separate subtrees on threads of its own (parallel_walk.h, as many
// as the run's thread services allow); it leaves, shows and reports what
// the walk on one thread does.
#pragma once

#include <string>

#include "dos/state.h"

namespace dos {

// The search mask that admits every entry: hidden, system, volume label,
// directory, read-only and archive.
inline constexpr std::uint8_t kAnyEntry = 0x3F;

void WalkTree(Program& p);

// "C:\" and the current directory's path below the root.
void FullPath(Program& p, std::string& out);

}  // namespace dos
