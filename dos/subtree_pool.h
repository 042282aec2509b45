// The threads of a walk that writes nothing: subtrees of the tree handed to
// them, and their results taken back in the order of the walk.
//
// Rules:
// - A subtree is one subdirectory of a directory of some thread's walk,
//   with services of its own whose current directory is that directory
//   (DosServices::Branch). A thread runs it from the entry into the
//   subdirectory to the end of its last visit, and keeps what those visits
//   leave for the directory it was handed from.
// - The queue is bounded: a walk hands a subdirectory over only while the
//   queue has room, and otherwise takes it itself. A subtree still queued
//   when its walk needs its result is taken back and walked in place.
// - The workers are threads the layer starts (DosServices::StartThread)
//   when a subtree is queued that no idle worker will take, up to the
//   number asked for, so that threads the walk does not need are the
//   run's for other work; each makes itself fit first (DosServices::
//   EnterWorkerThread). One that cannot be started or made fit is one
//   worker fewer (after a refused start, no more are asked for), and with
//   no worker left the queue has no room: the walk then takes every
//   subtree itself.
// - Cancel makes every running subtree end at its next step; the pool's end
//   waits for its threads.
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
  std::unique_ptr<DosServices> services;  // current directory: the subdirectory's parent
  std::string name;                       // the subdirectory
  Settings settings;
  std::uint16_t output_device_info = 0;

  // The result, once done.
  Outcome outcome;            // what its visits add to the parent's outcome
  bool spent = false;         // it had both visits: the parent's second visit passes it over
  Outcome spent_outcome;      // what it left then
  Error last_file_error = 0;  // the last failed operation in it, 0 if none
  Error stop = 0;             // the walk stopped inside: what the run reports then
  std::size_t deepest = 0;    // how many levels below the parent the walk went
  bool cancelled = false;
  bool done = false;  // the pool's, under its lock

  // What stays through failures when the walk stopped inside.
  FailedEntries stop_entries;
};

class SubtreePool {
 public:
  using Runner = void (*)(Subtree& subtree, SubtreePool& pool);

  // `workers` threads, each running subtrees with `run`; `services` makes
  // each thread fit.
  SubtreePool(DosServices& services, unsigned workers, Runner run);
  ~SubtreePool();
  SubtreePool(const SubtreePool&) = delete;
  SubtreePool& operator=(const SubtreePool&) = delete;

  // Whether a subtree handed over now would be queued.
  bool HasRoom();
  void Offer(std::shared_ptr<Subtree> subtree);
  // Takes a subtree that no thread has started back out of the queue.
  bool TakeBack(const Subtree& subtree);
  bool IsDone(const Subtree& subtree);
  void Wait(const Subtree& subtree);
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  void Work(DosServices& services);
  void StartWorkerIfNeeded(std::unique_lock<std::mutex>& lock);

  DosServices& services_;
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
