// What a run as the ordinary user must reach: the program, a program that
// a wrapper (`sh -c '... exec "$0"' PROGRAM`) is handed as an argument, and
// the libraries of LD_PRELOAD. A checkout below a directory that others
// cannot search (a 0700 home directory, /root, a `mktemp -d`) holds the
// built programs where that user can neither execute nor read them; such a
// run gets a copy of each instead, in a directory of the harness's own that
// everyone may search. What the user reaches already is used as it is.
#pragma once

#include <string>

namespace harness {

// The ordinary user (hand_over.h) may access `path` for `mode` (X_OK,
// R_OK), as a child process that becomes that user finds. Needs root.
bool UserCanAccess(const std::string& path, int mode);

// `path` itself when the user may access it for `mode`, else a copy of the
// file with the same name, made once per path and test process (mode 0755,
// in a directory of mode 0755 under TMPDIR, removed when the process ends).
std::string ReachableByUser(const std::string& path, int mode);

// A run's program or argument: an absolute path of an executable regular
// file goes through ReachableByUser; anything else is returned unchanged.
std::string ReachableProgram(const std::string& arg);

// An LD_PRELOAD value (paths separated by blanks or colons): each absolute
// path goes through ReachableByUser for reading.
std::string ReachablePreload(const std::string& value);

}  // namespace harness
