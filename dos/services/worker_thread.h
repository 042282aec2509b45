// What the threads of a walk need of the host: how many processors are
// online, and a thread of their own for each worker.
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

unsigned OnlineProcessorCount();
bool MakeWorkerThread();

// How many branches may live at once under the process's descriptor
// limit, beside the first thread's chain, searches and lent modes.
std::size_t BranchBudget();

}  // namespace dos
