// The tree walk: removes every subdirectory below the starting directory
// with all its files, deepest first, and on request the starting
// directory's own files.
#pragma once

#include <string>

#include "dos/state.h"

namespace dos {

// The file control block of the wildcard delete: default drive, any name,
// any extension.
Fcb MakeTurboFcb();

// Goes on with `search` (started afresh when `started` is false) to the next
// subdirectory that is not a dot name; false when the search runs out.
bool FindSubdirectory(Program& p, SearchRecord& search, bool& started);

// Deletes the files of the current directory; `path` is its full path, for
// the messages.
void DeleteFiles(Program& p, const Fcb& TurboFcb, const std::string& path);

void WalkTree(Program& p);

// "C:\" and the current directory's path below the root.
void FullPath(Program& p, std::string& out);

}  // namespace dos
