// The DOS edition's run as its rules are written, on an in-memory tree:
// after every removal the parent is searched again from its first entry.
// The programs walk each directory once; their lines, their exit code and
// the tree they leave must be exactly these.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model_tree.h"

namespace model {

struct DosRun {
  bool turbo = true;               // -t+ / -t-
  bool current_directory = false;  // -c
  bool answer = false;             // answer both questions with y (statistics shown); else -n
  // Removing a directory of this name, or deleting a file of the other,
  // fails with this DOS error number (injected faults); "" none.
  std::string failing_rmdir;
  int failing_error = 0;
  std::string failing_unlink;
};

// An entry that stays because an operation on it failed: its path below
// the start ('/' between names) and the error number.
struct FailedEntry {
  std::string path;
  int number = 0;
};

struct DosOutcome {
  // Standard output after the banner lines, one line each (the questions
  // are lines too: the program ends them once the answer is read).
  std::vector<std::string> lines;
  int exit_code = 0;
  // What stays through failures, in the walk's order: the files whose
  // delete failed last time it was tried, and the directories whose last
  // removal failed while they held nothing that stays.
  std::vector<FailedEntry> failed;
  // The report of what is left: each entry's path below the start and why
  // it is there.
  std::map<std::string, std::string> reasons;
};

// The reason for which the DOS edition keeps `e` on purpose ("dot-name",
// "unlistable-name", "start-subdirectory", "own-file"), "" none.
std::string DosRule(const Entry& e, bool current_directory);

// Runs the model on `tree` (changed in place: what is gone, attributes
// cleared) for a run in verbose mode started in C:\WORK.
DosOutcome DosModel(Tree& tree, const DosRun& run);

}  // namespace model
