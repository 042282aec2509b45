// The walk on several threads: when the walk shows nothing of its progress,
// subtrees of the tree are handed to worker threads (subtree_pool.h), and
// each directory takes their results in the order in which the walk on one
// thread would have walked them. It leaves, shows and reports exactly what
// that walk does.
//
// Rules:
// - A subdirectory is handed over (instead of entered) when the pool takes
//   it and the layer can give services for it (ThreadServices::Branch);
//   otherwise the walking thread enters it itself, in its place.
// - A directory whose search has run out takes, in the order the walk met
//   them, what it waits for before it deletes its files and is left: the
//   result of each subtree handed over (a subtree still queued is taken
//   back and walked here, in its place), and what came after each. A
//   subtree's result is merged after the results before it in walk order.
// - When a subtree stops the walk (its way up failed), the run reports
//   what the walk on one thread would have reported: what came before the
//   stop, in walk order, counts first; and the other subtrees end at their
//   next step.
#pragma once

#include <vector>

#include "dos/state.h"
#include "dos/walk_level.h"

namespace dos {

// Walks the starting directory's subdirectories (`levels`: the start
// alone), on as many threads as the run may use when the walk writes
// nothing, else on this one; every thread is done when it returns. What
// stopped the walk part way, or 0.
Outcome WalkSubdirectories(Program& p, std::vector<WalkLevel>& levels);

}  // namespace dos
