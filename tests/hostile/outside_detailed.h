// The scene outside the tree, with what a run could change of it: modes,
// user.DOSATTRIB records and every file's bytes (harness/random_tree.h).
#pragma once

#include <string>
#include <vector>

#include "harness/random_tree.h"
#include "scene.h"

namespace hostile {

// Everything below the scene's temporary directory but what lies below
// root/WORK (root/WORK itself is there, with its mode and record) and the
// logs of the faults and removers libraries, which runs write.
inline std::vector<std::string> OutsideDetailed(const Scene& s) {
  std::vector<std::string> all = harness::DetailedSnapshot(s.base());
  // "root/WORK/ 0755 ..." is the start itself (no test names an entry of
  // the tree with a leading blank).
  std::erase_if(all, [](const std::string& e) {
    return (e.rfind("root/WORK/", 0) == 0 && e.rfind("root/WORK/ ", 0) != 0) ||
           e.rfind("fault.log=", 0) == 0 || e.rfind("removers.log=", 0) == 0;
  });
  return all;
}

}  // namespace hostile
