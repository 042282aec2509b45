// The OS/2 edition's run as its rules are written, on an in-memory tree:
// after every removal the parent is searched again from its first entry;
// failures are reported at once until the first file is taken for
// deletion, and afterwards the first one is reported when the walk is over.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model_tree.h"

namespace model {

struct Os2Run {
  bool current_directory = false;  // -c
  // Removing a directory of this name fails with this OS/2 error number,
  // and so does erasing a file of the other (injected faults); "" none.
  std::string failing_rmdir;
  int failing_error = 0;
  std::string failing_unlink;
};

// An entry that stays because an operation on it failed: its path below
// the start ('/' between names) and why, as standard error says it.
struct Os2FailedEntry {
  std::string path;
  std::string reason;
};

struct Os2Outcome {
  std::vector<std::string> lines;  // standard output after the banner
  std::string err;                 // standard error
  int exit_code = 0;
  // Where ERRORINF.$$$ was written: a directory node, -1 none. The model's
  // tree does not hold the file; Left() of the outcome does.
  int errorinf_dir = -1;
  bool reported_after_walk = false;  // a failure kept until the walk was over
  // What stays through failures, in the walk's order.
  std::vector<Os2FailedEntry> failed;
  // The report of what is left, ERRORINF.$$$ included: each entry's path
  // below the start and why it is there.
  std::map<std::string, std::string> reasons;
};

// The reason for which the OS/2 edition keeps `e` on purpose ("dot-name",
// "unlistable-name", "system-directory", "own-file"), "" none.
std::string Os2Rule(const Entry& e, bool current_directory);

// Runs the model on `tree` (changed in place) for a run with -n -v (and -c
// when asked) started in \WORK.
Os2Outcome Os2Model(Tree& tree, const Os2Run& run);

}  // namespace model
