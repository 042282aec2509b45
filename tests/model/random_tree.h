// Seeded random trees for the models: directories of random depth and
// width, files of random sizes, hidden, system and read-only entries
// (user.DOSATTRIB records, mode 0444), dot names, names holding ':' or
// '\', symbolic links to files inside and to a canary outside, and empty
// directories. The same seed gives the same tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

enum class LinkTo { Sibling, OutsideFile, OutsideDir };

struct PlannedEntry {
  std::string path;    // below the starting directory, '/' between names
  char kind = 'f';     // 'd' directory, 'f' file, 'l' symbolic link
  std::string record;  // user.DOSATTRIB text, "" none
  unsigned mode = 0644;
  std::size_t size = 0;
  LinkTo link = LinkTo::Sibling;
  std::string sibling;  // a link's target name beside it (LinkTo::Sibling)
};

struct TreePlan {
  std::uint32_t seed = 0;
  std::vector<PlannedEntry> entries;  // parents before their children
  // The name of one directory whose removal an injected fault makes fail;
  // "" none.
  std::string failing_rmdir;
  // The same for deleting a file (or link) of this name.
  std::string failing_unlink;
};

struct GeneratorOptions {
  bool records = true;  // the file system keeps user.* attributes
  // Hidden, system and read-only files at all (the OS/2 walk stops at the
  // first one it meets).
  bool attributed_files = true;
  bool faults = true;  // allow a failing removal now and then
};

TreePlan RandomTree(std::uint32_t seed, const GeneratorOptions& options);

// One line per entry, for a failure's message: enough to rebuild the tree.
std::string Describe(const TreePlan& plan);

}  // namespace model
