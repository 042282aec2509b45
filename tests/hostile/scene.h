// What every hostile run shares: a drive root holding the tree to purge
// (root/WORK, the starting directory) beside things that must survive
// (root/KEEP on the same drive, out/ outside the drive altogether), and a
// way to run either edition there, with or without injected faults.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness/run.h"
#include "harness/tree.h"

namespace hostile {

struct Edition {
  const char* name;
  const char* program;
};

inline void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

extern const Edition kDos;
extern const Edition kOs2;

class Scene {
 public:
  Scene();

  std::string root() const { return tmp_ / "root"; }
  std::string work() const { return tmp_ / "root/WORK"; }
  std::string at(const std::string& rel) const { return tmp_ / rel; }
  const std::string& base() const { return tmp_.path(); }

  // Everything below the temporary directory but the tree itself, which
  // must come out of every run as it went in (plus what a test expects).
  std::vector<std::string> Outside() const;
  // `text` (what a run wrote, which names host paths) with this scene's
  // temporary directory written "BASE", to compare runs in two scenes.
  std::string WithoutBase(std::string text) const;
  // The tree's canaries as they were made.
  static std::vector<std::string> Canaries();

  // Runs `edition` in root/WORK with PURGDIR_ROOT set. `faults` (variable
  // to value) preload the fault library and log to fault.log. A run as the
  // ordinary user gets the drive, the log and the job's user_extras.
  harness::RunResult Run(const Edition& edition, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& faults = {},
                         harness::RunSpec job = {}) const;
  // The faults that fired, one line each ("" when none).
  std::string FaultLog() const;
  // Makes `job` log which threads of its run remove entries (the removers
  // library, tests/faults/removers.h), into the scene's removers.log.
  void LogRemovers(harness::RunSpec& job) const;
  // The threads other than the first that removed entries, in the runs
  // logged so far.
  int OtherRemovers() const;

 private:
  harness::TempDir tmp_;
};

// The tree below root/WORK after a run (Snapshot form).
std::vector<std::string> Left(const Scene& s);

inline const char kCompleted[] = "\r\n** Processing Completed **\r\n";
// The OS/2 ending at a file that will not go (exit code 6).
inline const char kSystemOrHidden[] =
    "\r\n** Error: SYSTEM or HIDDEN files exist **\r\n"
    "          Please set their attibute to NORMAL before to proceed\r\n";
// The DOS ending of a walk that left something in place because an
// operation failed: the runtime error of that failure after the walk.
std::string DosLeftBehind(int number);
bool EndsWith(const std::string& s, const std::string& tail);

}  // namespace hostile
