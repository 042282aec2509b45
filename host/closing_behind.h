// Descriptors of removed entries, closed behind the walk by helper threads.
//
// What a directory or a file with data blocks held is freed when its last
// reference goes. With the name removed that is the removal itself, and on
// a file system that discards what it frees (ext4 mounted with discard),
// freeing takes many times longer than taking the name away. So the walk
// holds such an entry open while it removes it and hands the descriptor
// over: a helper closes it, the freeing of many entries overlaps, and the
// walking thread goes on at once. What the run shows stays the same, since
// the name is gone when the removal returns; only the space comes back a
// moment later, and always before the process ends.
//
// Rules:
// - A DescriptorCloser with no helpers or no room holds nothing: Holds()
//   is false, and a descriptor handed over is closed at once.
// - At most `room` descriptors wait at a time; when that many wait, a
//   descriptor handed over is closed at once by the thread that hands it.
// - The helpers take their places in the run's thread budget (threads.h)
//   and start with the first descriptor handed over, as many as there are
//   places free then: a run that hands over none (a tree of empty files)
//   leaves them to other work. Threads that will hand descriptors over
//   leave that share free (PlacesBeside).
//   Started there, they block every signal, so a break is still taken by
//   the thread that runs the walk. Places the budget or the host refuses
//   mean fewer helpers; none, a closer that closes at once.
// - Finish() returns once everything handed over is closed. It may wait
//   for a helper, so only an ordinary ending runs it (end_of_run.h); at a
//   signal, the kernel closes what is left.
// - Each layer's services hold one for the run: Start gives it
//   ClosingHelpers of the budget and room for an eighth of the descriptor
//   limit, never more than 256 (ClosingRoom); the layer finishes it before
//   the process exits with its code. A child forked from the process (the
//   helpers are gone there, and the lock may have been held at the fork)
//   closes at once and finishes at once.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "host/threads.h"

namespace host {

class DescriptorCloser {
 public:
  DescriptorCloser() = default;
  ~DescriptorCloser();
  DescriptorCloser(const DescriptorCloser&) = delete;
  DescriptorCloser& operator=(const DescriptorCloser&) = delete;

  // Up to `helpers` threads of `budget` close what waits, at most `room`
  // descriptors of it. Takes effect once, before the first Close.
  void Configure(ThreadBudget& budget, unsigned helpers, std::size_t room);
  // Configure with ClosingHelpers and ClosingRoom of the budget and the
  // process's descriptor limit.
  void Start(ThreadBudget& budget);
  bool Holds() const;
  std::size_t Room() const;
  // The helpers still to start when the first descriptor comes.
  unsigned Unstarted() const;
  // The places of `budget` free now beside that share: what threads that
  // will hand descriptors over (those that remove directories, those that
  // look up the files a walk deletes) may take without leaving the
  // helpers none.
  unsigned PlacesBeside(const ThreadBudget& budget) const;
  void Close(int fd);
  void Finish();

 private:
  void StartHelpers();
  void Helper();
  // A child forked from the process that made the closer.
  bool Forked() const { return ::getpid() != owner_; }

  mutable std::mutex lock_;
  std::condition_variable work_;   // something waits, or the helpers are to end
  std::condition_variable empty_;  // nothing waits and no helper is closing
  std::deque<int> waiting_;
  std::vector<Thread> helpers_;
  ThreadBudget* budget_ = nullptr;
  unsigned wanted_ = 0;  // helpers to start, in places free when the first descriptor comes
  bool configured_ = false;
  std::atomic<std::size_t> room_{0};
  unsigned closing_ = 0;
  bool started_ = false;
  bool ending_ = false;
  const pid_t owner_ = ::getpid();
};

// The helpers of the process's closer under a budget of `threads`: none
// for the first thread alone, else half of the budget. On a disk that
// discards what it frees, the waits of the last closes make most of a
// purge's time, and only helpers that close at once overlap them.
unsigned ClosingHelpers(unsigned threads);
// The room of the process's closer: an eighth of the descriptor limit, at
// most 256, none without helpers (`threads` counts the walking thread).
std::size_t ClosingRoom(unsigned threads, rlim_t descriptor_limit);

// Whether removing the entry `st` describes frees data blocks: a regular
// file with this one name and blocks of its own.
bool FreesBlocks(const struct stat& st);
// unlinkat(dir_fd, name, 0), the host's result and errno. When `frees`
// and `closer` (if any) holds descriptors, the file is held by an O_PATH
// descriptor across the removal and closed behind.
int UnlinkClosingBehind(DescriptorCloser* closer, int dir_fd, const char* name, bool frees);

}  // namespace host
