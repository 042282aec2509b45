// What the tree walk (walk.cpp) and its scheduler for several threads
// (parallel_walk.h) share: the walk's chain of levels, and the points at
// which the scheduler takes part in the walk.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/outcome.h"
#include "dos/state.h"

namespace dos {

struct Subtree;

// What a level waits for before its outcome may take what came after it:
// a subtree another thread walks, or (subtree null) an outcome that came
// after one.
struct Pending {
  std::shared_ptr<Subtree> subtree;
  Outcome outcome;
};

// A level's pending items, first in first out. An empty one holds no
// memory: a chain of ten thousand levels waits for nothing in most.
struct PendingQueue {
  std::vector<Pending> items;
  std::size_t next = 0;

  bool empty() const { return next == items.size(); }
  Pending& front() { return items[next]; }
  void pop_front() {
    if (++next == items.size()) clear();
  }
  void push_back(Pending p) { items.push_back(std::move(p)); }
  void clear() {
    items.clear();
    next = 0;
  }
};

// One directory of the walk's current chain: its search for subdirectories
// goes on where it stopped when the walk comes back up to it.
struct WalkLevel {
  SearchRecord search;
  bool started = false;
  bool searched = false;       // its search for subdirectories has run out
  bool search_failed = false;  // that search failed: the directory is named once
  bool second_visit = false;
  // A subtree's first level, the directory it was handed from: its one
  // subdirectory is `child`, and the walk ends when that is done.
  bool one_child = false;
  // The subdirectory being visited.
  std::string child;
  Outcome outcome;
  // The subdirectories whose removal failed and that were visited once more
  // at once: they have had both their visits, and a second visit of this
  // directory passes over them. So no directory is entered more than twice,
  // however deep the directories that stay. Each keeps what it left, which
  // counts again where a second visit of this directory passes over it.
  std::map<std::string, Outcome> spent;
  // With several threads: what other threads walk below it and what came
  // after that, in the order of the walk; the outcome takes each in turn.
  PendingQueue pending;
  // The visit of `child` is one taken back from `pending`: all that came
  // before it is in the outcome already.
  bool taken_back = false;
};

// A level's outcome takes what the walk finds next, unless it waits for
// something that came before.
inline void Add(WalkLevel& level, const Outcome& o) {
  if (level.pending.empty() || level.taken_back) {
    Merge(level.outcome, o);
  } else {
    level.pending.push_back(Pending{nullptr, o});
  }
}

// How a walk of the levels from some level down ended.
struct WalkEnd {
  Outcome stop;            // it stopped part way: what the run reports, and what stays
  bool cancelled = false;  // a subtree's walk, ended because the run stopped
};

// Where a walk on several threads takes part in the walk of one.
class WalkScheduler {
 public:
  virtual ~WalkScheduler() = default;
  // Before each step, with the deepest level: false when the run has
  // stopped and this walk is to end (cancelled).
  virtual bool GoOn(WalkLevel& top) = 0;
  // The level's child is handed to another thread instead of entered here.
  virtual bool HandOver(Program& p, WalkLevel& top) = 0;
  // The deepest level's search has run out: takes the next item it waits
  // for into its outcome, or enters a child taken back. False when it
  // waits for nothing. `end` is set when the walk is to end here.
  virtual bool TakeWaiting(Program& p, std::vector<WalkLevel>& levels, WalkEnd& end) = 0;
  // The walk stops part way: what the run reports. Everything of the chain
  // stays; the first failure its levels hold came first, the shallowest
  // level's before the deeper ones', once each has taken what it waits for
  // that came before the stop; else `stop`.
  virtual Outcome Stopped(Program& p, std::vector<WalkLevel>& levels, const Outcome& stop) = 0;
};

// The walk of `levels` until it is back in the first with nothing left to
// visit there (walk.cpp).
WalkEnd WalkLevels(Program& p, std::vector<WalkLevel>& levels, WalkScheduler* scheduler);
// Enters the deepest level's subdirectory `name` and reports it (`path`:
// room for its full path); a failure to enter goes into that level's
// outcome.
void EnterChild(Program& p, std::vector<WalkLevel>& levels, const std::string& name,
                std::string& path);

}  // namespace dos
