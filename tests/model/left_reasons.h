// Why each entry that a run leaves is still there, as the report of what is
// left (PURGDIR_REPORT) must say it, from what the walk models know: the
// rule that keeps an entry on purpose, the operation that failed on it last,
// and the directories the walk could not look into.
//
// An entry kept by a rule has the rule's reason, and so has everything
// below it; below a directory the walk could not look into everything is
// "not-reached". A file left otherwise has its failure, or was never
// reached. A directory left otherwise is "holds-kept" when it holds anything
// that stays for a reason of its own (not "not-reached"), else its failure,
// else "not-reached".
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "model_tree.h"

namespace model {

struct LeftCauses {
  // The reason for which the edition keeps the entry on purpose, "" none.
  std::function<std::string(const Entry&)> rule;
  // The failure that stands for a node: "failed:EIO:162".
  std::map<int, std::string> failed;
  // Directories that the walk could not look into.
  std::set<int> unreached;
};

// "failed:NAME:NUMBER"
std::string FailedReason(const char* errno_name, int number);

// Every entry below the start that is not gone: its path below the start
// ('/' between names) and its reason.
std::map<std::string, std::string> LeftReasons(const Tree& tree, const LeftCauses& causes);

}  // namespace model
