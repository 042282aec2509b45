// Puts a generated tree on disk and gives the models the same tree, each
// directory's entries in the order in which the host lists them.
#pragma once

#include <string>

#include "model_tree.h"
#include "random_tree.h"

namespace model {

struct Outside {
  std::string file;  // what a link to the outside canary file points to
  std::string dir;   // and one to the outside canary directory
};

// Builds `plan` below the existing directory `start` (the starting
// directory) and returns it as the models see it. Throws
// harness::FixtureError when the tree cannot be built.
Tree BuildTree(const TreePlan& plan, const std::string& start, const Outside& outside);

}  // namespace model
