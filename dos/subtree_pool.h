// The worker threads of a walk that writes nothing: subtrees of the tree
// handed to them, and their results taken back in the order of the walk
// (parallel_walk.h).
//
// Rules:
// - A subtree is one subdirectory of a directory of some thread's walk,
//   with services of its own whose current directory is that directory
//   (ThreadServices::Branch). A thread runs it from the entry into the
//   subdirectory to the end of its last visit, keeps what those visits
//   leave for the directory it was handed from, and lets its services go.
// - The queue holds at most as many subtrees as there are workers: Offer
//   refuses one past that, under the same lock that queues it, so the
//   bound holds however many threads offer at once; the thread that
//   offered then walks the subtree itself. With no worker left (and none
//   that may still be started) the queue takes nothing.
// - The workers are threads the layer starts (ThreadServices::StartThread)
//   when a subtree is queued that no idle worker will take, up to the
//   number asked for, so that threads the walk does not need are the
//   run's for other work; each makes itself fit first (ThreadServices::
//   EnterWorkerThread). One that cannot be started or made fit is one
//   worker fewer (after a refused start, no more are asked for); a subtree
//   still queued when its walk needs its result is taken back and walked
//   in place.
// - Cancel makes every running subtree end at its next step; the pool's end
//   waits for its threads.
//
// Why the pool cannot deadlock: a thread waits (Wait) only for a subtree it
// offered itself and could not take back, that is, one that a worker has
// already started; and a subtree's walk waits only for subtrees offered
// from inside it, which lie deeper in the tree. So every wait points down
// the tree to a subtree that is running, the waits form no cycle, and the
// deepest waited-for subtree always runs on. A subtree still queued is
// never waited for: its walk takes it back and walks it in place. The
// workers take the queue's lock only to take or finish a subtree, never
// while they walk one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos/outcome.h"
#include "dos/state.h"

namespace dos {

struct Subtree {
  std::unique_ptr<WalkBranch> services;  // current directory: the subdirectory's parent
  std::string name;                      // the subdirectory
  Settings settings;
  std::uint16_t output_device_info = 0;

  // The result, once done.
  Outcome outcome;            // what its visits add to the parent's outcome
  bool spent = false;         // it had both visits: the parent's second visit passes it over
  Outcome spent_outcome;      // what it left then
  Error last_file_error = 0;  // the last failed operation in it, 0 if none
  Error stop = 0;             // the walk stopped inside: what the run reports then
  bool cancelled = false;
  bool done = false;  // the pool's, under its lock

  // What stays through failures when the walk stopped inside.
  FailedEntries stop_entries;
};

class SubtreePool {
 public:
  using Runner = void (*)(Subtree& subtree, SubtreePool& pool);

  // `workers` threads, each running subtrees with `run`; `threads` makes
  // each thread fit.
  SubtreePool(ThreadServices& threads, unsigned workers, Runner run);
  ~SubtreePool();
  SubtreePool(const SubtreePool&) = delete;
  SubtreePool& operator=(const SubtreePool&) = delete;

  // Whether a subtree offered now would be queued (a hint: the services for
  // it need not be made when it would not).
  bool HasRoom();
  // Queues the subtree; false (nothing queued) when the queue is full.
  bool Offer(std::shared_ptr<Subtree> subtree);
  // Takes a subtree that no thread has started back out of the queue.
  bool TakeBack(const Subtree& subtree);
  bool IsDone(const Subtree& subtree);
  void Wait(const Subtree& subtree);
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  void Work(ThreadServices& threads);
  // Under the lock: starts a worker more when a queued subtree has no idle
  // worker to take it (the one place the pool starts threads).
  void StartWorkerIfNeeded(std::unique_lock<std::mutex>& lock);

  ThreadServices& threads_services_;
  Runner run_;
  std::size_t room_;
  std::size_t wanted_;            // the most workers
  bool may_start_ = true;         // no start has been refused yet
  std::size_t idle_workers_ = 0;  // waiting for a subtree
  std::size_t starting_ = 0;      // being started by an Offer
  std::mutex mutex_;
  std::condition_variable queued_;  // a subtree was queued, or the pool ends
  std::condition_variable done_;    // a subtree is done
  std::deque<std::shared_ptr<Subtree>> queue_;
  std::size_t live_workers_ = 0;
  bool ending_ = false;
  std::atomic<bool> cancelled_{false};
  std::vector<std::unique_ptr<WalkThread>> threads_;
};

}  // namespace dos
