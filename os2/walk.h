// The tree walk: every subdirectory below the starting directory is
// emptied and removed, deepest first; with CurrentDirectory on, the
// starting directory's own files go last.
#pragma once

#include "os2/state.h"

namespace os2 {

// Removes the tree and ends the run through Terminate (5, or 6 at a file
// that cannot be deleted), or, when a failure that was no longer reported
// left something behind, through the report of the first such failure;
// never returns.
[[noreturn]] void WalkTree(Program& p);

}  // namespace os2
