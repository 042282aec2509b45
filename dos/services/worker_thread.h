// What the threads of a walk need of the host: a thread of their own for
// each worker, and room for their descriptors.
//
// Rules:
// - A worker thread gets a working directory of its own (the host's
//   unshare of CLONE_FS for the calling thread), so that its chain's moves
//   never move the program's first thread or another worker.
// - The break (SIGINT) is kept out of worker threads: the first thread
//   handles it, and ends the whole process at once.
// - Branches (branch_services.h) hold descriptors; kBranchBudget()
//   branches may live at once, so that the walk's descriptors stay within
//   the process's limit whatever the number of threads.
#pragma once

#include <cstddef>

namespace dos {

bool MakeWorkerThread();

// How many branches may live at once under the process's descriptor
// limit, beside the first thread's chain, searches and lent modes.
std::size_t BranchBudget();

}  // namespace dos
