// What a worker thread of a walk needs of the host: a working directory of
// its own, and the break kept out.
//
// Rules:
// - A worker thread gets a working directory of its own (the host's
//   unshare of CLONE_FS for the calling thread), so that its chain's moves
//   never move the program's first thread or another worker.
// - The break (SIGINT) is kept out of worker threads: the first thread
//   handles it, and ends the whole process at once.
#pragma once

namespace dos {

bool MakeWorkerThread();

}  // namespace dos
