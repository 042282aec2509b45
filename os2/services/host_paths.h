// Host paths and the drive's view of them, as pure functions: no host call.
//
// The drive root is a host directory, written without a trailing '/' ("" for
// the host's own /). The drive's paths put '\' between names; a full path
// begins with '\' (or "C:\"), the one drive's letter being C.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os2/services/services.h"

namespace os2 {

// Whether host path `path` lies strictly below the drive root `root`.
bool LiesBelowRoot(const std::string& root, const std::string& path);

// The part of `path` (the root itself or below it) under the root, with '\'
// between names and no leading '\': "" for the root itself.
std::string BelowRoot(const std::string& root, const std::string& path);

// The program file `exe` (a host path) as DosGetModName gives it: "C:\" and
// its path below the root, ".EXE" added to a last name without a dot;
// nothing when it does not lie below the root.
std::optional<std::string> ModuleName(const std::string& root, const std::string& exe);

// The command line handed to the program: the program name, NUL, the other
// arguments joined with single blanks, NUL, NUL.
std::string JoinCommandLine(const std::vector<std::string>& argv);

// A name of an entry of the current directory: not empty, no separator of
// either system and no drive colon, so it cannot reach anything but that
// entry.
bool IsPlainName(const char* name);

// The name in the current directory (path `current`, below the root) of the
// directory that DosRmDir's argument `path` names: a plain name, or a full
// path whose parent is the current directory (with "C:" or not, '/' or '\',
// one trailing '\' allowed; the current directory's own names may hold
// ':'). 15 for another drive, 16 for the current
// directory itself, 3 for anything else.
Error RemovalName(const std::string& path, const std::string& current, std::string* name);

}  // namespace os2
