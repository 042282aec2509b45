// The removers library (libpurgdir_removers.so), preloaded into a program
// under test with LD_PRELOAD, tells which threads of the program removed
// entries: each thread that calls unlinkat, unlink, rmdir or remove for
// the first time appends one line to the file named by kRemoversLog,
// "first" for the process's first thread, "other" for any other. A walk
// that runs on one thread writes at most "first"; one shared among threads
// writes "other" lines too. (Threads that only close, look up or read are
// not counted: only the removals tell who walked.)
#pragma once

#include <fstream>
#include <string>

namespace removers {

inline constexpr char kRemoversLog[] = "PURGDIR_REMOVERS_LOG";

// How many threads other than the first removed entries, by the log.
inline int OtherRemovers(const std::string& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == "other") ++n;
  return n;
}

}  // namespace removers
