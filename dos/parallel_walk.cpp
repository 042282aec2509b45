#include "dos/parallel_walk.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "dos/console.h"
#include "dos/subtree_pool.h"

namespace dos {
namespace {

// A subtree done: what its visits left, as if the level had walked it.
void TakeResult(Program& p, WalkLevel& level, const Subtree& s) {
  Merge(level.outcome, s.outcome);
  if (s.spent) level.spent[s.name] = s.spent_outcome;
  RecordFileError(p, s.last_file_error);
}

class ParallelWalk final : public WalkScheduler {
 public:
  explicit ParallelWalk(SubtreePool& pool) : pool_(pool) {}

  bool GoOn(WalkLevel& top) override {
    top.taken_back = false;  // whatever was taken back here is done
    return !pool_.Cancelled();
  }

  // Hands the level's child to another thread, when the pool has room and
  // the layer can give services for it. A subtree's first level has its
  // one child walked by its own thread.
  bool HandOver(Program& p, WalkLevel& top) override {
    if (top.one_child || !pool_.HasRoom()) return false;
    std::unique_ptr<WalkBranch> services = p.threads->Branch();
    if (!services) return false;
    auto subtree = std::make_shared<Subtree>();
    subtree->services = std::move(services);
    subtree->name = top.child;
    subtree->settings = p.settings;
    subtree->output_device_info = p.OutputDeviceInfo;
    if (!pool_.Offer(subtree)) return false;  // its branch goes here, unused
    top.pending.push_back(Pending{std::move(subtree), Outcome{}});
    return true;
  }

  bool TakeWaiting(Program& p, std::vector<WalkLevel>& levels, WalkEnd& end) override {
    WalkLevel& top = levels.back();
    if (top.pending.empty()) return false;
    const Pending item = std::move(top.pending.front());
    top.pending.pop_front();
    if (!item.subtree) {
      Merge(top.outcome, item.outcome);
    } else if (pool_.TakeBack(*item.subtree)) {
      top.taken_back = true;
      top.child = item.subtree->name;
      EnterChild(p, levels, top.child, path_);
    } else {
      pool_.Wait(*item.subtree);
      if (item.subtree->cancelled) {
        end.cancelled = true;
      } else if (item.subtree->stop) {
        top.pending.clear();  // what comes after it is not the walk's
        end.stop =
            Stopped(p, levels, Outcome{item.subtree->stop, false, item.subtree->stop_entries});
      } else {
        TakeResult(p, top, *item.subtree);
      }
    }
    return true;
  }

  // What the levels wait for came before the stop: each takes, in order,
  // what other threads have done below it so far, and a subtree that
  // stopped there stopped the walk first. The deepest level waits for
  // nothing that came before. What stays through failures comes with it.
  Outcome Stopped(Program& p, std::vector<WalkLevel>& levels, const Outcome& stop) override {
    for (WalkLevel& l : levels) {
      while (!l.pending.empty()) {
        const Pending& item = l.pending.front();
        if (item.subtree && !pool_.IsDone(*item.subtree)) break;
        if (!item.subtree) {
          Merge(l.outcome, item.outcome);
        } else if (item.subtree->stop && !item.subtree->cancelled) {
          // It stopped the walk before anything deeper in the chain came.
          Outcome stopped = l.outcome;
          Merge(stopped, Outcome{item.subtree->stop, false, item.subtree->stop_entries});
          return stopped;
        } else if (!item.subtree->cancelled) {
          TakeResult(p, l, *item.subtree);
        }
        l.pending.pop_front();
      }
      if (l.outcome.failure) return l.outcome;
    }
    return stop;
  }

 private:
  SubtreePool& pool_;
  std::string path_;  // room for the full path of a child taken back
};

// A subtree on a worker thread: the walk from its parent, which it takes
// for its first level, into its one subdirectory and back.
void WalkSubtree(Subtree& s, SubtreePool& pool) {
  Program p(*s.services, s.services.get());
  p.settings = s.settings;
  p.OutputDeviceInfo = s.output_device_info;
  std::vector<WalkLevel> levels(1);
  levels[0].one_child = true;
  levels[0].child = s.name;
  ParallelWalk scheduler(pool);
  const WalkEnd end = WalkLevels(p, levels, &scheduler);
  s.cancelled = end.cancelled;
  s.stop = end.stop.failure;
  s.stop_entries = end.stop.entries;
  s.outcome = levels[0].outcome;
  const auto spent = levels[0].spent.find(s.name);
  s.spent = spent != levels[0].spent.end();
  if (s.spent) s.spent_outcome = spent->second;
  s.last_file_error = p.PendingIoError;
}

// The threads the walk runs: one when it writes its lines, which come in
// the walk's order; else as many as the run may use.
unsigned WalkThreads(Program& p) {
  if (VerboseShown(p) || !p.threads) return 1;
  return std::max(1u, p.threads->Threads());
}

}  // namespace

Outcome WalkSubdirectories(Program& p, std::vector<WalkLevel>& levels) {
  // The wildcard delete shows nothing of the files it takes: it may share a
  // large directory among all the run's threads, also when the walk keeps
  // one thread for its lines. Without turbo mode a walk on one thread
  // deletes file by file: its threads look the entries up ahead instead.
  const unsigned threads = WalkThreads(p);
  if (p.threads && (threads > 1 || p.settings.TurboMode))
    p.threads->ShareWork(std::max(1u, p.threads->Threads()));
  if (threads <= 1) return WalkLevels(p, levels, nullptr).stop;
  SubtreePool pool(*p.threads, threads - 1, WalkSubtree);
  ParallelWalk scheduler(pool);
  const WalkEnd end = WalkLevels(p, levels, &scheduler);
  if (end.stop.failure) pool.Cancel();
  return end.stop;
}

}  // namespace dos
