// The tree walk: every subdirectory below the starting directory is
// emptied and removed, deepest first; with CurrentDirectory on, the
// starting directory's own files go last.
#pragma once

#include <cstdint>

#include "os2/fileops.h"

namespace os2 {

// One directory on the way down: its search for subdirectories, kept open
// while the walk works below it, so each directory is read in one pass.
struct WalkLevel {
  SearchRecord search;
  bool started = false;
};

// The deepest the walk goes below the starting directory. The current
// directory's path holds 63 characters, so GetDir fails long before.
inline constexpr std::uint16_t kMaxWalkDepth = 40;

// Removes the tree and ends the run through Terminate (5, or 6 at a file
// that cannot be deleted); never returns.
[[noreturn]] void WalkTree();
// Works down from the current directory (the starting directory) and comes
// back to it when no subdirectory is left.
void Descend();
// The next subdirectory of `level`'s directory that counts: a directory
// whose name does not begin with a dot. `name` gets kNameRoom characters.
bool FindSubdirectory(WalkLevel& level, char* name, std::uint16_t depth);
// Deletes the files of the current directory; Terminate 6 at the first one
// that will not go.
void DeleteFiles(std::uint16_t depth);

}  // namespace os2
